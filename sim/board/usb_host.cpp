// The computer the board is plugged into, copying a file onto its drive (for scenarios).
//
// It does what tools/tarnwell-drive does over the NBD socket, in process: read the whole disk
// through the mass-storage class, let mtools (a FAT implementation of the computer's, not the
// board's) write the file into a copy of it, write back only the sectors that changed, then
// synchronise. The synchronise is what the board's auto-reload waits for.
//
// The copy takes no board time: the calling thread holds the clock while the host tools run, so
// a scenario's copy lands at the same board time on every run. The file's time stamp is fixed
// too (mtools honours SOURCE_DATE_EPOCH): the computer's clock reads a set date plus board time.
#include "board/board.h"
#include "board/nbd.h"
#include "zephyr/sim_kernel.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

extern char **environ;

namespace sim::usb_host {
namespace {

constexpr uint32_t kSector = 512;
constexpr uint32_t kChunk = 256 * 1024;
constexpr int64_t kComputerEpoch = 1704067200; // 2024-01-01 00:00:00 UTC, the computer's clock at power-up

// The byte offset of the FAT volume: the first partition of a boot record, or 0 for a bare one.
uint64_t volume_offset(const std::vector<uint8_t> &disk) {
    auto signed_at = [&](uint64_t at) {
        return at + 512 <= disk.size() && disk[at + 510] == 0x55 && disk[at + 511] == 0xAA;
    };
    if (!signed_at(0) || disk[450] == 0) {
        return 0;
    }
    uint64_t first = disk[454] | disk[455] << 8 | disk[456] << 16 | static_cast<uint64_t>(disk[457]) << 24;
    return first > 0 && signed_at(first * kSector) ? first * kSector : 0;
}

// A temporary directory, removed with what it holds (files only).
struct TempDir {
    std::string path;
    TempDir() {
        const char *tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tarnwell-copy-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (::mkdtemp(name.data()) != nullptr) {
            path = name.data();
        }
    }
    ~TempDir() {
        if (DIR *d = path.empty() ? nullptr : ::opendir(path.c_str())) {
            while (dirent *e = ::readdir(d)) {
                if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
                    ::unlink((path + "/" + e->d_name).c_str());
                }
            }
            ::closedir(d);
        }
        ::rmdir(path.c_str());
    }
};

bool write_file(const std::string &path, const void *data, size_t len) {
    std::ofstream out(path, std::ios::binary);
    out.write(static_cast<const char *>(data), static_cast<std::streamsize>(len));
    return static_cast<bool>(out);
}

// Runs an mtools command; returns its output when it fails, else an empty string.
std::string mtools(const std::vector<std::string> &args, int64_t board_ns) {
    std::vector<std::string> env_strings = {"MTOOLS_SKIP_CHECK=1", "MTOOLSRC=/dev/null", "TZ=UTC",
                                            "SOURCE_DATE_EPOCH=" +
                                                std::to_string(kComputerEpoch + board_ns / 1000000000)};
    for (char **e = environ; *e; ++e) {
        std::string entry = *e;
        std::string name = entry.substr(0, entry.find('='));
        if (name != "MTOOLS_SKIP_CHECK" && name != "MTOOLSRC" && name != "TZ" &&
            name != "SOURCE_DATE_EPOCH") {
            env_strings.push_back(entry);
        }
    }
    std::vector<char *> env;
    for (auto &s : env_strings) {
        env.push_back(s.data());
    }
    env.push_back(nullptr);
    std::vector<std::string> arg_strings = args;
    std::vector<char *> argv;
    for (auto &s : arg_strings) {
        argv.push_back(s.data());
    }
    argv.push_back(nullptr);

    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
        return std::string("can't run ") + args[0] + ": " + std::strerror(errno);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    pid_t pid;
    int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
        ::close(out[0]);
        return rc == ENOENT ? "copying onto the drive needs mtools (apt-get install mtools)"
                            : std::string("can't run ") + args[0] + ": " + std::strerror(rc);
    }
    std::string output;
    char buf[512];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) != 0;) {
        if (n < 0 && errno != EINTR) {
            break;
        }
        output.append(buf, n > 0 ? static_cast<size_t>(n) : 0);
    }
    ::close(out[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        return "";
    }
    while (!output.empty() && (output.back() == '\n' || output.back() == ' ')) {
        output.pop_back();
    }
    return args[0] + " failed" + (output.empty() ? "" : ": " + output);
}

bool read_file(const std::string &path, std::string *data) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    data->assign((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return true;
}

// Whether the drive's copy at `volume` already holds `path` with exactly `data`.
bool holds(const std::string &volume, const DriveChange &change, const std::string &scratch, int64_t now) {
    ::unlink(scratch.c_str());
    std::string there;
    return mtools({"mcopy", "-n", "-i", volume, "::" + change.path, scratch}, now).empty() &&
           read_file(scratch, &there) && there == change.data;
}

// One change made by mtools in the copy of the disk; an empty string when done.
std::string apply(const std::string &volume, const DriveChange &change, const std::string &file,
                  int64_t now) {
    if (change.kind == DriveChange::Kind::remove_file) {
        return mtools({"mdel", "-i", volume, "::" + change.path}, now);
    }
    if (change.kind == DriveChange::Kind::remove_folder) {
        return mtools({"mrd", "-i", volume, "::" + change.path}, now);
    }
    // The folders the file goes in, as a file manager makes them (existing ones are skipped).
    const std::string &path = change.path;
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        mtools({"mmd", "-D", "s", "-i", volume, "::" + path.substr(0, slash)}, now);
    }
    if (!write_file(file, change.data.data(), change.data.size())) {
        return "can't write a temporary copy of " + path;
    }
    return mtools({"mcopy", "-o", "-i", volume, file, "::" + path}, now);
}

std::string apply_held(const std::vector<DriveChange> &changes, bool only_differences, int64_t now,
                       std::vector<std::string> *made) {
    std::unique_ptr<nbd::Export> disk = usb_msc::make_export();
    nbd::ExportInfo info;
    if (!disk->open(info)) {
        return "the drive has no medium";
    }
    std::vector<uint8_t> original(info.size);
    for (uint64_t at = 0; at < info.size; at += kChunk) {
        uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(kChunk, info.size - at));
        if (disk->read(at, n, original.data() + at) != nbd::NBD_OK) {
            return "reading the drive failed";
        }
    }
    TempDir dir;
    if (dir.path.empty()) {
        return std::string("can't make a temporary directory: ") + std::strerror(errno);
    }
    std::string image = dir.path + "/disk.img";
    if (!write_file(image, original.data(), original.size())) {
        return "can't write a temporary copy of the drive in " + dir.path;
    }
    std::string volume = image + "@@" + std::to_string(volume_offset(original));
    for (const DriveChange &change : changes) {
        if (only_differences && change.kind == DriveChange::Kind::file &&
            holds(volume, change, dir.path + "/there", now)) {
            continue;
        }
        std::string problem = apply(volume, change, dir.path + "/file", now);
        if (!problem.empty() && change.kind != DriveChange::Kind::file) {
            continue; // already gone from the drive, or a folder that still holds something
        }
        if (!problem.empty()) {
            return change.path + ": " + problem;
        }
        if (made != nullptr) {
            made->push_back(change.path);
        }
    }
    std::string copy;
    if (!read_file(image, &copy) || copy.size() != original.size()) {
        return "mtools changed the size of the drive's copy";
    }
    const auto *changed = reinterpret_cast<const uint8_t *>(copy.data());
    bool wrote = false;
    for (uint64_t at = 0; at < copy.size();) {
        if (std::memcmp(&changed[at], &original[at], kSector) == 0) {
            at += kSector;
            continue;
        }
        uint64_t end = at + kSector;
        while (end < copy.size() && end - at < kChunk &&
               std::memcmp(&changed[end], &original[end], kSector) != 0) {
            end += kSector;
        }
        if (info.read_only) {
            return "the drive is read-only to the computer (the board's program has it writable)";
        }
        if (disk->write(at, static_cast<uint32_t>(end - at), &changed[at]) != nbd::NBD_OK) {
            return "writing the drive failed";
        }
        wrote = true;
        at = end;
    }
    if (!wrote) {
        disk->close(false);
        return ""; // nothing to synchronise: the board has no reason to reload
    }
    nbd::Error synced = disk->flush();
    disk->close(true);
    if (synced != nbd::NBD_OK) {
        return "synchronising the drive failed";
    }
    return "";
}

} // namespace

std::string change_drive(const std::vector<DriveChange> &changes, bool only_differences, int64_t at_ns,
                         std::vector<std::string> *made) {
    if (!usb_msc::wait_attached(Kernel::get().peek_ns())) {
        return "the board's drive is not on USB";
    }
    Kernel &k = Kernel::get();
    k.hold_clock_begin();
    std::string problem = apply_held(changes, only_differences, at_ns, made);
    k.hold_clock_end();
    return problem;
}

std::string copy_to_drive(const std::string &data, const std::string &path, int64_t at_ns) {
    return change_drive({DriveChange{DriveChange::Kind::file, path, data}}, false, at_ns, nullptr);
}

} // namespace sim::usb_host
