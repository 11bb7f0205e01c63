// The virtual filesystem: paths resolved through the mount table, absolute paths, the os and
// storage operations over volumes on RAM block devices, FAT file objects with every mode, the
// writability rules, the file reader the lexer uses, and the clean-up of user mounts after a run.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "extmod/vfs.h"
#include "extmod/vfs_fat.h"
#include "py/compile.h"
#include "py/lexer.h"
#include "py/misc.h"
#include "py/objint.h"
#include "py/moderrno.h"
#include "py/stream.h"
#include "runtime_test_support.h"
#include "shared-bindings/os/__init__.h"
#include "shared-bindings/storage/__init__.h"
#include "supervisor/shared/filesystem.h"

namespace {

using obj_test::qstr_obj;
using runtime_test::raised_by;
using runtime_test::repr;
using runtime_test::small;

// ---------------------------------------------------------------------------------------------
// A native block device over memory, with a count of sync requests and an optional read fault.

struct RamDisk {
    // The object header has to be the first member: obj() hands out the address of the whole
    // struct, and the runtime finds an object's type at that address.
    kx_obj_base_t base;
    std::vector<uint8_t> bytes;
    int syncs = 0;
    // A positive count drops by one with each good read, and at 0 every further read fails until
    // the field is set again. With 1, one read works and the second returns EIO.
    long reads_before_failure = -1; // -1: reads never fail

    // Only declared here, because the body needs ram_disk_type, which in turn needs the three
    // driver functions below.
    explicit RamDisk(size_t blocks);
    kx_obj_t obj() { return KX_OBJ_FROM_PTR(this); }
};

RamDisk *disk_of(kx_obj_t self) {
    return KX_OBJ_TO_PTR<RamDisk>(self);
}

// Block driver convention: 0 for success, a negative errno for failure. Addresses and counts are
// in blocks of 512 bytes, the same size ram_ioctl reports, so the two must change together.
int ram_read(kx_obj_t self, uint8_t *buf, uint32_t block, uint32_t count) {
    RamDisk *disk = disk_of(self);
    if (disk->reads_before_failure == 0) {
        return -KX_EIO;
    }
    if (disk->reads_before_failure > 0) {
        disk->reads_before_failure--;
    }
    // A transfer may end exactly at the end of the disk but not beyond it. On 256 blocks (131072
    // bytes), block 255 with count 1 passes and with count 2 fails.
    if ((block + count) * 512u > disk->bytes.size()) {
        return -KX_EIO;
    }
    std::memcpy(buf, disk->bytes.data() + block * 512u, count * 512u);
    return 0;
}

// Writes share the bounds rule of ram_read but ignore the read countdown, so a test that arms it
// breaks reading alone.
int ram_write(kx_obj_t self, const uint8_t *buf, uint32_t block, uint32_t count) {
    RamDisk *disk = disk_of(self);
    if ((block + count) * 512u > disk->bytes.size()) {
        return -KX_EIO;
    }
    std::memcpy(disk->bytes.data() + block * 512u, buf, count * 512u);
    return 0;
}

// The return value says whether the request is known, and the answer itself goes through out. It
// is zeroed first so that requests without a figure to report, such as INIT and SYNC, still leave
// a defined value.
bool ram_ioctl(kx_obj_t self, uint32_t op, uint32_t arg, uint32_t *out) {
    RamDisk *disk = disk_of(self);
    *out = 0;
    switch (op) {
    case BDEV_IOCTL_INIT:
    case BDEV_IOCTL_DEINIT:
        return true;
    case BDEV_IOCTL_SYNC:
        disk->syncs++;
        return true;
    case BDEV_IOCTL_BLOCK_COUNT:
        *out = static_cast<uint32_t>(disk->bytes.size() / 512u);
        return true;
    case BDEV_IOCTL_BLOCK_SIZE:
        *out = 512;
        return true;
    default:
        return false;
    }
}

// The entries are positional: read, write, ioctl. The qstr in front marks the table as the block
// device protocol.
constexpr kx_vfs_native_blockdev_p_t ram_disk_p = {KX_QSTR_protocol_blockdev, ram_read, ram_write, ram_ioctl};
KX_DEFINE_CONST_OBJ_TYPE(ram_disk_type, KX_QSTR_object, KX_TYPE_FLAG_NONE, protocol, &ram_disk_p);

// The storage starts as zeros and holds no filesystem, which is why make_volume formats a disk
// before it builds a volume on it.
RamDisk::RamDisk(size_t blocks) : base{&ram_disk_type}, bytes(blocks * 512u, 0) {}

// The errno of an OSError, or -1 for anything else (no exception: 0).
int errno_raised(kx_obj_t exc) {
    if (exc == KX_OBJ_NULL) {
        return 0;
    }
    if (!kx_obj_exception_match(exc, &kx_type_OSError)) {
        return -1;
    }
    // The value is the first argument of the exception, so an OSError that also carries a path,
    // such as OSError(2, '/missing.txt'), still yields its number.
    kx_obj_t value = kx_obj_exception_get_value(exc);
    return kx_obj_is_small_int(value) ? static_cast<int>(KX_OBJ_SMALL_INT_VALUE(value)) : -1;
}

// Gives the characters of a string object without the quotes that repr would add.
std::string text(kx_obj_t o) {
    return runtime_test::text_of(o);
}

// ---------------------------------------------------------------------------------------------
// Path lookup over a mount table of fixed entries (their objects are never touched).

class VfsLookup : public runtime_test::Runtime {
  protected:
    // The second field is the length of the path without its terminator and must match the string.
    // The last field is the link to the next mount, so linking an entry modifies it, and gtest's
    // new fixture for each test brings fresh entries.
    kx_vfs_mount_t root_ = {"/", 1, small(1), nullptr};
    kx_vfs_mount_t sd_ = {"/sd", 3, small(2), nullptr};
};

TEST_F(VfsLookup, resolves_each_path_to_the_covering_mount_and_the_rest_below_it) {
    kx_vfs_link_mount(&root_);
    kx_vfs_link_mount(&sd_);
    // A mount covers a path only up to a component boundary, so "/sd/a" belongs to sd_ while
    // "/sdcard" belongs to root_. With no current mount, a relative path is looked up from the
    // top, so "sd/x" reaches sd_. With sd_ current, "x.txt" stays there unchanged, and only an
    // absolute path can leave it.
    const struct {
        const char *path;
        kx_vfs_mount_t *cur;
        kx_vfs_mount_t *want;
        const char *rest;
    } cases[] = {
        {"/", nullptr, KX_VFS_ROOT, nullptr},
        {"", nullptr, KX_VFS_ROOT, nullptr},
        {"/code.py", nullptr, &root_, "/code.py"},
        {"/sd", nullptr, &sd_, "/"},
        {"/sd/a/b", nullptr, &sd_, "/a/b"},
        {"/sdcard", nullptr, &root_, "/sdcard"},
        {"sd/x", nullptr, &sd_, "/x"},
        {"lib/x.py", nullptr, &root_, "lib/x.py"},
        {"x.txt", &sd_, &sd_, "x.txt"},
        {"", &sd_, &sd_, ""},
        {"/sd/x", &sd_, &sd_, "/x"},
        {"/lib", &sd_, &root_, "/lib"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        // The current mount is global interpreter state, so each case sets it before the lookup.
        KX_STATE_VM(vfs_cur) = c.cur;
        const char *rest = nullptr;
        EXPECT_EQ(kx_vfs_lookup_path(c.path, &rest), c.want);
        // The rest is compared only where a mount was found; the rows that resolve to KX_VFS_ROOT
        // give no expectation for it.
        if (c.rest != nullptr) {
            EXPECT_STREQ(rest, c.rest);
        }
    }
}

// Only "/sd" is linked, so nothing covers "/". "/s" checks that a mere beginning of a mount's path
// is no match. The callers differ in how they report it: the import check answers that nothing
// exists, while listdir raises ENODEV. Removing the bare root gives EPERM.
TEST_F(VfsLookup, paths_outside_every_mount_resolve_to_none) {
    kx_vfs_link_mount(&sd_);
    const char *rest = nullptr;
    EXPECT_EQ(kx_vfs_lookup_path("/other/x", &rest), KX_VFS_NONE);
    EXPECT_EQ(kx_vfs_lookup_path("/s", &rest), KX_VFS_NONE);
    EXPECT_EQ(kx_vfs_import_stat("/other/x"), KX_IMPORT_STAT_NO_EXIST);
    EXPECT_EQ(errno_raised(raised_by([] { common_hal_os_listdir("/other"); })), KX_ENODEV);
    EXPECT_EQ(errno_raised(raised_by([] { common_hal_os_remove("/"); })), KX_EPERM);
}

TEST_F(VfsLookup, absolute_paths_join_the_current_directory_and_resolve_parent_components) {
    // Components are resolved only when one of them is exactly "..", so "..x" does not count. Then
    // "." parts go too: "/a" with "b/../c/./d" becomes "/a/c/d". Going up past the root stays at
    // "/", and a path that ends in ".." keeps a trailing slash, as "/a/b" with ".." gives "/a/". A
    // null current directory counts as "/".
    const struct {
        const char *cwd;
        const char *path;
        const char *want;
    } cases[] = {
        {nullptr, "a", "/a"},         {"/lib", "x.py", "/lib/x.py"},   {"/lib/", "x", "/lib/x"},
        {"/lib", "/abs/y", "/abs/y"}, {"/a", "./b/./c", "/a/./b/./c"}, // no "..": passed on as it is
        {"/a", "b//c", "/a/b//c"},    {"/a", "..x/y", "/a/..x/y"},     {"/a/b", "..", "/a/"},
        {"/a/b", "../..", "/"},       {"/", "../../x", "/x"},          {"/a", "b/../c/./d", "/a/c/d"},
        {"/a", "b/../.", "/a/"},      {nullptr, "/x/../..", "/"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.cwd ? c.cwd : "null") + " + " + c.path);
        KX_STATE_VM(cwd_path) = c.cwd != nullptr ? const_cast<char *>(c.cwd) : nullptr;
        EXPECT_STREQ(common_hal_os_path_abspath(c.path), c.want);
    }
}

TEST_F(VfsLookup, heap_mounts_go_after_a_run_and_the_last_static_mount_becomes_current) {
    kx_vfs_link_mount(&root_);
    // Allocated with m_malloc so that this entry lies on the runtime's heap, unlike root_, which
    // is a member of the fixture. That difference decides which of the two survives the clean-up.
    auto *user = static_cast<kx_vfs_mount_t *>(m_malloc(sizeof(kx_vfs_mount_t)));
    *user = {"/usr", 4, small(3), nullptr};
    kx_vfs_link_mount(user);
    // Making the heap mount current checks that the clean-up also replaces this pointer, which
    // would otherwise refer to an entry no longer in the table.
    KX_STATE_VM(vfs_cur) = user;
    kx_vfs_unmount_heap_mounts();
    EXPECT_EQ(KX_STATE_VM(vfs_mount_table), &root_);
    EXPECT_EQ(root_.next, nullptr);
    EXPECT_EQ(KX_STATE_VM(vfs_cur), &root_);
}

// ---------------------------------------------------------------------------------------------
// Two FAT volumes on RAM disks, mounted at "/" and "/sd" as a program would mount them.

class Volumes : public runtime_test::Runtime {
  protected:
    // The order matters. The runtime must be up before any object is made, and the root volume
    // must be mounted before "/sd" can be created on it, because mounting requires an existing
    // directory. That directory is why "sd" comes first in later listings of "/".
    void SetUp() override {
        Runtime::SetUp();
        root_vfs_ = make_volume(root_disk_);
        mount(root_vfs_, "/");
        common_hal_os_mkdir("/sd");
        sd_vfs_ = make_volume(sd_disk_);
        mount(sd_vfs_, "/sd");
    }

    // Formats the disk through the type's mkfs attribute, then calls the type with the same disk
    // to get the volume object. If either call raises, the result stays KX_OBJ_NULL. The check is
    // EXPECT because gtest's ASSERT macros work only in functions returning void.
    kx_obj_t make_volume(RamDisk &disk) {
        kx_obj_t result = KX_OBJ_NULL;
        kx_obj_t exc = raised_by([&] {
            kx_obj_t type = KX_OBJ_FROM_PTR(&kx_fat_vfs_type);
            kx_call_function_1(kx_load_attr(type, KX_QSTR_mkfs), disk.obj());
            result = kx_call_function_1(type, disk.obj());
        });
        EXPECT_EQ(exc, KX_OBJ_NULL) << runtime_test::describe(exc);
        return result;
    }

    // A failed ASSERT here returns from this helper only; the calling test or SetUp carries on.
    void mount(kx_obj_t vfs, const char *path) {
        kx_obj_t exc = raised_by([&] { common_hal_storage_mount(vfs, path, false); });
        ASSERT_EQ(exc, KX_OBJ_NULL) << runtime_test::describe(exc);
    }

    // Gives access to the flags and the FatFs state behind a volume object. It is an unchecked
    // conversion, so it must be given only objects created from kx_fat_vfs_type.
    fs_user_mount_t *volume(kx_obj_t vfs) { return KX_OBJ_TO_PTR<fs_user_mount_t>(vfs); }

    // Lets a raise pass through to the caller, so a test that expects a failure wraps the call in
    // raised_by. The null third argument means there are no keyword arguments.
    kx_obj_t open(const char *path, const char *mode) {
        kx_obj_t args[2] = {qstr_obj(path), qstr_obj(mode)};
        return kx_vfs_open(2, args, nullptr);
    }

    // The mode decides what happens to older content: the default "wb" replaces it, "ab" extends
    // it, "r+b" overwrites from the start. The bytes go straight to the stream, so a text mode
    // such as "w" accepts them as well.
    void write_file(const char *path, const std::string &data, const char *mode = "wb") {
        kx_obj_t exc = raised_by([&] {
            kx_obj_t f = open(path, mode);
            kx_stream_write(f, data.data(), data.size(), KX_STREAM_RW_WRITE);
            kx_stream_close(f);
        });
        ASSERT_EQ(exc, KX_OBJ_NULL) << runtime_test::describe(exc);
    }

    // A method call on an object: the repr of its result, or "raised Type: message".
    std::string call(kx_obj_t obj, const char *method, std::vector<kx_obj_t> args = {}) {
        std::string result;
        // Everything with a destructor stays outside the region a raise jumps out of.
        std::vector<kx_obj_t> frame(2 + args.size());
        kx_obj_t exc = raised_by([&] {
            // The method lookup fills the first two slots of the frame, and the arguments follow
            // from slot 2. The call expects this layout, hence the size of 2 plus the number of
            // arguments.
            kx_load_method(obj, qstr_from_str(method), frame.data());
            std::copy(args.begin(), args.end(), frame.begin() + 2);
            result = repr(kx_call_method_n_kw(args.size(), 0, frame.data()));
        });
        return exc == KX_OBJ_NULL ? result : "raised " + runtime_test::describe(exc);
    }

    // Reads to the end by passing the file alone, with no size. The length comes from the bytes
    // object, so embedded zero bytes survive. A failure comes back as "raised ..." text, which
    // makes a failed comparison show the exception.
    std::string read_file(const char *path) {
        std::string result;
        kx_obj_t exc = raised_by([&] {
            kx_obj_t f = open(path, "rb");
            kx_obj_t args[1] = {f};
            kx_obj_t data = kx_call_function_n_kw(KX_OBJ_FROM_PTR(&kx_stream_read_obj), 1, 0, args);
            size_t len = 0;
            const uint8_t *bytes = kx_obj_str_get_data(data, &len);
            result.assign(reinterpret_cast<const char *>(bytes), len);
            kx_stream_close(f);
        });
        return exc == KX_OBJ_NULL ? result : "raised " + runtime_test::describe(exc);
    }

    std::string listdir(const char *path) {
        std::string result;
        kx_obj_t exc = raised_by([&] { result = repr(common_hal_os_listdir(path)); });
        return exc == KX_OBJ_NULL ? result : "raised " + runtime_test::describe(exc);
    }

    // 256 blocks make 131072 bytes per disk. As members, the disks outlive the test body and
    // TearDown, so files a test leaves open still have their device.
    RamDisk root_disk_{256};
    RamDisk sd_disk_{256};
    kx_obj_t root_vfs_ = KX_OBJ_NULL;
    kx_obj_t sd_vfs_ = KX_OBJ_NULL;
};

// The names appear in the order they were created, with "sd" dating from SetUp. A trailing slash
// on the path makes no difference, and a missing directory raises instead of giving an empty list.
TEST_F(Volumes, listing_shows_the_volume_under_each_path) {
    write_file("/a.txt", "a");
    write_file("/sd/b.txt", "b");
    EXPECT_EQ(listdir("/"), "['sd', 'a.txt']");
    EXPECT_EQ(listdir("/sd"), "['b.txt']");
    EXPECT_EQ(listdir("/sd/"), "['b.txt']");
    EXPECT_EQ(listdir("/missing"), "raised OSError: [Errno 2] No such file/directory");
}

TEST_F(Volumes, the_root_and_mount_points_cannot_be_made_again) {
    for (const char *path : {"/", "/sd", "/sd/"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(errno_raised(raised_by([&] { common_hal_os_mkdir(path); })), KX_EEXIST);
    }
    // A trailing slash is accepted when the directory is new, so the refusals above come from the
    // directories already existing and not from the form of the path.
    EXPECT_EQ(errno_raised(raised_by([] { common_hal_os_mkdir("/sd/new/"); })), 0);
    EXPECT_EQ(listdir("/sd"), "['new']");
}

TEST_F(Volumes, the_root_and_a_volume_root_stat_as_directories) {
    std::string root;
    std::string sd;
    ASSERT_EQ(raised_by([&] {
                  root = repr(common_hal_os_stat("/"));
                  sd = repr(common_hal_os_stat("/sd"));
              }),
              KX_OBJ_NULL);
    EXPECT_EQ(root, "(16384, 0, 0, 0, 0, 0, 0, 0, 0, 0)");
    // Both paths have the directory mode 16384 (0x4000), but "/" has all-zero times while a
    // mounted volume's root reports 946684800, which is 2000-01-01 00:00 UTC.
    EXPECT_EQ(sd, "(16384, 0, 0, 0, 0, 0, 0, 946684800, 946684800, 946684800)");
}

// Covers three outcomes: another volume as the target gives EPERM, an existing file is replaced,
// and an existing directory gives EISDIR. The source must still be readable after a refusal, which
// the final read checks.
TEST_F(Volumes, rename_stays_within_a_volume_and_replaces_a_file_but_not_a_directory) {
    write_file("/a.txt", "new");
    write_file("/b.txt", "old");
    EXPECT_EQ(errno_raised(raised_by([] { common_hal_os_rename("/a.txt", "/sd/a.txt"); })), KX_EPERM);
    EXPECT_EQ(errno_raised(raised_by([] { common_hal_os_rename("/a.txt", "/b.txt"); })), 0);
    EXPECT_EQ(read_file("/b.txt"), "new");
    EXPECT_EQ(listdir("/"), "['sd', 'b.txt']");
    common_hal_os_mkdir("/dir");
    EXPECT_EQ(errno_raised(raised_by([] { common_hal_os_rename("/b.txt", "/dir"); })), KX_EISDIR);
    EXPECT_EQ(read_file("/b.txt"), "new");
}

TEST_F(Volumes, remove_and_rmdir_each_refuse_the_other_kind) {
    write_file("/f", "x");
    common_hal_os_mkdir("/d");
    EXPECT_EQ(errno_raised(raised_by([] { common_hal_os_remove("/d"); })), KX_EISDIR);
    // 20 is ENOTDIR, the counterpart of the EISDIR that remove gives for a directory.
    EXPECT_EQ(errno_raised(raised_by([] { common_hal_os_rmdir("/f"); })), 20);
    EXPECT_EQ(errno_raised(raised_by([] { common_hal_os_rmdir("/d/"); })), 0);
    EXPECT_EQ(errno_raised(raised_by([] { common_hal_os_remove("/f"); })), 0);
    EXPECT_EQ(listdir("/"), "['sd']");
}

// The current directory keeps the trailing slash it was given, and going up from "/sd/sub/" leaves
// "/sd/". The last read starts at "/" and still reaches the second volume, so relative names also
// cross mount points.
TEST_F(Volumes, relative_names_resolve_in_the_directory_changed_into) {
    common_hal_os_mkdir("/sd/sub");
    ASSERT_EQ(raised_by([] { common_hal_os_chdir("/sd/sub/"); }), KX_OBJ_NULL);
    EXPECT_EQ(text(common_hal_os_getcwd()), "/sd/sub/");
    write_file("f.txt", "here");
    EXPECT_EQ(read_file("/sd/sub/f.txt"), "here");
    EXPECT_EQ(listdir(""), "['f.txt']");
    ASSERT_EQ(raised_by([] { common_hal_os_chdir(".."); }), KX_OBJ_NULL);
    EXPECT_EQ(text(common_hal_os_getcwd()), "/sd/");
    EXPECT_EQ(listdir("sub"), "['f.txt']");
    ASSERT_EQ(raised_by([] { common_hal_os_chdir("/"); }), KX_OBJ_NULL);
    EXPECT_EQ(read_file("sd/sub/f.txt"), "here");
}

TEST_F(Volumes, changing_into_a_missing_directory_changes_nothing) {
    ASSERT_EQ(raised_by([] { common_hal_os_chdir("/sd"); }), KX_OBJ_NULL);
    EXPECT_EQ(errno_raised(raised_by([] { common_hal_os_chdir("/sd/nowhere"); })), KX_ENOENT);
    // Both halves of the state must survive the refused change: the path text, checked here, and
    // the place where relative names resolve, checked by writing a file without a directory.
    EXPECT_EQ(text(common_hal_os_getcwd()), "/sd");
    write_file("still_sd.txt", "x");
    EXPECT_EQ(listdir("/sd"), "['still_sd.txt']");
}

// The extra volume is refused at every path tried: a missing directory, a directory inside another
// mount, and two paths already in use. It therefore never enters the mount table, and its disk can
// be a local variable.
TEST_F(Volumes, mount_points_must_be_directories_outside_other_mounts) {
    RamDisk extra(128);
    kx_obj_t vfs = make_volume(extra);
    kx_obj_t missing = raised_by([&] { common_hal_storage_mount(vfs, "/nodir", false); });
    EXPECT_EQ(runtime_test::describe(missing), "RuntimeError: Mount point directory missing");
    common_hal_os_mkdir("/sd/inner");
    EXPECT_EQ(errno_raised(raised_by([&] { common_hal_storage_mount(vfs, "/sd/inner", false); })), KX_EPERM);
    EXPECT_EQ(errno_raised(raised_by([&] { common_hal_storage_mount(vfs, "/sd", false); })), KX_EPERM);
    EXPECT_EQ(errno_raised(raised_by([&] { common_hal_storage_mount(vfs, "/", false); })), KX_EPERM);
    EXPECT_EQ(listdir("/sd"), "['inner']");
    // Looking at the mount point while the heap is full is a MemoryError, not a missing directory.
    m_malloc_set_fault(1);
    kx_obj_t no_room = raised_by([&] { common_hal_storage_mount(vfs, "/sd/inner", false); });
    // The fault is switched off before anything else runs, since describing the exception may need
    // memory itself. raised_by has caught the raise by then, so this line is reached either way.
    m_malloc_set_fault(0);
    // rfind with position 0 can match only at the start, so this is a test for the prefix.
    EXPECT_EQ(runtime_test::describe(no_room).rfind("MemoryError", 0), 0u) << runtime_test::describe(no_room);
}

// After the unmount, "/sd" is an ordinary empty directory of the root volume again. Unmounting a
// second time gives EINVAL by path and by object alike. The same volume object can be mounted
// again afterwards, and getmount fails once it has gone for good.
TEST_F(Volumes, unmounting_by_path_or_object_uncovers_what_was_below) {
    write_file("/sd/on_sd.txt", "x");
    EXPECT_EQ(errno_raised(raised_by([] { common_hal_storage_umount_path("/sd"); })), 0);
    EXPECT_EQ(listdir("/sd"), "[]") << "the root volume's own empty directory";
    EXPECT_EQ(errno_raised(raised_by([] { common_hal_storage_umount_path("/sd"); })), KX_EINVAL);
    EXPECT_EQ(errno_raised(raised_by([&] { common_hal_storage_umount_object(sd_vfs_); })), KX_EINVAL);
    mount(sd_vfs_, "/sd");
    EXPECT_EQ(errno_raised(raised_by([&] { common_hal_storage_umount_object(sd_vfs_); })), 0);
    EXPECT_EQ(errno_raised(raised_by([] { common_hal_storage_getmount("/sd"); })), KX_EINVAL);
}

TEST_F(Volumes, remount_hands_a_volume_between_python_and_the_usb_host) {
    // With true and false, Python loses write access but can still read. With true and true it can
    // write again, and with false and false the volume reports readonly as False. A path that is
    // no mount point, such as "/lib", gives EINVAL.
    ASSERT_EQ(raised_by([] { common_hal_storage_remount("/sd", true, false); }), KX_OBJ_NULL);
    // Opened through the volume object, so "/x" is relative to that volume and the refusal comes
    // from the volume itself, without the mount table.
    EXPECT_EQ(call(sd_vfs_, "open", {qstr_obj("/x"), qstr_obj("w")}),
              "raised OSError: [Errno 30] Read-only filesystem");
    EXPECT_EQ(errno_raised(raised_by([] { common_hal_os_mkdir("/sd/d"); })), KX_EROFS);
    EXPECT_EQ(repr(kx_load_attr(sd_vfs_, KX_QSTR_readonly)), "True");
    EXPECT_EQ(listdir("/sd"), "[]") << "reading stays possible";

    ASSERT_EQ(raised_by([] { common_hal_storage_remount("/sd", true, true); }), KX_OBJ_NULL);
    EXPECT_EQ(errno_raised(raised_by([] { common_hal_os_mkdir("/sd/both"); })), 0);
    ASSERT_EQ(raised_by([] { common_hal_storage_remount("/sd", false, false); }), KX_OBJ_NULL);
    EXPECT_EQ(repr(kx_load_attr(sd_vfs_, KX_QSTR_readonly)), "False");
    write_file("/sd/mine.txt", "python");
    EXPECT_EQ(errno_raised(raised_by([] { common_hal_storage_remount("/lib", false, false); })), KX_EINVAL);
}

TEST_F(Volumes, the_usb_lock_is_taken_once_and_released_by_remount) {
    fs_user_mount_t *sd = volume(sd_vfs_);
    // The lock does not wait: a second attempt simply returns false. Remount goes ahead while the
    // lock is held and clears it, which the third attempt shows.
    EXPECT_TRUE(blockdev_lock(sd));
    EXPECT_FALSE(blockdev_lock(sd));
    common_hal_storage_remount("/sd", true, false);
    EXPECT_TRUE(blockdev_lock(sd));
}

TEST_F(Volumes, writability_follows_the_flags_for_python_and_the_host) {
    fs_user_mount_t *sd = volume(sd_vfs_);
    // The rows follow one rule. Both sides may write if protection is ignored or concurrent
    // protection is off. Otherwise exactly one side may: the host when usb_writable is set, Python
    // when it is not. So false, true, true gives the host alone, and false, true, false gives
    // Python alone.
    const struct {
        bool ignore, concurrent, usb_writable, python, usb;
    } cases[] = {
        {false, false, false, true, true}, {false, false, true, true, true}, {false, true, true, false, true},
        {false, true, false, true, false}, {true, true, true, true, true},   {true, true, false, true, true},
    };
    for (const auto &c : cases) {
        // All three flags are set on every pass, so no case inherits a flag from the one before.
        filesystem_set_ignore_write_protection(sd, c.ignore);
        filesystem_set_concurrent_write_protection(sd, c.concurrent);
        filesystem_set_writable_by_usb(sd, c.usb_writable);
        EXPECT_EQ(filesystem_is_writable_by_python(sd), c.python);
        EXPECT_EQ(filesystem_is_writable_by_usb(sd), c.usb);
        // The driver itself refuses Python's writes exactly when the rules do.
        FIL file;
        // Calls FatFs directly, below the Python open. FA_CREATE_ALWAYS lets the probe succeed
        // even though an earlier pass has already made the file.
        FRESULT res = f_open(&sd->fatfs, &file, "/probe", FA_WRITE | FA_CREATE_ALWAYS);
        EXPECT_EQ(res == FR_OK, c.python);
        if (res == FR_OK) {
            // The FIL lives on the stack of this pass, so it must be closed before the pass ends.
            f_close(&file);
        }
    }
}

TEST_F(Volumes, sync_reaches_every_volume_device) {
    // Formatting and creating "/sd" in SetUp may already have caused syncs, so both counts restart
    // from zero.
    root_disk_.syncs = sd_disk_.syncs = 0;
    common_hal_os_sync();
    EXPECT_EQ(root_disk_.syncs, 1);
    EXPECT_EQ(sd_disk_.syncs, 1);
}

TEST_F(Volumes, statvfs_counts_clusters_and_what_is_free) {
    std::string before;
    std::string after;
    ASSERT_EQ(raised_by([&] { before = repr(common_hal_os_statvfs("/sd")); }), KX_OBJ_NULL);
    // 10240 bytes fill 20 clusters of 512 bytes, enough to change the free count and so the
    // printed tuple.
    write_file("/sd/big", std::string(10 * 1024, 'x'));
    ASSERT_EQ(raised_by([&] { after = repr(common_hal_os_statvfs("/sd")); }), KX_OBJ_NULL);
    // 256 blocks of FAT12 with 512-byte clusters.
    EXPECT_EQ(before.substr(0, 10), "(512, 512,");
    EXPECT_NE(before, after);
    // The suffix is 16 characters long: four zero fields, then the longest file name, 255.
    EXPECT_EQ(after.substr(after.size() - 16), "0, 0, 0, 0, 255)");
}

TEST_F(Volumes, utime_sets_the_modification_time_from_a_tuple) {
    write_file("/t.txt", "x");
    // 2024-02-29 13:45:30 UTC; FAT keeps even seconds.
    kx_obj_t times = kx_obj_new_tuple(2, std::vector<kx_obj_t>{kx_obj_new_int(1709214330), small(0)}.data());
    ASSERT_EQ(raised_by([&] { common_hal_os_utime("/t.txt", times); }), KX_OBJ_NULL);
    std::string stat;
    ASSERT_EQ(raised_by([&] { stat = repr(common_hal_os_stat("/t.txt")); }), KX_OBJ_NULL);
    EXPECT_EQ(stat, "(32768, 0, 0, 0, 0, 0, 1, 1709214330, 1709214330, 1709214330)");
    // Two elements are not enough: the argument must be a tuple, and a list of the same length is
    // a TypeError.
    kx_obj_t list = kx_obj_new_list(2, std::vector<kx_obj_t>{small(0), small(0)}.data());
    kx_obj_t exc = raised_by([&] { common_hal_os_utime("/t.txt", list); });
    EXPECT_TRUE(kx_obj_exception_match(exc, &kx_type_TypeError));
    // FAT dates begin in 1980, so the time 0 is stored as 315532800, which is 1980-01-01 00:00
    // UTC.
    kx_obj_t old = kx_obj_new_tuple(2, std::vector<kx_obj_t>{small(0), small(0)}.data());
    ASSERT_EQ(raised_by([&] { common_hal_os_utime("/t.txt", old); }), KX_OBJ_NULL);
    ASSERT_EQ(raised_by([&] { stat = repr(common_hal_os_stat("/t.txt")); }), KX_OBJ_NULL);
    EXPECT_EQ(stat, "(32768, 0, 0, 0, 0, 0, 1, 315532800, 315532800, 315532800)") << "clamped to 1980";
}

TEST_F(Volumes, the_label_is_read_and_written_through_the_property) {
    kx_obj_t exc = raised_by([&] { kx_store_attr(sd_vfs_, KX_QSTR_label, qstr_obj("CARD")); });
    ASSERT_EQ(exc, KX_OBJ_NULL) << runtime_test::describe(exc);
    EXPECT_EQ(repr(kx_load_attr(sd_vfs_, KX_QSTR_label)), "'CARD'");
    // These two flags leave the volume writable by the host alone, so Python's change of the label
    // must fail like any other write.
    filesystem_set_concurrent_write_protection(volume(sd_vfs_), true);
    filesystem_set_writable_by_usb(volume(sd_vfs_), true);
    exc = raised_by([&] { kx_store_attr(sd_vfs_, KX_QSTR_label, qstr_obj("NOPE")); });
    EXPECT_EQ(errno_raised(exc), KX_EROFS);
}

// ---------------------------------------------------------------------------------------------
// Files.

TEST_F(Volumes, modes_outside_the_grammar_raise_value_error) {
    // A mode needs exactly one of r, w, a and x, at most one of b and t, and at most one plus. "+"
    // and "bt" lack the first kind, "rw" and "wx" have two of it, "ab+t" has both b and t, "r++"
    // repeats the plus, and "rq" has an unknown letter.
    for (const char *mode : {"", "rw", "rr", "bt", "r++", "rq", "wx", "ab+t", "bb", "+"}) {
        SCOPED_TRACE(mode);
        EXPECT_EQ(call(root_vfs_, "open", {qstr_obj("/m"), qstr_obj(mode)}),
                  "raised ValueError: Invalid mode");
    }
    // The letters may come in any order, as "+w" and "br" show. Only b selects FileIO; without it,
    // or with t, the file is a text file.
    const struct {
        const char *mode;
        const char *type;
    } valid[] = {{"w", "TextIOWrapper"},  {"wb", "FileIO"}, {"w+", "TextIOWrapper"}, {"+w", "TextIOWrapper"},
                 {"xt", "TextIOWrapper"}, {"ab", "FileIO"}, {"r+b", "FileIO"},       {"r", "TextIOWrapper"},
                 {"rt", "TextIOWrapper"}, {"br", "FileIO"}};
    int n = 0;
    for (const auto &v : valid) {
        SCOPED_TRACE(v.mode);
        // Each mode gets a new name, since "xt" would fail on a file left by an earlier mode.
        // Modes with r need the opposite, an existing file, so one is written for them first.
        std::string name = "/m" + std::to_string(n++);
        if (std::strchr(v.mode, 'r') != nullptr) {
            write_file(name.c_str(), "");
        }
        std::string opened = call(root_vfs_, "open", {qstr_obj(name.c_str()), qstr_obj(v.mode)});
        // The repr continues with an address that differs between runs, so only the part before
        // the first space is compared.
        EXPECT_EQ(opened.substr(0, opened.find(' ')), std::string("<io.") + v.type);
    }
}

TEST_F(Volumes, each_mode_creates_truncates_or_appends_as_it_says) {
    write_file("/f", "abc");
    write_file("/f", "de", "ab");
    EXPECT_EQ(read_file("/f"), "abcde");
    // "r+b" starts at offset 0 without truncating, so "xy" replaces "ab" and "cde" stays. The "w"
    // that follows cuts the file to its single new byte.
    write_file("/f", "xy", "r+b");
    EXPECT_EQ(read_file("/f"), "xycde");
    write_file("/f", "w", "w");
    EXPECT_EQ(read_file("/f"), "w");
    EXPECT_EQ(errno_raised(raised_by([&] { open("/f", "x"); })), KX_EEXIST);
    kx_obj_t missing = raised_by([&] { open("/missing.txt", "r"); });
    // The exception from open carries the path as a second argument after the errno, which repr
    // makes visible.
    EXPECT_EQ(repr(missing), "OSError(2, '/missing.txt')");
    EXPECT_EQ(errno_raised(raised_by([&] { open("/missing.txt", "r+"); })), KX_ENOENT);
}

TEST_F(Volumes, text_files_read_characters_and_binary_files_bytes) {
    // The characters take 1, 2, 3 and 4 bytes, followed by "z" and a newline. Reading three
    // characters consumes 6 bytes and one more consumes 4, so tell, which counts bytes, gives 10.
    // The same read(3) on the binary file stops after the 2-byte character.
    write_file("/u.txt", "a\xc3\xa9\xe2\x82\xac\xf0\x9d\x84\x9ez\n");
    kx_obj_t text_file = open("/u.txt", "r");
    EXPECT_EQ(call(text_file, "read", {small(3)}), "'a\xc3\xa9\xe2\x82\xac'");
    EXPECT_EQ(call(text_file, "read", {small(1)}), "'\xf0\x9d\x84\x9e'");
    EXPECT_EQ(call(text_file, "tell"), "10");
    EXPECT_EQ(call(text_file, "readline"), "'z\\n'");
    EXPECT_EQ(call(text_file, "readline"), "''");
    kx_obj_t binary = open("/u.txt", "rb");
    EXPECT_EQ(call(binary, "read", {small(3)}), "b'a\\xc3\\xa9'");
    EXPECT_EQ(call(binary, "readlines"), "[b'\\xe2\\x82\\xac\\xf0\\x9d\\x84\\x9ez\\n']");
    EXPECT_EQ(repr(binary).substr(0, 12), "<io.FileIO 0");
    EXPECT_EQ(repr(text_file).substr(0, 20), "<io.TextIOWrapper 0x");
}

TEST_F(Volumes, seeking_before_the_start_is_refused_and_past_the_end_leaves_a_gap) {
    write_file("/s", "abcdef");
    kx_obj_t f = open("/s", "r+b");
    EXPECT_EQ(call(f, "seek", {small(-1)}), "raised OSError: [Errno 22] Invalid argument");
    EXPECT_EQ(call(f, "seek", {small(2)}), "2");
    // Relative to the position 2 this would be -8. The seek from the end that follows gives 6 - 2
    // = 4, so the read returns the last two bytes.
    EXPECT_EQ(call(f, "seek", {small(-10), small(1)}), "raised OSError: [Errno 22] Invalid argument");
    EXPECT_EQ(call(f, "tell"), "2") << "a refused seek leaves the position";
    EXPECT_EQ(call(f, "seek", {small(-2), small(2)}), "4");
    EXPECT_EQ(call(f, "read"), "b'ef'");
    // Only 0, 1 and 2 are valid starting points for a seek.
    EXPECT_EQ(call(f, "seek", {small(3), small(3)}), "raised OSError: [Errno 22] Invalid argument");
    EXPECT_EQ(call(f, "seek", {small(9)}), "9");
    EXPECT_EQ(call(f, "write", {kx_obj_new_bytes(reinterpret_cast<const uint8_t *>("z"), 1)}), "1");
    EXPECT_EQ(call(f, "close"), "None");
    // The write at offset 9 of a 6-byte file leaves offsets 6 to 8 as zeros, 10 bytes in all. The
    // explicit length is needed because a plain C string would end at the first zero.
    EXPECT_EQ(read_file("/s"), std::string("abcdef\0\0\0z", 10));
}

TEST_F(Volumes, seeks_in_a_fragmented_file_read_the_right_bytes) {
    // Two files growing in turns share the clusters, so each is a chain of many runs.
    kx_obj_t a = KX_OBJ_NULL;
    kx_obj_t b = KX_OBJ_NULL;
    ASSERT_EQ(raised_by([&] {
                  a = open("/sd/a", "wb");
                  b = open("/sd/b", "wb");
                  for (int i = 0; i < 40; ++i) {
                      // One chunk is exactly one 512-byte cluster, so the files claim clusters
                      // alternately. The letter identifies the block, repeating every 26.
                      std::string chunk(512, static_cast<char>('A' + i % 26));
                      kx_stream_write(a, chunk.data(), chunk.size(), KX_STREAM_RW_WRITE);
                      kx_stream_write(b, chunk.data(), chunk.size(), KX_STREAM_RW_WRITE);
                      call(a, "flush");
                      call(b, "flush");
                  }
                  kx_stream_close(a);
                  kx_stream_close(b);
              }),
              KX_OBJ_NULL);
    kx_obj_t f = open("/sd/a", "rb");
    // The order jumps forwards and backwards through the chain. Block 27 means offset 27 * 512 +
    // 100 = 13924, inside a block and not on its edge, and the expected letter is 'A' + 27 % 26,
    // which is "B".
    for (int block : {39, 0, 27, 13, 38, 1}) {
        SCOPED_TRACE(block);
        call(f, "seek", {small(block * 512 + 100)});
        std::string want = std::string("b'") + static_cast<char>('A' + block % 26) + "'";
        EXPECT_EQ(call(f, "read", {small(1)}), want);
    }
}

TEST_F(Volumes, a_full_volume_reports_no_space) {
    RamDisk tiny(128);
    kx_obj_t vfs = make_volume(tiny);
    common_hal_os_mkdir("/tiny");
    mount(vfs, "/tiny");
    kx_obj_t f = open("/tiny/big", "wb");
    std::string chunk(4096, 'x');
    kx_obj_t exc = raised_by([&] {
        // 20 chunks of 4096 bytes are 81920, more than the whole disk of 128 * 512 = 65536 bytes,
        // so a write must fail before the loop ends.
        for (int i = 0; i < 20; ++i) {
            kx_stream_write(f, chunk.data(), chunk.size(), KX_STREAM_RW_WRITE);
        }
    });
    EXPECT_EQ(errno_raised(exc), KX_ENOSPC);
    // Closed while the disk still exists (a file left open would be closed by its finaliser
    // at the end of the run, after this function's disk is gone).
    raised_by([&] { kx_stream_close(f); });
}

// Closing is repeatable, and the finaliser method may run after an explicit close. Reading needs
// an open file and gives EINVAL.
TEST_F(Volumes, a_closed_file_closes_again_quietly_and_refuses_reading) {
    write_file("/c", "data");
    kx_obj_t f = open("/c", "rb");
    EXPECT_EQ(call(f, "close"), "None");
    EXPECT_EQ(call(f, "close"), "None");
    EXPECT_EQ(call(f, "__del__"), "None");
    EXPECT_EQ(call(f, "read"), "raised OSError: [Errno 22] Invalid argument");
}

TEST_F(Volumes, files_opened_for_reading_cannot_be_written) {
    write_file("/r", "data");
    kx_obj_t f = open("/r", "rb");
    kx_obj_t data = kx_obj_new_bytes(reinterpret_cast<const uint8_t *>("x"), 1);
    EXPECT_EQ(call(f, "write", {data}), "raised OSError: [Errno 13] Permission denied");
}

TEST_F(Volumes, listing_with_bytes_gives_bytes_names_and_sizes) {
    write_file("/sd/n.bin", std::string(700, 'n'));
    common_hal_os_mkdir("/sd/dir");
    // The type of the path selects the type of the names, so a bytes path yields bytes names. The
    // path is "/" because the call goes straight to the mounted volume, whose own root is meant.
    kx_obj_t path = kx_obj_new_bytes(reinterpret_cast<const uint8_t *>("/"), 1);
    std::string entries;
    ASSERT_EQ(raised_by([&] {
                  kx_obj_t it = kx_getiter(
                      kx_vfs_proxy_call(kx_vfs_mount_at("/sd"), KX_QSTR_ilistdir, 1, &path), nullptr);
                  for (kx_obj_t e; (e = kx_iternext(it)) != KX_OBJ_STOP_ITERATION;) {
                      entries += repr(e) + " ";
                  }
              }),
              KX_OBJ_NULL);
    // Each entry holds the name, the mode (32768 for a file, 16384 for a directory), a zero, and
    // the size, which is 0 for the directory.
    EXPECT_EQ(entries, "(b'n.bin', 32768, 0, 700) (b'dir', 16384, 0, 0) ");
}

// ---------------------------------------------------------------------------------------------
// The file reader.

TEST_F(Volumes, the_file_reader_hands_out_every_byte_in_order) {
    // Size 0 must give the end on the very first call. The other sizes include the values on both
    // sides of 25 as well as its double.
    for (size_t size : {0, 1, 24, 25, 26, 50, 1000}) {
        SCOPED_TRACE(size);
        std::string data;
        for (size_t i = 0; i < size; ++i) {
            // The pattern repeats every 23 bytes, so losing or repeating a stretch of 25 would
            // shift the letters by two and show up in the comparison.
            data += static_cast<char>('a' + i % 23);
        }
        write_file("/src.py", data);
        std::string got;
        kx_obj_t exc = raised_by([&] {
            kx_reader_t reader;
            kx_reader_new_file(&reader, qstr_from_str("/src.py"));
            // The value stays a kx_uint_t until it has been compared with KX_READER_END, and only
            // then is it narrowed to a character.
            for (kx_uint_t c; (c = reader.readbyte(reader.data)) != KX_READER_END;) {
                got += static_cast<char>(c);
            }
            EXPECT_EQ(reader.readbyte(reader.data), KX_READER_END) << "the end stays the end";
            reader.close(reader.data);
        });
        EXPECT_EQ(exc, KX_OBJ_NULL) << runtime_test::describe(exc);
        EXPECT_EQ(got, data);
    }
}

TEST_F(Volumes, a_read_error_inside_a_source_file_raises_instead_of_ending_it_early) {
    write_file("/sd/long.py", std::string(3000, '#'));
    size_t got = 0;
    kx_obj_t exc = raised_by([&] {
        kx_reader_t reader;
        kx_reader_new_file(&reader, qstr_from_str("/sd/long.py"));
        // Armed after the reader is open, so that opening the file cannot be what fails. The
        // device serves one more read and then returns EIO, well before all 3000 bytes, which span
        // six blocks, have been delivered.
        sd_disk_.reads_before_failure = 1;
        while (reader.readbyte(reader.data) != KX_READER_END) {
            ++got;
        }
    });
    // The raise leaves the lambda early, so the fault is cleared out here, where the line runs in
    // either case.
    sd_disk_.reads_before_failure = -1;
    EXPECT_EQ(errno_raised(exc), KX_EIO);
    EXPECT_LT(got, 3000u);
}

TEST_F(Volumes, a_missing_source_file_raises_os_error) {
    // Creating the lexer already opens the file, so the error appears here, before any token is
    // read.
    kx_obj_t exc = raised_by([] { kx_lexer_new_from_file(qstr_from_str("/nothing.py")); });
    EXPECT_EQ(errno_raised(exc), KX_ENOENT);
}

} // namespace
