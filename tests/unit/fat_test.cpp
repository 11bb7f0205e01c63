// The FAT driver on RAM block devices, judged by tools that no one here wrote: volumes we
// format and change must pass dosfstools' fsck.fat, volumes made by mkfs.fat and filled by
// mtools must read back exactly, and what mtools reads from our volumes must be what we
// wrote. A device that stops taking writes part-way shows what a power cut leaves behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "lib/oofatfs/ff.h"
#include "py/nlr.h"
#include "py/state.h"

namespace {

// Every buffer, offset and image in these tests is counted in sectors of this size, and ram_ioctl
// reports it to the driver. Literals such as mtools' "@@512" offset depend on it too, so it can't
// be changed alone.
constexpr UINT kSector = 512;

// ---------------------------------------------------------------------------------------
// A sparse RAM disk: sectors never written read as zeros, so large FAT32 volumes stay cheap.
struct RamDisk {
    explicit RamDisk(LBA_t sectors) : count(sectors) {}

    LBA_t count;
    // Kept in sector order so that save_image can start at any sector with lower_bound. Copying a
    // RamDisk copies this map, and that is how the tests take a snapshot of a volume or try
    // something on a duplicate.
    std::map<LBA_t, std::array<BYTE, kSector>> sectors;
    // ram_write compares this with `writes`, a running total that also counts the sectors taken by
    // formatting and set-up. A test that cuts the power therefore sets `writes` to 0 first, so
    // that the limit counts from that moment.
    long write_limit = -1; // sectors accepted before the power is cut; -1: no limit
    long writes = 0;       // sectors written so far
    bool protect = false;

    // Looks the sector up with find, not operator[], so reading a hole doesn't add an entry to the
    // map. There is no range check here; ram_read makes it before calling.
    void read(LBA_t s, BYTE *out) const {
        auto it = sectors.find(s);
        if (it == sectors.end()) {
            std::memset(out, 0, kSector);
        } else {
            std::memcpy(out, it->second.data(), kSector);
        }
    }
    std::vector<BYTE> sector(LBA_t s) const {
        std::vector<BYTE> v(kSector);
        read(s, v.data());
        return v;
    }
    // Stores a whole sector, creating its map entry if needed. It ignores the limit, the write
    // counter and the protection, which only ram_write applies, so tests use it to plant damage on
    // a disk behind the driver's back.
    void write(LBA_t s, const BYTE *in) { std::memcpy(sectors[s].data(), in, kSector); }
};

// The request is checked as a whole before anything is copied. On a disk of 5104 sectors, reading
// one sector at 5103 gives 5104 > 5104, which is false and passes; two sectors at 5103 give
// RES_PARERR and leave the buffer untouched.
DRESULT ram_read(void *drv, BYTE *buff, LBA_t sector, UINT count) {
    auto *d = static_cast<RamDisk *>(drv);
    if (sector + count > d->count) return RES_PARERR;
    for (UINT i = 0; i < count; i++)
        d->read(sector + i, buff + i * kSector);
    return RES_OK;
}

// Sectors are accepted one by one, so a request for several can be stored in part. With
// write_limit 10 and writes at 8, a request for four sectors stores two and then returns
// RES_ERROR, just as a device losing power in the middle of a transfer would leave it.
DRESULT ram_write(void *drv, const BYTE *buff, LBA_t sector, UINT count) {
    auto *d = static_cast<RamDisk *>(drv);
    if (d->protect) return RES_WRPRT;
    if (sector + count > d->count) return RES_PARERR;
    for (UINT i = 0; i < count; i++) {
        if (d->write_limit >= 0 && d->writes >= d->write_limit) return RES_ERROR; // power is gone
        d->write(sector + i, buff + i * kSector);
        d->writes++;
    }
    return RES_OK;
}

// Each command writes its answer through `buff` with a type of its own width: LBA_t, WORD, DWORD
// or DSTATUS. The width has to match the variable the driver passes, or the answer would be cut
// short or overwrite its neighbours.
DRESULT ram_ioctl(void *drv, BYTE cmd, void *buff) {
    auto *d = static_cast<RamDisk *>(drv);
    switch (cmd) {
    // ram_write puts data straight into the map, so there is nothing left to flush.
    case CTRL_SYNC:
        return RES_OK;
    case GET_SECTOR_COUNT:
        *static_cast<LBA_t *>(buff) = d->count;
        return RES_OK;
    case GET_SECTOR_SIZE:
        *static_cast<WORD *>(buff) = kSector;
        return RES_OK;
    // An erase block of one sector means the device asks for no alignment, so f_mkfs need not move
    // the data area to suit it.
    case GET_BLOCK_SIZE:
        *static_cast<DWORD *>(buff) = 1;
        return RES_OK;
    // The flag is read afresh on each query, so a test can switch protection on and off under a
    // volume that is already mounted.
    case IOCTL_INIT:
    case IOCTL_STATUS:
        *static_cast<DSTATUS *>(buff) = d->protect ? STA_PROTECT : 0;
        return RES_OK;
    default:
        return RES_PARERR;
    }
}

// The table holds no state. The driver passes FATFS::drv back as the first argument of each
// function, and attach sets that to the volume's own RamDisk, so all volumes can share one table.
constexpr FF_DISK_OPS ram_ops = {ram_read, ram_write, ram_ioctl};

// A volume on its own RAM disk.
struct Volume {
    explicit Volume(LBA_t sectors, BYTE part = 0) : disk(sectors) { attach(part); }
    // Takes the disk by value. Callers write Volume(RamDisk(other.disk)) to get a volume on a
    // copy, which starts unmounted and whose changes don't reach the original.
    explicit Volume(RamDisk d, BYTE part = 0) : disk(std::move(d)) { attach(part); }
    // fs.drv points at this object's own disk. A copied Volume would keep driving the disk of the
    // one it was copied from.
    Volume(const Volume &) = delete;

    // Clearing the FATFS leaves the volume unmounted; the first call that takes a path mounts it
    // on demand. The tests pass part 0 for a volume the driver finds or lays out by itself, and
    // part 1 for the first partition of board_disk's table.
    void attach(BYTE part) {
        fs = FATFS{};
        fs.disk = &ram_ops;
        fs.drv = &disk;
        fs.part = part;
    }

    RamDisk disk;
    FATFS fs;
};

// An `au` of 0 leaves the cluster size to f_mkfs, and the remaining options stay zero. The work
// buffer is the area f_mkfs builds sectors in; it needs at least one sector, and four let it write
// several at a time.
FRESULT format(Volume &v, BYTE fmt, BYTE n_fat = 2, DWORD au = 0) {
    MKFS_PARM opt{};
    opt.fmt = fmt;
    opt.n_fat = n_fat;
    opt.au_size = au;
    BYTE work[kSector * 4];
    return f_mkfs(&v.fs, &opt, work, sizeof work);
}

// ---------------------------------------------------------------------------------------
// Files through the driver.

std::string random_bytes(size_t n, uint32_t seed) {
    // The generator's output is fixed by the C++ standard and is used without a distribution, so a
    // given length and seed yield the same bytes on every platform and in every run. Tests can
    // build the expected content again from the seed.
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char &c : s)
        c = (char)(rng() & 0xFF);
    return s;
}

// Writes the whole string in one call and sums up three outcomes in one result. f_write answers
// FR_OK with a short count when the volume is full, and that becomes FR_DENIED here: one byte to a
// full volume gives bw 0, not 1. The result of f_close counts as well, since closing is what
// brings the directory entry up to date.
FRESULT write_file(FATFS *fs, const std::string &path, const std::string &data,
                   BYTE mode = FA_WRITE | FA_CREATE_ALWAYS) {
    FIL f;
    FRESULT res = f_open(fs, &f, path.c_str(), mode);
    if (res != FR_OK) return res;
    UINT bw = 0;
    res = f_write(&f, data.data(), (UINT)data.size(), &bw);
    FRESULT cres = f_close(&f);
    if (res == FR_OK && bw != data.size()) return FR_DENIED;
    return res != FR_OK ? res : cres;
}

// Reads the file in one call sized by f_size. If fewer bytes arrive than the directory entry
// promises, the result is FR_INT_ERR. After a failed read the string still has its full length, so
// a caller that must tell a failure from content has to pass `out`.
std::string read_file(FATFS *fs, const std::string &path, FRESULT *out = nullptr) {
    FIL f;
    FRESULT res = f_open(fs, &f, path.c_str(), FA_READ);
    std::string data;
    if (res == FR_OK) {
        data.resize((size_t)f_size(&f));
        UINT br = 0;
        res = f_read(&f, data.data(), (UINT)data.size(), &br);
        if (res == FR_OK && br != data.size()) res = FR_INT_ERR;
        f_close(&f);
    }
    if (out) *out = res;
    return data;
}

// An error ends the list in the same way as the end marker, an empty name. The result is then
// short or empty with no sign of the failure, so tests that care about errors call f_readdir
// themselves or use the walk that takes a budget.
std::vector<FILINFO> list_dir(FATFS *fs, const std::string &path) {
    std::vector<FILINFO> out;
    FF_DIR d;
    if (f_opendir(fs, &d, path.c_str()) != FR_OK) return out;
    for (;;) {
        FILINFO fno;
        if (f_readdir(&d, &fno) != FR_OK || fno.fname[0] == 0) break;
        out.push_back(fno);
    }
    f_closedir(&d);
    return out;
}

// A set hides duplicates, so tests that need the number of entries ask list_dir for its size
// instead.
std::set<std::string> names_in(FATFS *fs, const std::string &path) {
    std::set<std::string> names;
    for (const FILINFO &f : list_dir(fs, path))
        names.insert(f.fname);
    return names;
}

// Every file (path -> content) and directory under `path`, read through the driver.
void walk(FATFS *fs, const std::string &path, std::map<std::string, std::string> *files,
          std::set<std::string> *dirs) {
    // The root is treated apart so that its children come out as "/lib" and not "//lib". Recursion
    // has no depth limit, so this version is for sound volumes only; damaged ones go through the
    // overload with a depth and a budget.
    for (const FILINFO &f : list_dir(fs, path)) {
        std::string child = (path == "/" ? "" : path) + "/" + f.fname;
        if (f.fattrib & AM_DIR) {
            dirs->insert(child);
            walk(fs, child, files, dirs);
        } else {
            FRESULT res;
            (*files)[child] = read_file(fs, child, &res);
            EXPECT_EQ(res, FR_OK) << child;
        }
    }
}

DWORD free_clusters(FATFS *fs) {
    DWORD n = 0;
    EXPECT_EQ(f_getfree(fs, &n), FR_OK);
    return n;
}

// ---------------------------------------------------------------------------------------
// The external tools, on image files.

std::string find_tool(const std::string &name) {
    // The system directories are added because fsck.fat and mkfs.fat are often installed in an
    // sbin directory that an ordinary user's PATH leaves out. They come last, so a tool found
    // through PATH wins.
    std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    path += ":/usr/sbin:/sbin:/usr/bin:/bin";
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find(':', start);
        if (end == std::string::npos) end = path.size();
        std::string candidate = path.substr(start, end - start) + "/" + name;
        // An empty element, as in "/a::/b", has end equal to start and is skipped; otherwise it
        // would look for the tool in the root directory.
        if (end > start && access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return "";
}

// Stops at the first tool it can't find and names it in `missing`, which is left alone when all
// are present.
bool have_tools(std::initializer_list<const char *> names, std::string *missing) {
    for (const char *n : names) {
        if (find_tool(n).empty()) {
            *missing = n;
            return false;
        }
    }
    return true;
}

// GTEST_SKIP returns from the function it is expanded in, so this only works directly in a test
// body and belongs before any other work. The do-while makes it behave as a single statement.
#define REQUIRE_TOOLS(...)                                                                                   \
    do {                                                                                                     \
        std::string missing_tool;                                                                            \
        if (!have_tools({__VA_ARGS__}, &missing_tool)) {                                                     \
            GTEST_SKIP() << missing_tool << " not found: install dosfstools and mtools "                     \
                         << "(tools/setup.sh) to check volumes against them";                                \
        }                                                                                                    \
    } while (0)

// Inside single quotes the shell treats every character literally except the quote itself. That
// one is written by closing the string, adding an escaped quote and opening it again: it's becomes
// 'it'\''s'.
std::string shell_quote(const std::string &s) {
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

struct CmdResult {
    // The tool's exit code, or -1 if the shell couldn't be started or the command was ended by a
    // signal.
    int status;
    std::string out;
};

CmdResult run(const std::string &cmd) {
    // The two assignments apply to the one command that follows, so `cmd` has to begin with the
    // program. MTOOLS_SKIP_CHECK stops mtools refusing images over their geometry, and the UTF-8
    // locale lets names such as "café.txt" pass unchanged. Error output is merged in so that a
    // failing check can print it.
    std::string full = "MTOOLS_SKIP_CHECK=1 LC_ALL=C.UTF-8 " + cmd + " 2>&1";
    FILE *p = popen(full.c_str(), "r");
    CmdResult r{-1, ""};
    if (!p) return r;
    char buf[4096];
    size_t n;
    // The pipe is drained to its end before pclose waits, because a child with more output than
    // the pipe holds would otherwise block.
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        r.out.append(buf, n);
    int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

// A temporary image file, removed when it goes out of scope.
struct TempImage {
    // mkstemp creates the file and so reserves the name. Only the name is kept: the tools and
    // save_image open the file by path.
    TempImage() {
        char tmpl[] = "/tmp/fat_test_XXXXXX";
        int fd = mkstemp(tmpl);
        if (fd >= 0) close(fd);
        path = tmpl;
    }
    ~TempImage() { unlink(path.c_str()); }
    std::string path;
};

// Writes sectors [first, first + count) of the disk to a (sparse) file.
void save_image(const RamDisk &d, const std::string &path, LBA_t first = 0, LBA_t count = 0) {
    // A count of 0 means up to the end of the disk. The checks below are ASSERTs, which return
    // from this helper alone, so after a failure the calling test goes on with an incomplete
    // image.
    if (count == 0) count = d.count - first;
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // Setting the length first gives the image its full size, and sectors missing from the map
    // become holes that read as zeros, as they do on the RamDisk.
    ASSERT_EQ(ftruncate(fd, (off_t)count * kSector), 0);
    // Positions in the file are relative to `first`: with a volume that starts at sector 2048,
    // disk sector 2050 lands at byte 1024. A tool that knows nothing of partitions then sees a
    // bare volume.
    for (auto it = d.sectors.lower_bound(first); it != d.sectors.end() && it->first < first + count; ++it) {
        ASSERT_EQ(pwrite(fd, it->second.data(), kSector, (off_t)(it->first - first) * kSector),
                  (ssize_t)kSector);
    }
    close(fd);
}

RamDisk load_image(const std::string &path, LBA_t offset = 0) {
    struct stat st;
    EXPECT_EQ(stat(path.c_str(), &st), 0);
    // A non-zero offset places the image that many sectors into the disk and makes the disk larger
    // by the same amount. The division drops a trailing part of a sector, and so does the reading
    // loop.
    RamDisk d((LBA_t)(st.st_size / kSector) + offset);
    FILE *f = std::fopen(path.c_str(), "rb");
    std::array<BYTE, kSector> buf;
    static const std::array<BYTE, kSector> zero{};
    for (LBA_t s = 0; f && std::fread(buf.data(), 1, kSector, f) == kSector; s++) {
        // Sectors of zeros are left out, since a missing sector reads as zeros anyway. This keeps
        // a large image as cheap as one the driver made.
        if (buf != zero) d.sectors[s + offset] = buf;
    }
    if (f) std::fclose(f);
    return d;
}

struct FsckResult {
    int status;
    std::string out;
    // Both stay -1 if the output has no summary line. Callers can tell that from a volume with no
    // used clusters by checking that `total` isn't negative.
    long used = -1, total = -1; // clusters, from fsck's summary line
};

// Picks the cluster counts out of the text: "5 files, 90/2500 clusters" gives used 90 and total
// 2500. The exit status is passed on as it is.
FsckResult parse_fsck(CmdResult r) {
    FsckResult f{r.status, r.out};
    std::smatch m;
    static const std::regex summary(R"((\d+) files, (\d+)/(\d+) clusters)");
    if (std::regex_search(r.out, m, summary)) {
        f.used = std::stol(m[2]);
        f.total = std::stol(m[3]);
    }
    return f;
}

// fsck.fat -n (check only) on the volume that starts at sector `first`.
FsckResult fsck(const RamDisk &d, LBA_t first = 0, LBA_t count = 0) {
    // The check runs on a temporary copy of the sectors, so neither the RamDisk nor the driver's
    // mounted state is touched.
    TempImage img;
    save_image(d, img.path, first, count);
    return parse_fsck(run(find_tool("fsck.fat") + " -n " + shell_quote(img.path)));
}

// Expects fsck.fat to find nothing wrong, and to count the free clusters the driver counts.
void expect_fsck_clean(Volume &v, LBA_t first = 0) {
    // The volume must already be mounted, because n_fatent is read before free_clusters could
    // mount it. `first` only tells save_image where the volume starts on the disk.
    FsckResult r = fsck(v.disk, first);
    EXPECT_EQ(r.status, 0) << r.out;
    ASSERT_GE(r.total, 0) << r.out;
    // n_fatent counts FAT entries, and the first two belong to no cluster, so the number of data
    // clusters is two less.
    EXPECT_EQ(v.fs.n_fatent - 2, (DWORD)r.total) << r.out;
    EXPECT_EQ(free_clusters(&v.fs), (DWORD)(r.total - r.used)) << r.out;
}

// `args` goes to the shell as written so that it can hold options; callers quote the file names in
// it themselves. A failure is recorded but doesn't stop the test, and the output is returned
// either way.
std::string mtools(const std::string &tool, const std::string &image, const std::string &args) {
    CmdResult r = run(find_tool(tool) + " -i " + shell_quote(image) + " " + args);
    EXPECT_EQ(r.status, 0) << tool << " " << args << ": " << r.out;
    return r.out;
}

// Paths mtools lists on the image: directories end in '/'.
std::set<std::string> mtools_tree(const std::string &image) {
    std::set<std::string> paths;
    // The options ask for bare paths, one to a line, for the whole tree.
    std::string out = mtools("mdir", image, "-b -/ ::/");
    size_t pos = 0;
    while (pos < out.size()) {
        size_t nl = out.find('\n', pos);
        if (nl == std::string::npos) nl = out.size();
        std::string line = out.substr(pos, nl - pos);
        // Lines that don't begin with "::" are other output and are dropped. The prefix is cut
        // off, so "::/lib/" becomes "/lib/" and compares directly with the paths given to the
        // driver.
        if (line.rfind("::", 0) == 0) paths.insert(line.substr(2));
        pos = nl + 1;
    }
    return paths;
}

// run merges error output into the text, so a test that compares this with the expected content
// also fails if mtype printed a warning.
std::string mtype(const std::string &image, const std::string &path) {
    return mtools("mtype", image, shell_quote("::" + path));
}

// A small tree written through the driver, used to check volumes of every kind.
const std::map<std::string, std::string> &sample_files() {
    // The set mixes an empty file, short and long names, mixed case and a nested file. The 70000
    // bytes need 137 sectors, so that file's cluster chain has many links to follow.
    static const std::map<std::string, std::string> files = {
        {"/code.py", "print(\"Hello World!\")\n"},
        {"/settings.toml", ""},
        {"/lib/A Long Module Name.py", "x = 1\n"},
        {"/lib/sub/data.bin", random_bytes(70000, 7)},
        {"/Mixed Case.TXT", "mixed\n"},
    };
    return files;
}

void write_sample_tree(FATFS *fs) {
    // Parents come before children because write_file creates only the file itself.
    ASSERT_EQ(f_mkdir(fs, "/lib"), FR_OK);
    ASSERT_EQ(f_mkdir(fs, "/lib/sub"), FR_OK);
    for (const auto &[path, data] : sample_files())
        ASSERT_EQ(write_file(fs, path, data), FR_OK) << path;
}

// ---------------------------------------------------------------------------------------
// Formatting.

struct FormatCase {
    const char *name;
    LBA_t sectors;
    BYTE fmt;
    BYTE n_fat;
    // For FM_ANY and FM_FAT the driver chooses the FAT width from the number of clusters, and this
    // is the width the size should lead to.
    BYTE expected_type;
    LBA_t volume_start; // where the volume begins (after the partition table f_mkfs writes)
};

class FatFormat : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FatFormat, formats_a_volume_that_fsck_and_mtools_accept) {
    REQUIRE_TOOLS("fsck.fat", "mdir", "mtype");
    const FormatCase &c = GetParam();
    Volume v(c.sectors);
    // The volume is checked once empty and once filled, so a failure shows whether formatting or
    // the later writes caused it.
    ASSERT_EQ(format(v, c.fmt, c.n_fat), FR_OK);
    ASSERT_EQ(f_mount(&v.fs), FR_OK);
    EXPECT_EQ(v.fs.fs_type, c.expected_type);
    // Without FM_SFD, f_mkfs writes a partition table and puts the volume behind it. The external
    // tools are handed the image from this sector on.
    EXPECT_EQ(v.fs.volbase, c.volume_start);
    expect_fsck_clean(v, c.volume_start); // the empty volume

    write_sample_tree(&v.fs);
    expect_fsck_clean(v, c.volume_start);

    TempImage img;
    save_image(v.disk, img.path, c.volume_start);
    std::set<std::string> expected = {"/lib/", "/lib/sub/"};
    for (const auto &[path, data] : sample_files())
        expected.insert(path);
    EXPECT_EQ(mtools_tree(img.path), expected);
    for (const auto &[path, data] : sample_files())
        EXPECT_EQ(mtype(img.path, path), data) << path;
}

// The width of a FAT follows from the cluster count, with FAT32 starting at about 65525 clusters.
// The "fat32" case has 80000 sectors, which reach that only with one sector per cluster; two would
// leave under 40000. The case without FM_SFD is the one that starts at sector 2048.
INSTANTIATE_TEST_SUITE_P(
    Types, FatFormat,
    ::testing::Values(FormatCase{"board_drive_fat12", 5104, FM_ANY | FM_SFD, 1, FS_FAT12, 0},
                      FormatCase{"floppy_fat12_two_fats", 2880, FM_FAT | FM_SFD, 2, FS_FAT12, 0},
                      FormatCase{"fat16", 32768, FM_FAT | FM_SFD, 2, FS_FAT16, 0},
                      FormatCase{"fat16_with_partition_table", 131072, FM_ANY, 2, FS_FAT16, 2048},
                      FormatCase{"fat32", 80000, FM_FAT32 | FM_SFD, 2, FS_FAT32, 0},
                      FormatCase{"fat32_one_fat", 140000, FM_FAT32 | FM_SFD, 1, FS_FAT32, 0}),
    [](const ::testing::TestParamInfo<FormatCase> &info) { return std::string(info.param.name); });

TEST(FatFormatOptions, refuses_formats_the_device_cannot_hold) {
    // 32768 sectors can't give more than 32768 clusters, whatever the cluster size.
    Volume small(32768);
    EXPECT_EQ(format(small, FM_FAT32 | FM_SFD), FR_MKFS_ABORTED); // too few clusters for FAT32
    EXPECT_EQ(format(small, FM_EXFAT | FM_SFD), FR_INVALID_PARAMETER);
    EXPECT_EQ(format(small, FM_FAT | FM_SFD, 1, 1000), FR_INVALID_PARAMETER); // not a power of 2
    // A power of two isn't enough: 65536 bytes would be 128 sectors per cluster, and this size is
    // refused too.
    EXPECT_EQ(format(small, FM_FAT | FM_SFD, 1, 65536), FR_INVALID_PARAMETER);
    Volume big(131072);
    // 512-byte clusters: too many for FAT16, too few for FAT32.
    EXPECT_EQ(format(big, FM_FAT | FM_SFD, 1, 512), FR_MKFS_ABORTED);
    // The cluster size is the same as in the refused call. With roughly 130000 clusters of one
    // sector the volume is beyond FAT16 and above the FAT32 minimum, so only the requested type
    // decides the outcome.
    EXPECT_EQ(format(big, FM_FAT32 | FM_SFD, 1, 512), FR_OK);
    ASSERT_EQ(f_mount(&big.fs), FR_OK);
    EXPECT_EQ(big.fs.fs_type, FS_FAT32);
    EXPECT_EQ(big.fs.csize, 1);
}

TEST(FatFormatOptions, a_device_without_a_volume_mounts_as_no_filesystem) {
    Volume v(4096);
    EXPECT_EQ(f_mount(&v.fs), FR_NO_FILESYSTEM);
    // A null file object is refused before the driver looks at the device. With a real object, two
    // lines down, the call gets as far as mounting and reports that there is no filesystem.
    EXPECT_EQ(f_open(&v.fs, nullptr, "x", FA_READ), FR_INVALID_OBJECT);
    FIL f;
    EXPECT_EQ(f_open(&v.fs, &f, "x", FA_READ), FR_NO_FILESYSTEM);
}

TEST(FatFormatOptions, calls_after_mkfs_mount_the_new_volume_and_old_objects_go_stale) {
    Volume v(5104);
    ASSERT_EQ(format(v, FM_ANY | FM_SFD), FR_OK);
    ASSERT_EQ(write_file(&v.fs, "/a.txt", "first"), FR_OK); // mounted on demand
    FIL f;
    // This file stays open across the second format. Its cluster numbers belong to the old volume
    // and mean nothing on the new one.
    ASSERT_EQ(f_open(&v.fs, &f, "/a.txt", FA_READ), FR_OK);
    ASSERT_EQ(format(v, FM_ANY | FM_SFD), FR_OK);
    char buf[8];
    UINT br;
    // A file object is tied to the mount it was opened under, so the read is turned down before
    // any sector is touched. Nothing has mounted the new volume yet; read_file below does, and
    // finds it empty.
    EXPECT_EQ(f_read(&f, buf, sizeof buf, &br), FR_INVALID_OBJECT);
    FRESULT res;
    read_file(&v.fs, "/a.txt", &res);
    EXPECT_EQ(res, FR_NO_FILE);
}

// The board's drive: a synthetic MBR in sector 0 whose partition 1 starts at sector 1.
RamDisk board_disk(LBA_t n) {
    // The extra sector holds the table, and the partition's n sectors follow it. Bytes 8 to 11 of
    // the entry give the start and bytes 12 to 15 the length, lowest byte first: for n = 5104,
    // which is 0x13F0, the length is F0 13 00 00.
    RamDisk d(n + 1);
    std::array<BYTE, kSector> mbr{};
    const BYTE entry[16] = {0x00,
                            0xFF,
                            0xFF,
                            0xFF,
                            0x06,
                            0xFF,
                            0xFF,
                            0xFF,
                            1,
                            0,
                            0,
                            0,
                            (BYTE)n,
                            (BYTE)(n >> 8),
                            (BYTE)(n >> 16),
                            (BYTE)(n >> 24)};
    // In a master boot record the four partition entries begin at byte 446 and the signature takes
    // the last two bytes. The other three entries stay zero.
    std::memcpy(mbr.data() + 446, entry, 16);
    mbr[510] = 0x55;
    mbr[511] = 0xAA;
    d.write(0, mbr.data());
    return d;
}

TEST(FatFormatOptions, formats_and_mounts_inside_partition_one_leaving_the_table_alone) {
    REQUIRE_TOOLS("fsck.fat", "mdir", "mtype");
    Volume v(board_disk(5104), 1);
    std::vector<BYTE> mbr = v.disk.sector(0);
    // FM_SFD is absent, yet no new table is written: the volume was attached with part 1, so
    // f_mkfs formats inside that partition. A FAT count of 0 yields a single FAT, as checked
    // below. One sector of work space is enough.
    MKFS_PARM opt{FM_ANY, 0, 0, 0, 0};
    BYTE work[kSector];
    ASSERT_EQ(f_mkfs(&v.fs, &opt, work, sizeof work), FR_OK);
    EXPECT_EQ(v.disk.sector(0), mbr);
    ASSERT_EQ(f_mount(&v.fs), FR_OK);
    EXPECT_EQ(v.fs.fs_type, FS_FAT12);
    EXPECT_EQ(v.fs.volbase, 1u);
    EXPECT_EQ(v.fs.n_fats, 1);

    // The drive's first contents.
    ASSERT_EQ(f_setlabel(&v.fs, "TARNKIT"), FR_OK);
    ASSERT_EQ(f_mkdir(&v.fs, "/.fseventsd"), FR_OK);
    for (const char *p : {"/.fseventsd/no_log", "/.metadata_never_index", "/.Trashes", "/.Trash-1000"}) {
        ASSERT_EQ(write_file(&v.fs, p, ""), FR_OK) << p;
    }
    ASSERT_EQ(f_mkdir(&v.fs, "/sd"), FR_OK);
    ASSERT_EQ(write_file(&v.fs, "/sd/placeholder.txt",
                         "SD cards mounted at /sd will hide this file from Python.\n"),
              FR_OK);
    ASSERT_EQ(write_file(&v.fs, "/settings.toml", ""), FR_OK);
    ASSERT_EQ(write_file(&v.fs, "/code.py", "print(\"Hello World!\")\n"), FR_OK);
    ASSERT_EQ(f_mkdir(&v.fs, "/lib"), FR_OK);
    expect_fsck_clean(v, 1);

    TempImage img;
    save_image(v.disk, img.path);
    // The image holds the whole disk this time, table included. mtools takes a byte offset after
    // "@@", and the partition starts at sector 1, which is byte 512. fsck.fat got an image cut at
    // that sector instead.
    std::string image_at_partition = img.path + "@@512";
    EXPECT_EQ(mtools_tree(image_at_partition),
              (std::set<std::string>{"/.fseventsd/", "/.fseventsd/no_log", "/.metadata_never_index",
                                     "/.Trashes", "/.Trash-1000", "/sd/", "/sd/placeholder.txt",
                                     "/settings.toml", "/code.py", "/lib/"}));
    EXPECT_NE(mtools("mlabel", image_at_partition, "-s ::").find("TARNKIT"), std::string::npos);

    // Mounting again (a later start) finds it unchanged.
    Volume again(RamDisk(v.disk), 1);
    ASSERT_EQ(f_mount(&again.fs), FR_OK);
    EXPECT_EQ(read_file(&again.fs, "/code.py"), "print(\"Hello World!\")\n");
    // A label has at most 11 characters. At up to three UTF-8 bytes each, plus the terminator,
    // that makes 34 bytes.
    char label[34];
    ASSERT_EQ(f_getlabel(&again.fs, label, nullptr), FR_OK);
    EXPECT_STREQ(label, "TARNKIT");
}

// ---------------------------------------------------------------------------------------
// Volumes made by mkfs.fat and filled by mtools.

struct ForeignCase {
    const char *name;
    const char *mkfs_args;
    // The size handed to mkfs.fat, which counts in blocks of 1024 bytes, so the number of sectors
    // is twice this.
    long kib;
    BYTE expected_type;
};

class FatForeign : public ::testing::TestWithParam<ForeignCase> {};

TEST_P(FatForeign, reads_and_extends_volumes_made_by_mkfs_fat_and_mtools) {
    REQUIRE_TOOLS("mkfs.fat", "fsck.fat", "mcopy", "mmd", "mdir", "mtype");
    const ForeignCase &c = GetParam();
    TempImage img, src;
    unlink(img.path.c_str()); // mkfs.fat -C makes the file itself
    CmdResult mk = run(find_tool("mkfs.fat") + " -C " + c.mkfs_args + " " + shell_quote(img.path) + " " +
                       std::to_string(c.kib));
    ASSERT_EQ(mk.status, 0) << mk.out;

    std::map<std::string, std::string> expected_files = {
        {"/code.py", "print('hi')\n"},
        {"/Read Me First.txt", "a long name\n"},
        {"/café.txt", "accent\n"},
        {"/Docs/Long File Name.txt", "one\n"},
        {"/Docs/Long File Name 2.txt", "two\n"},
        {"/Docs/big.bin", random_bytes(300000, 11)},
    };
    for (int i = 0; i < 120; i++) { // enough entries for a directory of several clusters
        expected_files["/Many/file number " + std::to_string(i) + ".dat"] = "#" + std::to_string(i);
    }
    std::set<std::string> expected_dirs = {"/Docs", "/Many"};
    // The directories have to exist before mcopy can put files into them.
    for (const std::string &d : expected_dirs)
        mtools("mmd", img.path, shell_quote("::" + d));
    for (const auto &[path, data] : expected_files) {
        FILE *f = std::fopen(src.path.c_str(), "wb");
        std::fwrite(data.data(), 1, data.size(), f);
        // Closing flushes the data to the file; mcopy, a separate process, would otherwise read it
        // incomplete. The same source file is reused for each entry.
        std::fclose(f);
        // -o overwrites without asking. A question from mcopy would wait for an answer on the
        // test's own input.
        mtools("mcopy", img.path, "-o " + shell_quote(src.path) + " " + shell_quote("::" + path));
    }

    Volume v(load_image(img.path));
    ASSERT_EQ(f_mount(&v.fs), FR_OK);
    EXPECT_EQ(v.fs.fs_type, c.expected_type);
    std::map<std::string, std::string> files;
    std::set<std::string> dirs;
    walk(&v.fs, "/", &files, &dirs);
    EXPECT_EQ(dirs, expected_dirs);
    // Checked before the loop below, because indexing `files` with a missing path adds an empty
    // entry. Together the two checks catch files that are missing and files that shouldn't be
    // there.
    EXPECT_EQ(files.size(), expected_files.size());
    for (const auto &[path, data] : expected_files)
        EXPECT_EQ(files[path], data) << path;
    // Counts clusters before the driver has changed anything, so its free count is compared with
    // fsck's on a volume that only foreign tools have written.
    FsckResult before = fsck(v.disk);
    EXPECT_EQ(free_clusters(&v.fs), (DWORD)(before.total - before.used));

    // Our changes must read back through mtools and keep fsck content.
    std::string appended = random_bytes(5000, 12);
    FIL f;
    // The append continues a cluster chain that mcopy allocated, so the driver has to find its
    // last cluster and link new ones to it.
    ASSERT_EQ(f_open(&v.fs, &f, "/Docs/big.bin", FA_WRITE | FA_OPEN_APPEND), FR_OK);
    UINT bw;
    ASSERT_EQ(f_write(&f, appended.data(), (UINT)appended.size(), &bw), FR_OK);
    ASSERT_EQ(f_close(&f), FR_OK);
    ASSERT_EQ(write_file(&v.fs, "/Many/Written By Us.txt", "ours\n"), FR_OK);
    ASSERT_EQ(f_rename(&v.fs, "/Docs/Long File Name.txt", "/Moved Here.txt"), FR_OK);
    ASSERT_EQ(f_unlink(&v.fs, "/Many/file number 7.dat"), FR_OK);
    expect_fsck_clean(v);
    // Replaces the image with the changed volume, so every mtools call below reads what the driver
    // wrote.
    save_image(v.disk, img.path);
    EXPECT_EQ(mtype(img.path, "/Docs/big.bin"), expected_files["/Docs/big.bin"] + appended);
    EXPECT_EQ(mtype(img.path, "/Many/Written By Us.txt"), "ours\n");
    EXPECT_EQ(mtype(img.path, "/Moved Here.txt"), "one\n");
    std::set<std::string> tree = mtools_tree(img.path);
    EXPECT_EQ(tree.count("/Docs/Long File Name.txt"), 0u);
    EXPECT_EQ(tree.count("/Many/file number 7.dat"), 0u);
    // The neighbour of the deleted file is still there, so the deletion removed one set of
    // directory entries and no more.
    EXPECT_EQ(tree.count("/Many/file number 8.dat"), 1u);
}

// The FAT32 case needs "-s 1": 40000 KiB are 80000 sectors, and only with one sector per cluster
// is that more than the roughly 65525 clusters FAT32 begins at.
INSTANTIATE_TEST_SUITE_P(Types, FatForeign,
                         ::testing::Values(ForeignCase{"fat12", "-F 12", 2560, FS_FAT12},
                                           ForeignCase{"fat16", "-F 16", 16384, FS_FAT16},
                                           ForeignCase{"fat32", "-F 32 -s 1", 40000, FS_FAT32}),
                         [](const ::testing::TestParamInfo<ForeignCase> &info) {
                             return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------------------
// Names.

class FatOnBoardDrive : public ::testing::Test {
  protected:
    // Each test gets a new fixture object and with it a freshly formatted, empty drive. Mounting
    // here also fills in fields such as csize, which some tests read before they make any other
    // call.
    void SetUp() override {
        ASSERT_EQ(format(v, FM_ANY | FM_SFD, 1), FR_OK);
        ASSERT_EQ(f_mount(&v.fs), FR_OK);
        ASSERT_EQ(v.fs.fs_type, FS_FAT12);
    }
    // On failure the test is marked as failed and a zeroed record comes back, so later comparisons
    // see empty names and zeros and not stray memory.
    FILINFO stat(const std::string &path) {
        FILINFO fno{};
        EXPECT_EQ(f_stat(&v.fs, path.c_str(), &fno), FR_OK) << path;
        return fno;
    }

    Volume v{5104};
};

TEST_F(FatOnBoardDrive, long_names_get_distinct_numbered_aliases) {
    std::vector<std::string> names;
    for (int i = 1; i <= 8; i++) {
        names.push_back(i == 1 ? "Long File Name.txt" : "Long File Name " + std::to_string(i) + ".txt");
        ASSERT_EQ(write_file(&v.fs, "/" + names.back(), std::to_string(i)), FR_OK);
    }
    std::set<std::string> aliases;
    for (size_t i = 0; i < names.size(); i++) {
        FILINFO fno = stat("/" + names[i]);
        EXPECT_STREQ(fno.fname, names[i].c_str());
        aliases.insert(fno.altname);
        // The exact number is required for the first four files only: index 0 gives LONGFI~1.TXT,
        // index 3 gives LONGFI~4.TXT. After that the driver may form the part before the tilde
        // differently, so only the shape and uniqueness are checked.
        if (i < 4) EXPECT_EQ(std::string(fno.altname), "LONGFI~" + std::to_string(i + 1) + ".TXT");
        EXPECT_TRUE(std::regex_match(std::string(fno.altname), std::regex(R"([A-Z0-9]{1,6}~[0-9]\.TXT)")))
            << fno.altname;
    }
    EXPECT_EQ(aliases.size(), names.size());
    // An alias and a different case both name the same file.
    EXPECT_EQ(read_file(&v.fs, "/LONGFI~2.TXT"), "2");
    EXPECT_EQ(read_file(&v.fs, "/long file NAME 3.TXT"), "3");
    FIL f;
    // The name differs from an existing file only in case. Names are compared without regard to
    // case, so for FA_CREATE_NEW it already exists.
    EXPECT_EQ(f_open(&v.fs, &f, "/LONG FILE NAME.TXT", FA_WRITE | FA_CREATE_NEW), FR_EXIST);
    // A freed alias is used again.
    ASSERT_EQ(f_unlink(&v.fs, "/Long File Name 2.txt"), FR_OK);
    ASSERT_EQ(write_file(&v.fs, "/Long File Name again.txt", "again"), FR_OK);
    // The deleted file held number 2. The new name shortens to the same LONGFI, and its search for
    // a free number stops at the gap.
    EXPECT_STREQ(stat("/Long File Name again.txt").altname, "LONGFI~2.TXT");
}

TEST_F(FatOnBoardDrive, names_keep_their_case_and_characters) {
    struct NameCase {
        const char *name;
        const char *alias;
    };
    const NameCase cases[] = {
        {"code.py", "CODE.PY"}, // lower case 8.3: case flags, no long name
        {"README.TXT", "README.TXT"},    {"ReadMe2.txt", "README2.TXT"}, // mixed case: long name, alias
                                                                         // without a tail
        {"NOTES.md", "NOTES.MD"},        {"archive.tar.gz", "ARCHIV~1.GZ"}, {".hidden", "HIDDEN~1"},
        {"a+b=c;d.txt", "A_B_C_~1.TXT"}, {"café.txt", "CAFÉ.TXT"},          {"日本語.txt", "___~1.TXT"},
        {"smile 😀.txt", "SMILE_~1.TXT"}, {"trailing dots...", "TRAILI~1"},
    };
    // Each file contains its own name, so reading through an alias further down shows which file
    // the alias leads to.
    for (const NameCase &c : cases)
        ASSERT_EQ(write_file(&v.fs, std::string("/") + c.name, c.name), FR_OK) << c.name;
    std::set<std::string> listed = names_in(&v.fs, "/");
    for (const NameCase &c : cases) {
        // Trailing dots are dropped when the name is stored. The lookup with the dots still works
        // because the same trimming is applied to the path.
        std::string stored = std::string(c.name) == "trailing dots..." ? "trailing dots" : c.name;
        EXPECT_EQ(listed.count(stored), 1u) << stored;
        FILINFO fno = stat(std::string("/") + c.name);
        EXPECT_EQ(std::string(fno.fname), stored);
        EXPECT_EQ(std::string(fno.altname), c.alias) << c.name;
        EXPECT_EQ(read_file(&v.fs, std::string("/") + c.alias), c.name) << c.alias;
    }
    // 8.3 names in one case take one entry each: the 512-entry root takes exactly 512.
    Volume w(2880);
    // On FAT12 the root has a fixed size and can't grow by a cluster. A name that needed a
    // long-name entry would take at least two slots, so 512 files fit only if each of these names
    // takes one.
    ASSERT_EQ(format(w, FM_FAT | FM_SFD), FR_OK);
    for (int i = 0; i < 512; i++) {
        ASSERT_EQ(write_file(&w.fs, "/f" + std::to_string(i) + ".txt", ""), FR_OK) << i;
    }
    EXPECT_EQ(write_file(&w.fs, "/one_more.txt", ""), FR_DENIED); // the fixed root is full
    EXPECT_EQ(f_mkdir(&w.fs, "/dir"), FR_DENIED);
    EXPECT_EQ(list_dir(&w.fs, "/").size(), 512u);

    // Where the external tools aren't installed, only these cross-checks are left out; everything
    // above them has run through the driver alone.
    if (!find_tool("fsck.fat").empty()) expect_fsck_clean(v);
    if (!find_tool("mdir").empty()) {
        TempImage img;
        save_image(v.disk, img.path);
        std::set<std::string> tree = mtools_tree(img.path);
        for (const char *n : {"/code.py", "/ReadMe2.txt", "/café.txt", "/日本語.txt", "/archive.tar.gz"}) {
            EXPECT_EQ(tree.count(n), 1u) << n;
        }
    }
}

TEST_F(FatOnBoardDrive, the_longest_name_fits_and_one_more_character_does_not) {
    std::string longest(255, 'n');
    ASSERT_EQ(write_file(&v.fs, "/" + longest, "x"), FR_OK);
    EXPECT_EQ(stat("/" + longest).fname, longest);
    EXPECT_EQ(write_file(&v.fs, "/" + longest + "n", "x"), FR_INVALID_NAME);
    std::string wide; // 127 characters of 3 UTF-8 bytes: the listing needs all 381 bytes
    for (int i = 0; i < 127; i++)
        wide += "é";
    ASSERT_EQ(write_file(&v.fs, "/" + wide, "w"), FR_OK);
    EXPECT_EQ(names_in(&v.fs, "/").count(wide), 1u);
}

TEST_F(FatOnBoardDrive, malformed_names_are_invalid) {
    const std::string bad[] = {
        "a*b",
        "a?b",
        "a:b",
        "a<b",
        "a>b",
        "a|b",
        "a\"b",
        "tab\tx",
        "...",
        "   ",
        "\xff\xfe",
        "\xc0\xaf",     // invalid and overlong UTF-8
        "\xed\xa0\x80", // an encoded surrogate
        std::string(256, 'x'),
    };
    for (const std::string &name : bad) {
        FIL f;
        // Each name is tried as a file, as a directory and as a directory in the middle of a path.
        // The last has to report a bad name, not a missing path.
        EXPECT_EQ(f_open(&v.fs, &f, ("/" + name).c_str(), FA_WRITE | FA_CREATE_ALWAYS), FR_INVALID_NAME)
            << name;
        EXPECT_EQ(f_mkdir(&v.fs, ("/" + name).c_str()), FR_INVALID_NAME) << name;
        EXPECT_EQ(f_mkdir(&v.fs, ("/" + name + "/sub").c_str()), FR_INVALID_NAME) << name;
    }
    // The root has no directory entry to remove, and "." and ".." are links that every
    // subdirectory needs, so none of them can be named for deletion.
    EXPECT_EQ(f_unlink(&v.fs, "/"), FR_INVALID_NAME);
    ASSERT_EQ(f_mkdir(&v.fs, "/d"), FR_OK);
    EXPECT_EQ(f_unlink(&v.fs, "/d/."), FR_INVALID_NAME);
    EXPECT_EQ(f_unlink(&v.fs, "/d/.."), FR_INVALID_NAME);
    EXPECT_EQ(f_setlabel(&v.fs, "A.B"), FR_INVALID_NAME);
    // A label holds 11 characters and this one has 12. The one above is refused for its dot.
    EXPECT_EQ(f_setlabel(&v.fs, "TWELVE CHARS"), FR_INVALID_NAME);
    // Only "/d" is in the root, so none of the refused calls left an entry behind.
    EXPECT_EQ(list_dir(&v.fs, "/").size(), 1u);
}

// ---------------------------------------------------------------------------------------
// Directories and the tree.

TEST_F(FatOnBoardDrive, directories_grow_over_many_clusters_and_reuse_freed_entries) {
    ASSERT_EQ(f_mkdir(&v.fs, "/big"), FR_OK);
    std::set<std::string> expected;
    for (int i = 0; i < 150; i++) { // three entries each: about 15 clusters of 1 KiB
        std::string name = "a rather long file name " + std::to_string(i);
        expected.insert(name);
        ASSERT_EQ(write_file(&v.fs, "/big/" + name, std::to_string(i)), FR_OK) << i;
    }
    EXPECT_EQ(names_in(&v.fs, "/big"), expected);
    EXPECT_EQ(read_file(&v.fs, "/big/a rather long file name 149"), "149");
    DWORD free_before = free_clusters(&v.fs);
    // Removing every second file leaves 75 separate gaps of three or four entries, with files
    // still in use between them.
    for (int i = 0; i < 150; i += 2) {
        std::string name = "a rather long file name " + std::to_string(i);
        ASSERT_EQ(f_unlink(&v.fs, ("/big/" + name).c_str()), FR_OK);
        expected.erase(name);
    }
    // A name such as "new 0" contains a space, so it needs one long-name entry and one alias
    // entry. Each pair fits into one gap, and 70 names are fewer than the 75 gaps. The files are
    // empty and take no clusters of their own.
    for (int i = 0; i < 70; i++) {
        std::string name = "new " + std::to_string(i);
        expected.insert(name);
        ASSERT_EQ(write_file(&v.fs, "/big/" + name, ""), FR_OK);
    }
    EXPECT_EQ(names_in(&v.fs, "/big"), expected);
    EXPECT_GE(free_clusters(&v.fs), free_before); // the freed entries were enough
    if (!find_tool("fsck.fat").empty()) expect_fsck_clean(v);
    if (!find_tool("mdir").empty()) {
        TempImage img;
        save_image(v.disk, img.path);
        std::set<std::string> tree = mtools_tree(img.path);
        // Counts what lies below the directory and leaves out the line for the directory itself.
        size_t in_big = std::count_if(tree.begin(), tree.end(), [](const std::string &p) {
            return p.rfind("/big/", 0) == 0 && p != "/big/";
        });
        EXPECT_EQ(in_big, expected.size());
    }
}

TEST_F(FatOnBoardDrive, rename_moves_files_and_directories_between_directories) {
    ASSERT_EQ(f_mkdir(&v.fs, "/a"), FR_OK);
    ASSERT_EQ(f_mkdir(&v.fs, "/a/inner"), FR_OK);
    ASSERT_EQ(f_mkdir(&v.fs, "/b"), FR_OK);
    std::string data = random_bytes(3000, 3);
    ASSERT_EQ(write_file(&v.fs, "/a/x.txt", data), FR_OK);
    ASSERT_EQ(write_file(&v.fs, "/a/inner/deep.txt", "deep"), FR_OK);
    ASSERT_EQ(write_file(&v.fs, "/b/taken.txt", "taken"), FR_OK);
    FILINFO before = stat("/a/x.txt");

    ASSERT_EQ(f_rename(&v.fs, "/a/x.txt", "/b/A Longer Name.txt"), FR_OK);
    FRESULT res;
    read_file(&v.fs, "/a/x.txt", &res);
    EXPECT_EQ(res, FR_NO_FILE);
    EXPECT_EQ(read_file(&v.fs, "/b/A Longer Name.txt"), data);
    FILINFO after = stat("/b/A Longer Name.txt");
    // A rename carries the time stamps to the new entry instead of stamping it anew.
    EXPECT_EQ(after.fdate, before.fdate);
    EXPECT_EQ(after.ftime, before.ftime);

    EXPECT_EQ(f_rename(&v.fs, "/b/A Longer Name.txt", "/b/taken.txt"), FR_EXIST);
    EXPECT_EQ(f_rename(&v.fs, "/nothing", "/b/y"), FR_NO_FILE);
    EXPECT_EQ(f_rename(&v.fs, "/b/taken.txt", "/none/y"), FR_NO_PATH);
    // A directory moved below itself would be cut off from the root, with its clusters still in
    // use but out of reach. The driver refuses both the deep case and the direct child.
    EXPECT_EQ(f_rename(&v.fs, "/a", "/a/inner/a"), FR_INVALID_NAME); // under itself
    EXPECT_EQ(f_rename(&v.fs, "/a", "/a/a"), FR_INVALID_NAME);

    // A moved directory's ".." follows it.
    ASSERT_EQ(f_rename(&v.fs, "/a", "/b/moved a"), FR_OK);
    EXPECT_EQ(read_file(&v.fs, "/b/moved a/inner/deep.txt"), "deep");
    ASSERT_EQ(f_chdir(&v.fs, "/b/moved a/inner"), FR_OK);
    // Two steps up from "/b/moved a/inner" pass through the ".." entry of the moved directory.
    // That entry was written while its parent was the root, so unless the rename updated it this
    // would end in "/" and not in "/b".
    ASSERT_EQ(f_chdir(&v.fs, "../.."), FR_OK);
    char cwd[128];
    ASSERT_EQ(f_getcwd(&v.fs, cwd, sizeof cwd), FR_OK);
    EXPECT_STREQ(cwd, "/b");
    ASSERT_EQ(f_chdir(&v.fs, "/"), FR_OK);

    // A change of case only.
    ASSERT_EQ(f_rename(&v.fs, "/b/taken.txt", "/b/Taken.TXT"), FR_OK);
    // The new name matches the file's own entry when case is ignored, so the rename mustn't be
    // mistaken for a clash with an existing file. The directory shows the new spelling once and
    // the old one not at all.
    EXPECT_EQ(names_in(&v.fs, "/b"), (std::set<std::string>{"A Longer Name.txt", "moved a", "Taken.TXT"}));
    EXPECT_EQ(read_file(&v.fs, "/b/TAKEN.TXT"), "taken");
    if (!find_tool("fsck.fat").empty()) expect_fsck_clean(v);
}

TEST_F(FatOnBoardDrive, unlink_frees_space_and_refuses_what_must_stay) {
    DWORD empty = free_clusters(&v.fs);
    ASSERT_EQ(f_mkdir(&v.fs, "/d"), FR_OK);
    ASSERT_EQ(write_file(&v.fs, "/d/f.bin", random_bytes(50000, 5)), FR_OK);
    // At 1 KiB per cluster the 50000 bytes take 49 clusters and the directory one more. The limit
    // of 40 leaves some room.
    EXPECT_LT(free_clusters(&v.fs), empty - 40);
    EXPECT_EQ(f_unlink(&v.fs, "/d"), FR_DENIED); // not empty
    EXPECT_EQ(f_unlink(&v.fs, "/d/none"), FR_NO_FILE);
    EXPECT_EQ(f_unlink(&v.fs, "/none/f"), FR_NO_PATH);
    ASSERT_EQ(f_unlink(&v.fs, "/d/f.bin"), FR_OK);
    ASSERT_EQ(f_chdir(&v.fs, "/d"), FR_OK);
    // The directory is empty by now, so being the current one is the only reason left to refuse.
    // Stepping out of it lets the same call succeed.
    EXPECT_EQ(f_unlink(&v.fs, "/d"), FR_DENIED); // the current directory
    ASSERT_EQ(f_chdir(&v.fs, ".."), FR_OK);
    ASSERT_EQ(f_unlink(&v.fs, "/d"), FR_OK);
    // Equality with the count taken at the start means that no cluster of the file or the
    // directory was lost.
    EXPECT_EQ(free_clusters(&v.fs), empty);
    EXPECT_TRUE(list_dir(&v.fs, "/").empty());
    if (!find_tool("fsck.fat").empty()) expect_fsck_clean(v);
}

TEST_F(FatOnBoardDrive, relative_paths_follow_the_current_directory) {
    ASSERT_EQ(f_mkdir(&v.fs, "/lib"), FR_OK);
    ASSERT_EQ(f_mkdir(&v.fs, "/lib/A Package"), FR_OK);
    ASSERT_EQ(f_chdir(&v.fs, "lib"), FR_OK);
    ASSERT_EQ(write_file(&v.fs, "mod.py", "m"), FR_OK);
    EXPECT_EQ(read_file(&v.fs, "/lib/mod.py"), "m");
    ASSERT_EQ(f_chdir(&v.fs, "A Package"), FR_OK);
    char cwd[96];
    ASSERT_EQ(f_getcwd(&v.fs, cwd, sizeof cwd), FR_OK);
    EXPECT_STREQ(cwd, "/lib/A Package");
    // The path has 14 characters and needs 15 bytes with its terminator, so a buffer of 8 is
    // refused.
    EXPECT_EQ(f_getcwd(&v.fs, cwd, 8), FR_NOT_ENOUGH_CORE);
    EXPECT_EQ(read_file(&v.fs, "../mod.py"), "m");
    // From "/lib/A Package" the path stays in place, climbs to "/lib" and then to "/", and comes
    // down again through "lib" to the file.
    EXPECT_EQ(read_file(&v.fs, "./../../lib/./mod.py"), "m");
    EXPECT_EQ(names_in(&v.fs, ".."), (std::set<std::string>{"A Package", "mod.py"}));
    EXPECT_EQ(f_chdir(&v.fs, "../mod.py"), FR_NO_PATH);
    EXPECT_EQ(f_chdir(&v.fs, "nowhere"), FR_NO_PATH);
    ASSERT_EQ(f_chdir(&v.fs, "/.."), FR_OK); // the root is its own parent
    ASSERT_EQ(f_getcwd(&v.fs, cwd, sizeof cwd), FR_OK);
    EXPECT_STREQ(cwd, "/");
    // The root has no directory entry of its own, so there is nothing for f_stat to report.
    EXPECT_EQ(f_stat(&v.fs, "/", nullptr), FR_INVALID_NAME);
    EXPECT_EQ(f_mkdir(&v.fs, "/lib"), FR_EXIST);
}

TEST_F(FatOnBoardDrive, time_stamps_come_from_get_fattime_and_f_utime) {
    ASSERT_EQ(write_file(&v.fs, "/t.txt", "t"), FR_OK);
    FILINFO fno = stat("/t.txt");
    // Date and time are two 16-bit fields in the entry. get_fattime returns them as one value with
    // the date in the upper half, so they are joined in the same way here.
    EXPECT_EQ(((DWORD)fno.fdate << 16) | fno.ftime, get_fattime());
    FILINFO when{};
    // The date packs years since 1980 from bit 9, the month from bit 5 and the day below: 44 << 9
    // | 2 << 5 | 29 is 22621, a leap day. The time keeps seconds in steps of two, so 58 is stored
    // as 29.
    when.fdate = (WORD)((2024 - 1980) << 9 | 2 << 5 | 29);
    when.ftime = (WORD)(23 << 11 | 59 << 5 | 58 / 2);
    ASSERT_EQ(f_utime(&v.fs, "/t.txt", &when), FR_OK);
    fno = stat("/t.txt");
    EXPECT_EQ(fno.fdate, when.fdate);
    EXPECT_EQ(fno.ftime, when.ftime);
    // Setting the time leaves the archive attribute that the file got when it was created.
    EXPECT_EQ(fno.fattrib, AM_ARC);
}

// ---------------------------------------------------------------------------------------
// Files.

TEST_F(FatOnBoardDrive, fragmented_files_read_back_with_seeks_and_a_link_map) {
    // Two files written in alternation interleave their clusters.
    std::string a = random_bytes(600000, 1), b = random_bytes(250000, 2);
    FIL fa, fb;
    ASSERT_EQ(f_open(&v.fs, &fa, "/a.bin", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    ASSERT_EQ(f_open(&v.fs, &fb, "/b.bin", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    // The sizes lie on and around a sector, so writes start and end at varied places inside one.
    // Short pieces go through the file's sector buffer, while longer ones also contain whole
    // sectors.
    const UINT chunks[] = {1, 511, 512, 513, 1024, 3000, 4096, 10000};
    size_t pa = 0, pb = 0;
    for (size_t i = 0; pa < a.size() || pb < b.size(); i++) {
        UINT n = chunks[i % std::size(chunks)], bw;
        if (pa < a.size()) {
            UINT k = (UINT)std::min<size_t>(n, a.size() - pa);
            ASSERT_EQ(f_write(&fa, a.data() + pa, k, &bw), FR_OK);
            ASSERT_EQ(bw, k);
            pa += k;
        }
        if (pb < b.size()) {
            // The second file takes double the chunk and is complete in the seventh round of the
            // eight sizes. Up to then the two files take clusters in turn; the rest of the first
            // one is written alone.
            UINT k = (UINT)std::min<size_t>(n * 2, b.size() - pb);
            ASSERT_EQ(f_write(&fb, b.data() + pb, k, &bw), FR_OK);
            pb += k;
        }
    }
    ASSERT_EQ(f_close(&fa), FR_OK);
    ASSERT_EQ(f_close(&fb), FR_OK);
    EXPECT_EQ(read_file(&v.fs, "/a.bin"), a);
    EXPECT_EQ(read_file(&v.fs, "/b.bin"), b);

    FIL f;
    ASSERT_EQ(f_open(&v.fs, &f, "/a.bin", FA_READ), FR_OK);
    // The first element gives the table's length, and two is too short for any map. The call fails
    // but leaves the length it needs in the same element, and a table of that size is built from
    // it below.
    DWORD probe[2] = {2, 0};
    f.cltbl = probe;
    ASSERT_EQ(f_lseek(&f, CREATE_LINKMAP), FR_NOT_ENOUGH_CORE);
    EXPECT_GT(probe[0], 10u); // many fragments
    std::vector<DWORD> map(probe[0]);
    // The driver reads the capacity from the first element, so it must be set before the call that
    // fills in the map.
    map[0] = (DWORD)map.size();
    f.cltbl = map.data();
    ASSERT_EQ(f_lseek(&f, CREATE_LINKMAP), FR_OK);
    for (bool with_map : {true, false}) {
        // Without a table the driver follows the cluster chain in the FAT on a seek; with one it
        // looks the cluster up. The same checks run both ways, with a different series of offsets.
        f.cltbl = with_map ? map.data() : nullptr;
        std::mt19937 rng(with_map ? 9 : 10);
        for (int i = 0; i < 300; i++) {
            // Up to 99 bytes past the end are possible. An offset of 600050 in the 600000-byte
            // file leaves the position at 600000, and the read then returns nothing, which matches
            // the empty substr.
            FSIZE_t ofs = rng() % (a.size() + 100);
            UINT n = rng() % 5000, br;
            ASSERT_EQ(f_lseek(&f, ofs), FR_OK);
            FSIZE_t at = std::min<FSIZE_t>(ofs, a.size()); // reading never seeks past the end
            EXPECT_EQ(f_tell(&f), at);
            std::string got(n, '\0');
            ASSERT_EQ(f_read(&f, got.data(), n, &br), FR_OK);
            got.resize(br);
            EXPECT_EQ(got, a.substr((size_t)at, n)) << "offset " << ofs << (with_map ? " with map" : "");
        }
    }
    ASSERT_EQ(f_close(&f), FR_OK);
    if (!find_tool("fsck.fat").empty()) expect_fsck_clean(v);
    if (!find_tool("mtype").empty()) {
        TempImage img;
        save_image(v.disk, img.path);
        EXPECT_EQ(mtype(img.path, "/a.bin"), a);
        EXPECT_EQ(mtype(img.path, "/b.bin"), b);
    }
}

TEST_F(FatOnBoardDrive, truncate_keeps_the_prefix_and_frees_the_rest) {
    DWORD empty = free_clusters(&v.fs);
    std::string data = random_bytes(100000, 4);
    ASSERT_EQ(write_file(&v.fs, "/t.bin", data), FR_OK);
    DWORD bcs = v.fs.csize * kSector;
    // The file size is rounded up to whole clusters. With 1 KiB clusters, 100000 bytes take 98.
    EXPECT_EQ(free_clusters(&v.fs), empty - (data.size() + bcs - 1) / bcs);
    FIL f;
    ASSERT_EQ(f_open(&v.fs, &f, "/t.bin", FA_READ | FA_WRITE), FR_OK);
    // f_truncate cuts at the current position. This one is odd, so it falls inside a sector and a
    // cluster, and the part of that sector before it has to be kept. The write that follows
    // carries on from the cut.
    ASSERT_EQ(f_lseek(&f, 30001), FR_OK);
    ASSERT_EQ(f_truncate(&f), FR_OK);
    EXPECT_EQ(f_size(&f), 30001u);
    UINT bw;
    ASSERT_EQ(f_write(&f, "tail", 4, &bw), FR_OK);
    ASSERT_EQ(f_close(&f), FR_OK);
    EXPECT_EQ(read_file(&v.fs, "/t.bin"), data.substr(0, 30001) + "tail");
    // 30001 bytes and the 4 of "tail" make 30005, which is 30 clusters of 1 KiB.
    EXPECT_EQ(free_clusters(&v.fs), empty - (30005 + bcs - 1) / bcs);
    if (!find_tool("fsck.fat").empty()) expect_fsck_clean(v);

    ASSERT_EQ(f_open(&v.fs, &f, "/t.bin", FA_WRITE), FR_OK);
    ASSERT_EQ(f_truncate(&f), FR_OK); // at position 0: empty, no clusters
    ASSERT_EQ(f_close(&f), FR_OK);
    EXPECT_EQ(stat("/t.bin").fsize, 0u);
    EXPECT_EQ(free_clusters(&v.fs), empty);
    ASSERT_EQ(f_open(&v.fs, &f, "/t.bin", FA_READ), FR_OK);
    // Truncating is a change, so a file opened for reading only refuses it.
    EXPECT_EQ(f_truncate(&f), FR_DENIED);
    f_close(&f);
    if (!find_tool("fsck.fat").empty()) expect_fsck_clean(v);
}

TEST_F(FatOnBoardDrive, open_modes_create_truncate_append_and_refuse) {
    FIL f;
    UINT n;
    EXPECT_EQ(f_open(&v.fs, &f, "/none.txt", FA_READ), FR_NO_FILE);
    EXPECT_EQ(f_open(&v.fs, &f, "/none/x.txt", FA_READ), FR_NO_PATH);
    ASSERT_EQ(write_file(&v.fs, "/f.txt", "hello"), FR_OK);
    EXPECT_EQ(f_open(&v.fs, &f, "/f.txt", FA_WRITE | FA_CREATE_NEW), FR_EXIST);
    ASSERT_EQ(write_file(&v.fs, "/f.txt", " world", FA_WRITE | FA_OPEN_APPEND), FR_OK);
    EXPECT_EQ(read_file(&v.fs, "/f.txt"), "hello world");
    ASSERT_EQ(f_open(&v.fs, &f, "/f.txt", FA_READ), FR_OK);
    EXPECT_EQ(f_write(&f, "x", 1, &n), FR_DENIED);
    ASSERT_EQ(f_close(&f), FR_OK);
    // The first close makes the object invalid, so a second one is reported and does nothing to
    // the volume.
    EXPECT_EQ(f_close(&f), FR_INVALID_OBJECT);
    ASSERT_EQ(f_open(&v.fs, &f, "/f.txt", FA_WRITE), FR_OK);
    char c;
    EXPECT_EQ(f_read(&f, &c, 1, &n), FR_DENIED);
    // Opening with FA_WRITE alone keeps the content and starts at position 0, so one byte replaces
    // the first letter and the length stays the same.
    ASSERT_EQ(f_write(&f, "J", 1, &n), FR_OK); // overwrite in place
    ASSERT_EQ(f_close(&f), FR_OK);
    EXPECT_EQ(read_file(&v.fs, "/f.txt"), "Jello world");
    ASSERT_EQ(f_mkdir(&v.fs, "/dir"), FR_OK);
    // A directory doesn't count as a file when it is opened for reading, but its name is taken, so
    // creating over it is denied.
    EXPECT_EQ(f_open(&v.fs, &f, "/dir", FA_READ), FR_NO_FILE);
    EXPECT_EQ(f_open(&v.fs, &f, "/dir", FA_WRITE | FA_CREATE_ALWAYS), FR_DENIED);
    FF_DIR d;
    EXPECT_EQ(f_opendir(&v.fs, &d, "/f.txt"), FR_NO_PATH);

    // Create-always empties a file and gives its clusters back.
    DWORD before = free_clusters(&v.fs);
    ASSERT_EQ(write_file(&v.fs, "/big.bin", random_bytes(40000, 6)), FR_OK);
    ASSERT_EQ(write_file(&v.fs, "/big.bin", "small"), FR_OK);
    EXPECT_EQ(read_file(&v.fs, "/big.bin"), "small");
    // The 40000 bytes were given back when the file was created again, and the five bytes of
    // "small" take one cluster.
    EXPECT_EQ(free_clusters(&v.fs), before - 1);
    if (!find_tool("fsck.fat").empty()) expect_fsck_clean(v);
}

TEST_F(FatOnBoardDrive, writing_after_a_seek_past_the_end_fills_the_gap_with_zeros) {
    ASSERT_EQ(write_file(&v.fs, "/g.bin", std::string(1000, 'x')), FR_OK);
    FIL f;
    ASSERT_EQ(f_open(&v.fs, &f, "/g.bin", FA_READ | FA_WRITE), FR_OK);
    ASSERT_EQ(f_lseek(&f, 5000), FR_OK);
    EXPECT_EQ(f_tell(&f), 5000u);
    EXPECT_EQ(f_size(&f), 1000u); // nothing is written by the seek itself
    UINT n;
    // The write has to lengthen the file across the gap first. Bytes 1000 to 4999 are filled with
    // zeros, since newly taken clusters may still hold data of deleted files, and "end" follows at
    // 5000.
    ASSERT_EQ(f_write(&f, "end", 3, &n), FR_OK);
    ASSERT_EQ(f_close(&f), FR_OK);
    EXPECT_EQ(read_file(&v.fs, "/g.bin"), std::string(1000, 'x') + std::string(4000, '\0') + "end");
    if (!find_tool("fsck.fat").empty()) expect_fsck_clean(v);
}

// ---------------------------------------------------------------------------------------
// The volume as a whole.

TEST(FatVolume, a_full_volume_gives_short_writes_and_denies_new_clusters) {
    Volume v(600);
    ASSERT_EQ(format(v, FM_FAT | FM_SFD, 1), FR_OK);
    ASSERT_EQ(f_mount(&v.fs), FR_OK);
    // Made while there is space, so the directory owns one cluster when the volume fills up.
    ASSERT_EQ(f_mkdir(&v.fs, "/sub"), FR_OK);
    DWORD bcs = v.fs.csize * kSector;
    // The file can take each free cluster in full, so its greatest length is a whole number of
    // clusters.
    DWORD capacity = free_clusters(&v.fs) * bcs;
    std::string data = random_bytes(capacity + 5000, 8);
    FIL f;
    ASSERT_EQ(f_open(&v.fs, &f, "/fill.bin", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    UINT bw;
    // A full volume isn't an error for f_write: it returns FR_OK and reports how much fitted.
    // write_file turns such a short count into FR_DENIED, which is what "/one.txt" gets below.
    ASSERT_EQ(f_write(&f, data.data(), (UINT)data.size(), &bw), FR_OK);
    EXPECT_EQ(bw, capacity);
    ASSERT_EQ(f_write(&f, "x", 1, &bw), FR_OK);
    EXPECT_EQ(bw, 0u);
    ASSERT_EQ(f_close(&f), FR_OK);
    EXPECT_EQ(free_clusters(&v.fs), 0u);
    EXPECT_EQ(f_mkdir(&v.fs, "/more"), FR_DENIED);
    EXPECT_EQ(write_file(&v.fs, "/empty.txt", ""), FR_OK); // an entry needs no cluster
    EXPECT_EQ(write_file(&v.fs, "/one.txt", "1"), FR_DENIED);
    // Each name takes two long-name entries and one alias entry, 96 bytes together, so the 40
    // names would need 3840 bytes.
    for (int i = 0; i < 40; i++) { // the subdirectory's one cluster fills, then cannot grow
        FRESULT res = write_file(&v.fs, "/sub/entry with a long name " + std::to_string(i), "");
        if (res != FR_OK) {
            EXPECT_EQ(res, FR_DENIED);
            break;
        }
        // Getting this far without a refusal would mean that the directory had grown on a volume
        // with no free cluster.
        ASSERT_LT(i, 39);
    }
    EXPECT_EQ(read_file(&v.fs, "/fill.bin"), data.substr(0, capacity));
    if (!find_tool("fsck.fat").empty()) expect_fsck_clean(v);
    ASSERT_EQ(f_unlink(&v.fs, "/fill.bin"), FR_OK);
    // All the space comes back, because the files created while the volume was full are empty and
    // the subdirectory never grew.
    EXPECT_EQ(free_clusters(&v.fs) * bcs, capacity);
    if (!find_tool("fsck.fat").empty()) expect_fsck_clean(v);
}

TEST(FatVolume, a_write_protected_device_refuses_every_change) {
    Volume v(5104);
    ASSERT_EQ(format(v, FM_ANY | FM_SFD), FR_OK);
    ASSERT_EQ(write_file(&v.fs, "/f.txt", "data"), FR_OK);
    FIL w;
    // Opened while writing is still allowed, so the refusal below has to come from the write and
    // not from the open.
    ASSERT_EQ(f_open(&v.fs, &w, "/f.txt", FA_WRITE), FR_OK);
    v.disk.protect = true;
    // A copy of every sector, compared after all the refused calls to show that none of them
    // changed part of the disk first.
    auto snapshot = v.disk.sectors;
    FIL f;
    UINT n;
    EXPECT_EQ(f_write(&w, "x", 1, &n), FR_WRITE_PROTECTED);
    EXPECT_EQ(f_open(&v.fs, &f, "/g.txt", FA_WRITE | FA_CREATE_ALWAYS), FR_WRITE_PROTECTED);
    EXPECT_EQ(f_open(&v.fs, &f, "/f.txt", FA_WRITE), FR_WRITE_PROTECTED);
    EXPECT_EQ(f_mkdir(&v.fs, "/d"), FR_WRITE_PROTECTED);
    EXPECT_EQ(f_unlink(&v.fs, "/f.txt"), FR_WRITE_PROTECTED);
    EXPECT_EQ(f_rename(&v.fs, "/f.txt", "/h.txt"), FR_WRITE_PROTECTED);
    EXPECT_EQ(f_setlabel(&v.fs, "NEW"), FR_WRITE_PROTECTED);
    EXPECT_EQ(format(v, FM_ANY), FR_WRITE_PROTECTED);
    EXPECT_EQ(read_file(&v.fs, "/f.txt"), "data"); // reading still works
    EXPECT_EQ(v.disk.sectors, snapshot);
    v.disk.protect = false;
    // The object opened before the protection still works, so the refused write left no lasting
    // error on it and the refused format didn't end its mount. The byte goes to position 0, which
    // gives "xata": the failed attempt hadn't moved the position either.
    EXPECT_EQ(f_write(&w, "x", 1, &n), FR_OK);
    EXPECT_EQ(f_close(&w), FR_OK);
    EXPECT_EQ(read_file(&v.fs, "/f.txt"), "xata");
}

TEST(FatVolume, the_label_is_kept_in_the_root_and_the_boot_sector) {
    REQUIRE_TOOLS("fsck.fat", "mlabel");
    // The label is an entry in the root directory. The two volumes cover both kinds of root: the
    // fixed area of FAT12 and the cluster chain of FAT32.
    for (auto [sectors, fmt] : {std::pair<LBA_t, BYTE>{5104, FM_ANY | FM_SFD}, {80000, FM_FAT32 | FM_SFD}}) {
        Volume v(sectors);
        ASSERT_EQ(format(v, fmt, 2), FR_OK);
        char label[34];
        DWORD vsn = 0;
        ASSERT_EQ(f_getlabel(&v.fs, label, &vsn), FR_OK);
        EXPECT_STREQ(label, "");
        EXPECT_NE(vsn, 0u);
        // With a file already in the root, the label's entry doesn't come first, so the driver has
        // to search for it.
        ASSERT_EQ(write_file(&v.fs, "/first.txt", "1"), FR_OK);
        ASSERT_EQ(f_setlabel(&v.fs, "TarnKit"), FR_OK);
        ASSERT_EQ(f_getlabel(&v.fs, label, nullptr), FR_OK);
        // Labels are stored in upper case.
        EXPECT_STREQ(label, "TARNKIT");
        expect_fsck_clean(v);
        TempImage img;
        save_image(v.disk, img.path);
        EXPECT_NE(mtools("mlabel", img.path, "-s ::").find("TARNKIT"), std::string::npos);
        EXPECT_EQ(list_dir(&v.fs, "/").size(), 1u); // the label is not a file

        ASSERT_EQ(f_setlabel(&v.fs, "MY DISK"), FR_OK);
        ASSERT_EQ(f_getlabel(&v.fs, label, nullptr), FR_OK);
        EXPECT_STREQ(label, "MY DISK");
        expect_fsck_clean(v);
        ASSERT_EQ(f_setlabel(&v.fs, ""), FR_OK);
        ASSERT_EQ(f_getlabel(&v.fs, label, nullptr), FR_OK);
        EXPECT_STREQ(label, "");
        expect_fsck_clean(v);
    }
}

// ---------------------------------------------------------------------------------------
// Power cuts: the device takes N more sector writes and then no more. Whatever was synced
// before must survive, and fsck.fat must accept the volume or be able to repair it.

struct PowerCutCase {
    const char *name;
    LBA_t sectors;
    BYTE fmt;
    // FAT12 entry 341 starts at byte 341 + 341 / 2 = 511 of the FAT and ends in byte 512, which
    // belongs to the next sector. With 325 KiB of filler the used clusters end just below it, so
    // the next allocations cross it and a cut can fall between its two halves.
    UINT filler_kib;
};

class FatPowerCut : public ::testing::TestWithParam<PowerCutCase> {};

const std::string kSyncedA = random_bytes(5000, 21), kSyncedB = random_bytes(2100, 22);

// Changes made after the synced state; every result is ignored once the power is gone.
void unsynced_changes(FATFS *fs) {
    // The steps are the same each time, so a run without a limit tells how many sector writes
    // there are to cut between. Failures don't end the sequence: after the cut the remaining calls
    // go on against a device that refuses writes.
    FIL f;
    UINT bw;
    // An append leaves the first 5000 bytes as they are. That prefix is what expect_synced_files
    // compares.
    if (f_open(fs, &f, "/keep/a.bin", FA_WRITE | FA_OPEN_APPEND) == FR_OK) {
        std::string more = random_bytes(3000, 23);
        f_write(&f, more.data(), (UINT)more.size(), &bw);
        f_close(&f);
    }
    write_file(fs, "/new file.bin", random_bytes(20000, 24));
    f_mkdir(fs, "/d");
    for (int i = 0; i < 40; i++)
        write_file(fs, "/d/a long entry name " + std::to_string(i), std::to_string(i));
    f_rename(fs, "/new file.bin", "/d/renamed.bin");
    f_unlink(fs, "/d/a long entry name 3");
    f_setlabel(fs, "CUT");
    // FA_OPEN_ALWAYS doesn't empty the file. Writing identical bytes over the old ones means the
    // content is right however many of these sectors arrive.
    write_file(fs, "/keep/b.bin", kSyncedB, FA_WRITE | FA_OPEN_ALWAYS); // same bytes again
    f_rename(fs, "/keep/b.bin", "/d/B under a new name.bin");
}

void expect_synced_files(FATFS *fs, const std::string &when) {
    FRESULT res;
    std::string a = read_file(fs, "/keep/a.bin", &res);
    ASSERT_EQ(res, FR_OK) << when;
    // The file may have grown by then, so only the part that was synced is compared.
    EXPECT_EQ(a.substr(0, kSyncedA.size()), kSyncedA) << when;
    // A synced file that was being moved is there under its old name or its new one. (Cut
    // between the two entry writes, both names share its clusters; fsck's repair then
    // empties one of them.)
    bool kept = false;
    for (const char *name : {"/keep/b.bin", "/d/B under a new name.bin"}) {
        std::string data = read_file(fs, name, &res);
        // A name that is missing gives an error and doesn't count. One name with the complete
        // content is enough.
        kept = kept || (res == FR_OK && data == kSyncedB);
    }
    EXPECT_TRUE(kept) << when << ": the file being renamed is lost";
}

TEST_P(FatPowerCut, a_cut_after_any_write_keeps_synced_files_and_a_repairable_volume) {
    REQUIRE_TOOLS("fsck.fat");
    const PowerCutCase &c = GetParam();
    Volume base(c.sectors);
    ASSERT_EQ(format(base, c.fmt, 2), FR_OK);
    ASSERT_EQ(f_mkdir(&base.fs, "/keep"), FR_OK);
    ASSERT_EQ(write_file(&base.fs, "/keep/a.bin", kSyncedA), FR_OK);
    ASSERT_EQ(write_file(&base.fs, "/keep/b.bin", kSyncedB), FR_OK);
    // A filler that brings the allocations of the changes past FAT12 entry 341, the first
    // that straddles two FAT sectors.
    ASSERT_EQ(write_file(&base.fs, "/filler.bin", std::string(c.filler_kib * 1024, 'f')), FR_OK);
    expect_fsck_clean(base);

    long total;
    {
        // A trial run on a copy, with no limit, counts the writes. The copied counter still holds
        // the writes of the set-up and has to be cleared first. It also shows that the full
        // sequence leaves a sound volume.
        Volume full(RamDisk(base.disk));
        full.disk.writes = 0;
        unsynced_changes(&full.fs);
        total = full.disk.writes;
        expect_fsck_clean(full);
    }
    // Guards the test itself: if the changes failed early there would be few writes, and the loop
    // below would prove little.
    ASSERT_GT(total, 50);
    int repaired = 0;
    // Both ends are included: at 0 no write arrives, and at `total` all of them do.
    for (long cut = 0; cut <= total; cut++) {
        std::string when =
            "power cut after " + std::to_string(cut) + " of " + std::to_string(total) + " writes";
        Volume v(RamDisk(base.disk));
        v.disk.writes = 0;
        v.disk.write_limit = cut;
        unsynced_changes(&v.fs);

        // What the board would see at its next start, without any repair.
        Volume after(RamDisk(v.disk));
        // The copied disk still has its used-up limit, which would make every later write fail.
        after.disk.write_limit = -1;
        ASSERT_EQ(f_mount(&after.fs), FR_OK) << when;
        expect_synced_files(&after.fs, when);

        FsckResult check = fsck(after.disk);
        if (check.status == 0) continue;
        TempImage img;
        save_image(after.disk, img.path);
        CmdResult fix = run(find_tool("fsck.fat") + " -a " + shell_quote(img.path));
        // With -a the tool repairs without asking; exit code 1 means that it found errors and
        // corrected them. The second check must then find none.
        EXPECT_LE(fix.status, 1) << when << ": " << check.out << fix.out;
        FsckResult recheck = parse_fsck(run(find_tool("fsck.fat") + " -n " + shell_quote(img.path)));
        EXPECT_EQ(recheck.status, 0) << when << ": " << check.out << fix.out << recheck.out;
        Volume fixed(load_image(img.path));
        ASSERT_EQ(f_mount(&fixed.fs), FR_OK) << when;
        // A repair may drop clusters or shorten files, so the synced files are compared again on
        // the repaired image.
        expect_synced_files(&fixed.fs, when + ", after repair");
        repaired++;
    }
    std::printf("[          ] %ld cut points, %d needed fsck's repair\n", total + 1, repaired);
}

// With one sector per cluster, 70000 sectors are just enough for the roughly 65525 clusters FAT32
// needs. Its entries fill four whole bytes and don't straddle sectors, so that case needs far less
// filler.
INSTANTIATE_TEST_SUITE_P(Types, FatPowerCut,
                         ::testing::Values(PowerCutCase{"fat12", 5104, FM_ANY | FM_SFD, 325},
                                           PowerCutCase{"fat32", 70000, FM_FAT32 | FM_SFD, 64}),
                         [](const ::testing::TestParamInfo<PowerCutCase> &info) {
                             return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------------------
// Damaged and hostile volumes: every walk ends, with an error where the volume is inconsistent.

// Lists every directory and reads every file, depth first; returns the first error met (FR_OK
// for none). Each step counts against a budget far above what an honest volume needs, so a
// driver that looped would fail the test instead of hanging it.
FRESULT walk(FATFS *fs, const std::string &path, int depth, long *budget) {
    FF_DIR dir;
    // The root is the empty string here, so that a child's path is simply the parent's path, a
    // slash and the name.
    FRESULT res = f_opendir(fs, &dir, path.empty() ? "/" : path.c_str());
    if (res != FR_OK) return res;
    FILINFO info;
    FRESULT first = FR_OK;
    // All levels of the recursion share the one counter. Running out ends the walk without an
    // error code, so callers must check that the budget is still above zero.
    while (--*budget > 0) {
        res = f_readdir(&dir, &info);
        if (res != FR_OK) {
            // An error from the listing itself ends this directory and becomes its result, even if
            // a child gave another error earlier. A child's error doesn't end the loop; the first
            // one is kept and the remaining entries are still visited.
            first = res;
            break;
        }
        if (info.fname[0] == 0) break;
        std::string child = path + "/" + info.fname;
        FRESULT r = FR_OK;
        if (info.fattrib & AM_DIR) {
            // Directories more than eight levels down are listed but not entered, which bounds the
            // recursion when entries lead back up the tree.
            if (depth < 8) r = walk(fs, child, depth + 1, budget);
        } else {
            read_file(fs, child, &r);
        }
        if (first == FR_OK) first = r;
    }
    f_closedir(&dir);
    return first;
}

class FatHostile : public ::testing::Test {
  protected:
    void SetUp() override {
        // One sector per cluster makes cluster numbers and data sectors run in step, and FAT16
        // entries are two plain bytes, so the tests can find and patch both with simple
        // arithmetic.
        ASSERT_EQ(format(v_, FM_FAT | FM_SFD, 2, kSector), FR_OK);
        ASSERT_EQ(f_mount(&v_.fs), FR_OK);
        ASSERT_EQ(v_.fs.fs_type, FS_FAT16);
        ASSERT_EQ(f_mkdir(&v_.fs, "/d"), FR_OK);
        ASSERT_EQ(write_file(&v_.fs, "/d/file.bin", std::string(3000, 'x')), FR_OK);
        ASSERT_EQ(write_file(&v_.fs, "/top.txt", "top"), FR_OK);
        // The undamaged volume has to pass the same walk first, so that errors found later come
        // from the damage.
        long budget = 10000;
        ASSERT_EQ(walk(&v_.fs, "", 0, &budget), FR_OK);
    }

    // The first cluster of a root directory entry (8.3 name, space padded).
    DWORD root_cluster(const char *name83) {
        // On FAT16 the root lies between the FATs and the data area, in sectors dirbase up to
        // database. The first cluster is stored in bytes 26 and 27 of the 32-byte entry. A result
        // of 0 means no match, since data clusters are numbered from 2, and callers check for
        // that.
        for (LBA_t s = v_.fs.dirbase; s < v_.fs.database; s++) {
            std::vector<BYTE> sec = v_.disk.sector(s);
            for (size_t off = 0; off < kSector; off += 32) {
                if (std::memcmp(&sec[off], name83, 11) == 0) return sec[off + 26] | (sec[off + 27] << 8);
            }
        }
        return 0;
    }

    void set_fat16(DWORD cluster, WORD value) {
        // Every copy of the FAT gets the same value, so the damage doesn't depend on which copy is
        // read. Cluster 300, for example, is at byte 600: sector 1 of the FAT, offset 88. The
        // mounted v_.fs may still hold the old sector in memory, which is why the tests look at
        // the result through a fresh Volume.
        for (BYTE copy = 0; copy < v_.fs.n_fats; copy++) {
            LBA_t s = v_.fs.fatbase + copy * v_.fs.fsize + cluster * 2 / kSector;
            std::vector<BYTE> sec = v_.disk.sector(s);
            sec[cluster * 2 % kSector] = BYTE(value);
            sec[cluster * 2 % kSector + 1] = BYTE(value >> 8);
            v_.disk.write(s, sec.data());
        }
    }

    // Mounts the damaged disk afresh and walks it.
    FRESULT remount_and_walk(FRESULT *mount_result = nullptr) {
        // Works on a copy with an empty FATFS, so nothing cached before the damage can hide it. A
        // failed mount is returned at once and also stored in `mount_result`, where a caller can
        // tell it from an error of the walk.
        Volume again(RamDisk(v_.disk));
        FRESULT m = f_mount(&again.fs);
        if (mount_result != nullptr) *mount_result = m;
        if (m != FR_OK) return m;
        long budget = 100000;
        FRESULT r = walk(&again.fs, "", 0, &budget);
        EXPECT_GT(budget, 0) << "the walk did not end";
        return r;
    }

    // The inner Volume is constructed directly in place, so the deleted copy constructor isn't
    // needed and fs.drv points at this member's disk.
    Volume v_{Volume(20000)};
};

// Runs `work` in a child process that is killed after `seconds`: true when it finished in time
// and returned true (a driver loop that never ends shows as false instead of hanging the suite).
bool finishes_within(unsigned seconds, const std::function<bool()> &work) {
    // The child works on its own copy of memory, so nothing it changes reaches the parent. That
    // goes for failed expectations too: `work` has to report through its return value.
    pid_t pid = fork();
    if (pid == 0) {
        // The alarm signal's default action ends the process, and a death by signal makes
        // WIFEXITED false below.
        alarm(seconds);
        // Leaves without running exit handlers or flushing output buffers inherited from the
        // parent, which would otherwise be printed twice.
        _exit(work() ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A directory of one 512-byte cluster (".", ".." and 14 files) made by mtools, whose chain is then
// cut short: the FAT says its cluster is free. The listing has to stop at the cluster's end with
// an error, whether that last slot holds a file or a deleted entry; the second case once made
// the walk re-read the same slot for ever.
TEST(FatHostileImage, a_directory_whose_chain_is_cut_short_ends_its_listing_with_an_error) {
    REQUIRE_TOOLS("mkfs.fat", "mmd", "mcopy", "mdel");
    struct {
        const char *what;
        bool delete_last;
        size_t listed;
    } cases[] = {{"the last slot deleted", true, 13}, {"the last slot in use", false, 14}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TempImage img, src;
        unlink(img.path.c_str());
        // One sector per cluster and a single FAT: a cluster holds 512 / 32 = 16 entries, which
        // "." and ".." and the 14 files fill exactly, and there is no second FAT to patch.
        CmdResult mk =
            run(find_tool("mkfs.fat") + " -C -F 12 -s 1 -f 1 -n CUT " + shell_quote(img.path) + " 256");
        ASSERT_EQ(mk.status, 0) << mk.out;
        mtools("mmd", img.path, "::/D");
        FILE *f = std::fopen(src.path.c_str(), "wb");
        std::fputs("x", f);
        std::fclose(f);
        for (int i = 1; i <= 14; i++) {
            char name[32];
            // Upper-case 8.3 names need no long-name entries, so each file takes exactly one slot.
            std::snprintf(name, sizeof name, "::/D/F%02d.TXT", i);
            mtools("mcopy", img.path, shell_quote(src.path) + " " + name);
        }
        if (c.delete_last) mtools("mdel", img.path, "::/D/F14.TXT");

        Volume v(load_image(img.path));
        ASSERT_EQ(f_mount(&v.fs), FR_OK);
        ASSERT_EQ(v.fs.fs_type, FS_FAT12);
        ASSERT_EQ(v.fs.csize, 1);
        FF_DIR dir;
        ASSERT_EQ(f_opendir(&v.fs, &dir, "/D"), FR_OK);
        // The directory's first cluster, taken from the opened object, is also its last.
        DWORD cluster = dir.obj.sclust;
        f_closedir(&dir);
        // The cluster's 12-bit FAT entry becomes 0 (free), in the one FAT.
        UINT at = cluster + cluster / 2;
        std::vector<BYTE> fat = v.disk.sector(v.fs.fatbase + at / kSector);
        // The two bytes of the entry must lie in the one sector that is patched.
        ASSERT_LT(at % kSector, kSector - 1);
        // Two 12-bit entries share three bytes. Cluster 2 owns byte 3 and the low half of byte 4;
        // cluster 3 owns the high half of byte 4 and byte 5. The mask keeps the half that belongs
        // to the neighbour.
        if (cluster & 1) {
            fat[at % kSector] &= 0x0F;
            fat[at % kSector + 1] = 0;
        } else {
            fat[at % kSector] = 0;
            fat[at % kSector + 1] &= 0xF0;
        }
        v.disk.write(v.fs.fatbase + at / kSector, fat.data());

        EXPECT_TRUE(finishes_within(10, [&] {
            // The volume is opened inside the child from the patched disk, so it starts with
            // nothing cached.
            Volume cut(RamDisk(v.disk));
            FF_DIR d;
            if (f_opendir(&cut.fs, &d, "/D") != FR_OK) return false;
            FILINFO info;
            size_t listed = 0;
            FRESULT res;
            while ((res = f_readdir(&d, &info)) == FR_OK && info.fname[0] != 0)
                listed++;
            // The error is reported once; after it the listing is over.
            bool over = f_readdir(&d, &info) == FR_OK && info.fname[0] == 0;
            // `res` holds the result that ended the loop, from before the extra call. The count
            // shows that the entries ahead of the cut were still handed out.
            return res == FR_INT_ERR && listed == c.listed && over;
        })) << "the listing must end with FR_INT_ERR after the entries of the first cluster";
        EXPECT_TRUE(finishes_within(10, [&] {
            Volume cut(RamDisk(v.disk));
            FIL file;
            // Looking up a name that isn't there walks the whole directory too.
            return f_open(&cut.fs, &file, "/D/NONE.TXT", FA_READ) == FR_INT_ERR;
        }));
    }
}

// A long call stops between steps while an exception waits to be raised (a Ctrl-C) where it can
// be caught, and answers FR_INTERRUPTED, leaving nothing half-changed; once the exception is
// gone it works again. (The firmware's calls run inside a protected region; one stands in for
// it here, never jumped to.)
struct WaitingInterrupt {
    nlr_buf_t region{};
    // The two fields are set together because an interrupt needs both: an exception that is
    // pending and a region that could catch it. Only the address of `region` matters.
    bool operator=(bool on) {
        kx_state_ctx.thread.kx_pending_exception = on ? KX_OBJ_TRUE : KX_OBJ_NULL;
        kx_state_ctx.thread.nlr_top = on ? &region : nullptr;
        return on;
    }
    // The state is global, so it is cleared even when a failed assertion leaves the test early;
    // later tests would otherwise be interrupted.
    ~WaitingInterrupt() { *this = false; }
};

TEST(FatInterrupt, long_calls_stop_while_an_interrupt_waits_and_work_after_it) {
    WaitingInterrupt interrupt_waiting;
    Volume v(20000);
    ASSERT_EQ(format(v, FM_FAT | FM_SFD, 1, kSector), FR_OK);
    ASSERT_EQ(f_mkdir(&v.fs, "/d"), FR_OK);
    ASSERT_EQ(write_file(&v.fs, "/d/big.bin", std::string(40000, 'b')), FR_OK);
    interrupt_waiting = true;
    FF_DIR dir;
    FILINFO info;
    DWORD free_count;
    FIL file;
    EXPECT_EQ(f_opendir(&v.fs, &dir, "/d"), FR_INTERRUPTED); // the lookup of "d" is a walk
    EXPECT_EQ(f_getfree(&v.fs, &free_count), FR_INTERRUPTED);
    interrupt_waiting = false;
    ASSERT_EQ(f_open(&v.fs, &file, "/d/big.bin", FA_READ), FR_OK);
    char buf[4096];
    UINT got = 0;
    ASSERT_EQ(f_read(&file, buf, 1000, &got), FR_OK);
    interrupt_waiting = true;
    // Clusters are one sector here, so from position 1000 the first boundary is at 1024. `got`
    // tells how much was delivered before the stop, and the later read is checked against it.
    EXPECT_EQ(f_read(&file, buf, sizeof buf, &got), FR_INTERRUPTED);
    EXPECT_LT(got, sizeof buf);
    UINT put = 0;
    FIL out;
    interrupt_waiting = false;
    ASSERT_EQ(f_open(&v.fs, &out, "/d/out.bin", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    interrupt_waiting = true;
    EXPECT_EQ(f_write(&out, buf, sizeof buf, &put), FR_INTERRUPTED);
    // The interrupt is withdrawn before closing, so that the close can bring the file's directory
    // entry up to date.
    interrupt_waiting = false;
    EXPECT_EQ(f_close(&out), FR_OK);
    // Every call works again, the file read on from where it stopped, the volume is sound.
    EXPECT_EQ(f_tell(&file), 1000 + got); // stopped at a cluster boundary, nothing skipped
    UINT more = 0;
    EXPECT_EQ(f_read(&file, buf, sizeof buf, &more), FR_OK);
    EXPECT_EQ(more, sizeof buf);
    EXPECT_EQ(std::string(buf, more), std::string(more, 'b'));
    EXPECT_EQ(f_close(&file), FR_OK);
    ASSERT_EQ(f_opendir(&v.fs, &dir, "/d"), FR_OK);
    size_t names = 0;
    while (f_readdir(&dir, &info) == FR_OK && info.fname[0] != 0)
        names++;
    // The file whose write was interrupted is still listed beside the first one.
    EXPECT_EQ(names, 2u);
    expect_fsck_clean(v);
    // Outside a protected region (the supervisor's own file work) nothing is interrupted.
    kx_state_ctx.thread.kx_pending_exception = KX_OBJ_TRUE;
    // Switching interrupt_waiting off left nlr_top null, and only the pending exception was set
    // again. With nowhere to catch it, the calls have to run to their end.
    EXPECT_EQ(f_getfree(&v.fs, &free_count), FR_OK);
    EXPECT_EQ(f_opendir(&v.fs, &dir, "/d"), FR_OK);
    kx_state_ctx.thread.kx_pending_exception = KX_OBJ_NULL;
}

TEST_F(FatHostile, a_directory_whose_cluster_chain_loops_ends_with_an_error_when_it_comes_back) {
    // Enough entries that the directory spans several clusters, so reading it follows the
    // chain; then a cluster of it leads back to an earlier one (or to itself).
    for (int i = 0; i < 40; i++) {
        char name[16];
        std::snprintf(name, sizeof name, "/d/F%02d.TXT", i);
        ASSERT_EQ(write_file(&v_.fs, name, "f"), FR_OK);
    }
    DWORD d = root_cluster("D          ");
    ASSERT_GE(d, 2u);
    FF_DIR dir;
    ASSERT_EQ(f_opendir(&v_.fs, &dir, "/d"), FR_OK);
    DWORD second = 0;
    {
        // The directory's second cluster, read from the FAT.
        std::vector<BYTE> fat = v_.disk.sector(v_.fs.fatbase + d * 2 / kSector);
        second = fat[d * 2 % kSector] | fat[d * 2 % kSector + 1] << 8;
        ASSERT_GE(second, 2u);
    }
    for (bool to_itself : {true, false}) {
        SCOPED_TRACE(to_itself ? "the first cluster leads to itself" : "the second leads back to the first");
        // Both links are set on each pass, so the second one undoes the first. The loop is one
        // cluster long at first and then two.
        set_fat16(d, WORD(to_itself ? d : second));
        set_fat16(second, WORD(to_itself ? 0xFFFF : d));
        // Read once round the loop at most, not to the 65536 entries a directory may have.
        Volume again(RamDisk(v_.disk));
        ASSERT_EQ(f_mount(&again.fs), FR_OK);
        ASSERT_EQ(f_opendir(&again.fs, &dir, "/d"), FR_OK);
        FILINFO info;
        FRESULT res;
        int listed = 0;
        while ((res = f_readdir(&dir, &info)) == FR_OK && info.fname[0] != 0)
            listed++;
        EXPECT_EQ(res, FR_INT_ERR);
        // The driver may hand some entries out twice before it notices the loop, but no more than
        // that.
        EXPECT_LE(listed, 40 * 2);
        FIL file;
        // Looking for a name that isn't there has to read the whole directory, so it runs into the
        // same loop.
        EXPECT_EQ(f_open(&again.fs, &file, "/d/NONE.TXT", FA_READ), FR_INT_ERR);
    }
}

TEST_F(FatHostile, a_directory_entry_that_names_an_ancestor_is_an_error_not_a_way_round) {
    ASSERT_EQ(f_mkdir(&v_.fs, "/d/e"), FR_OK);
    DWORD d = root_cluster("D          ");
    ASSERT_GE(d, 2u);
    // The entry of "e" inside "d": point it at "d" itself, then at the root (cluster 0).
    std::vector<BYTE> sec = v_.disk.sector(v_.fs.database + (d - 2) * v_.fs.csize);
    // Zero can stand for "not found" because the first slot of a subdirectory holds its "." entry.
    size_t at = 0;
    for (size_t off = 0; off < kSector; off += 32) {
        if (std::memcmp(&sec[off], "E          ", 11) == 0) at = off;
    }
    ASSERT_NE(at, 0u);
    for (WORD target : {WORD(d), WORD(0)}) {
        SCOPED_TRACE(target);
        // Bytes 26 and 27 hold the low half of an entry's first cluster, which is all FAT16 uses.
        sec[at + 26] = BYTE(target);
        sec[at + 27] = BYTE(target >> 8);
        v_.disk.write(v_.fs.database + (d - 2) * v_.fs.csize, sec.data());
        Volume again(RamDisk(v_.disk));
        ASSERT_EQ(f_mount(&again.fs), FR_OK);
        FF_DIR dir;
        EXPECT_EQ(f_opendir(&again.fs, &dir, "/d/e"), FR_INT_ERR);
        EXPECT_EQ(f_chdir(&again.fs, "/d/e"), FR_INT_ERR);
        FILINFO info;
        // The error also comes when the entry is only a step on the way to something else.
        EXPECT_EQ(f_stat(&again.fs, "/d/e/file.bin", &info), FR_INT_ERR);
        // Through "..", the same directories are fine.
        EXPECT_EQ(f_stat(&again.fs, "/d/../d/file.bin", &info), FR_OK);
        EXPECT_EQ(f_opendir(&again.fs, &dir, "/d/.."), FR_OK);
        long budget = 100000;
        EXPECT_EQ(walk(&again.fs, "", 0, &budget), FR_INT_ERR);
        // The walk stopped at the bad entry after fewer than 100 steps. Had it gone in, it would
        // have listed the same directories again at each level.
        EXPECT_GT(budget, 100000 - 100);
    }
}

TEST_F(FatHostile, damaged_names_are_listed_as_names_that_lead_nowhere_else) {
    // A short name that holds path separators, or nothing but spaces, would lead to the root (or
    // end the listing) if handed out as it is. (The entry keeps the lower-case flags of "top.txt".)
    struct {
        const char *what;
        const char name83[12];
        const char *listed;
    } cases[] = {{"separators", "A/B\\C   T/T", "a_b_c.t_t"}, {"only spaces", "           ", "_"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The damage is done on a copy, before it is mounted, so each case starts from the sound
        // disk. v_ only supplies the position of the root directory.
        Volume again(RamDisk(v_.disk));
        for (LBA_t sec = v_.fs.dirbase; sec < v_.fs.database; sec++) {
            std::vector<BYTE> data = again.disk.sector(sec);
            for (size_t off = 0; off < kSector; off += 32) {
                if (std::memcmp(&data[off], "TOP     TXT", 11) == 0) {
                    std::memcpy(&data[off], c.name83, 11);
                    again.disk.write(sec, data.data());
                }
            }
        }
        ASSERT_EQ(f_mount(&again.fs), FR_OK);
        FF_DIR dir;
        ASSERT_EQ(f_opendir(&again.fs, &dir, "/"), FR_OK);
        FILINFO info;
        std::set<std::string> names;
        while (f_readdir(&dir, &info) == FR_OK && info.fname[0] != 0) {
            names.insert(info.fname);
            EXPECT_EQ(std::string(info.fname).find('/'), std::string::npos);
            EXPECT_EQ(std::string(info.altname).find('/'), std::string::npos);
        }
        // Besides the replaced name, the undamaged "d" must be there, so the bad entry neither
        // ends the listing nor hides others.
        EXPECT_EQ(names, (std::set<std::string>{"d", c.listed}));
    }
}

TEST_F(FatHostile, a_file_chain_that_ends_before_its_size_or_leaves_the_volume_is_an_error) {
    DWORD top = root_cluster("TOP     TXT");
    ASSERT_GE(top, 2u);
    struct {
        const char *what;
        WORD next;
    } cases[] = {{"a free entry inside the chain", 0x0000}, {"a cluster past the volume", 0xFFF0}};
    // The disk has 20000 sectors, so cluster 0xFFF0, or 65520, lies far beyond its end, though it
    // is still below the values that mark the end of a chain.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        set_fat16(top, c.next);
        // The 3-byte file needs only its first cluster: reading it is fine, but a size that
        // claims more makes the walk follow the bad link.
        for (LBA_t s = v_.fs.dirbase; s < v_.fs.database; s++) {
            std::vector<BYTE> sec = v_.disk.sector(s);
            for (size_t off = 0; off < kSector; off += 32) {
                if (std::memcmp(&sec[off], "TOP     TXT", 11) == 0) {
                    // 5000 bytes need ten clusters of 512, so reading has to go through the
                    // patched entry of the first one.
                    DWORD size = 5000;
                    std::memcpy(&sec[off + 28], &size, 4);
                    v_.disk.write(s, sec.data());
                }
            }
        }
        EXPECT_NE(remount_and_walk(), FR_OK);
    }
}

TEST_F(FatHostile, a_file_chain_that_loops_is_read_to_its_size_and_ends) {
    DWORD top = root_cluster("TOP     TXT");
    set_fat16(top, WORD(top));
    // The expectation on the budget inside this call is the actual check.
    remount_and_walk(); // ends (an error or the looped data, but it ends)
}

TEST_F(FatHostile, bad_boot_sectors_are_not_mounted) {
    struct {
        const char *what;
        size_t offset;
        // Values are stored lowest byte first: {0x00, 0x03} makes 768 bytes per sector, and {0x10,
        // 0x00} makes a volume of 16 sectors.
        std::vector<BYTE> bytes;
    } cases[] = {
        {"zero bytes per sector", 11, {0, 0}},
        {"bytes per sector not a power of two", 11, {0x00, 0x03}},
        {"zero sectors per cluster", 13, {0}},
        {"sectors per cluster not a power of two", 13, {3}},
        {"no reserved sectors", 14, {0, 0}},
        {"no FATs", 16, {0}},
        {"a FAT of zero sectors", 22, {0, 0}},
        {"fewer sectors than the FATs need", 19, {0x10, 0x00}},
        {"no signature", 510, {0, 0}},
    };
    std::vector<BYTE> good = v_.disk.sector(0);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts again from the good sector, so just one field is wrong at a time and a
        // refusal can be put down to it.
        std::vector<BYTE> bad = good;
        std::copy(c.bytes.begin(), c.bytes.end(), bad.begin() + c.offset);
        v_.disk.write(0, bad.data());
        FRESULT mounted;
        remount_and_walk(&mounted);
        // The mount's own result is checked, since the walk's return value wouldn't tell a refused
        // mount from an error met later.
        EXPECT_NE(mounted, FR_OK);
    }
}

} // namespace
