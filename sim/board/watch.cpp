// --watch FOLDER: a folder of the computer kept on the board's drive, as a computer saving
// files onto the board would. Once the drive is on USB the folder's files are copied onto it
// (only those whose bytes differ, so a reset of the board doesn't make it reload), and then
// the folder is looked at four times a second of wall time: when it has changed and stayed the
// same for one look, the new and changed files are copied, and the files and folders deleted
// from it are deleted from the drive, all in one go with one synchronise, which is what makes
// the board reload. Hidden files and editors' backup and swap files are left out.
#include "board/board.h"
#include "zephyr/sim_kernel.h"

#include <dirent.h>
#include <sys/stat.h>
#include <zephyr/sys/printk.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <thread>

namespace sim::watch {
namespace {

constexpr auto kLookEvery = std::chrono::milliseconds(250);
constexpr off_t kLargestFile = 1024 * 1024;
constexpr int kDeepest = 8;

struct Seen {
    int64_t mtime_ns = 0;
    off_t size = 0;
    bool operator==(const Seen &) const = default;
};
// Files by their path on the drive ("/code.py"); folders end in '/' ("/lib/").
using Snapshot = std::map<std::string, Seen>;

bool ends_with(const std::string &s, const char *end) {
    std::string e = end;
    return s.size() >= e.size() && s.compare(s.size() - e.size(), e.size(), e) == 0;
}

bool left_out(const std::string &name) {
    return name.empty() || name[0] == '.' || name.back() == '~' || ends_with(name, ".swp") ||
           ends_with(name, ".swx") || (name.size() > 1 && name.front() == '#' && name.back() == '#');
}

void scan(const std::string &root, const std::string &rel, int depth, Snapshot &out) {
    DIR *d = ::opendir((root + rel).c_str());
    if (d == nullptr) {
        return;
    }
    while (dirent *e = ::readdir(d)) {
        std::string name = e->d_name;
        if (left_out(name)) {
            continue;
        }
        std::string path = rel + "/" + name;
        struct stat st;
        if (::stat((root + path).c_str(), &st) != 0) {
            continue;
        }
        if (S_ISDIR(st.st_mode) && depth < kDeepest) {
            out[path + "/"] = Seen{};
            scan(root, path, depth + 1, out);
        } else if (S_ISREG(st.st_mode)) {
            out[path] =
                Seen{static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec, st.st_size};
        }
    }
    ::closedir(d);
}

Snapshot look(const std::string &root) {
    Snapshot s;
    scan(root, "", 0, s);
    return s;
}

void complain(const std::string &what) {
    printk("watch: %s\n", what.c_str());
    std::fprintf(stderr, "\r\ntarnwell: --watch: %s\r\n", what.c_str());
    std::fflush(stderr);
}

// The changes that turn `before` into `now` on the drive (everything in `now` at the start).
std::vector<usb_host::DriveChange> changes_between(const std::string &root, const Snapshot &before,
                                                   const Snapshot &now) {
    using Kind = usb_host::DriveChange::Kind;
    std::vector<usb_host::DriveChange> changes;
    for (const auto &[path, seen] : now) {
        if (path.back() == '/') {
            continue; // folders are made for the files in them
        }
        auto was = before.find(path);
        if (was != before.end() && was->second == seen) {
            continue;
        }
        if (seen.size > kLargestFile) {
            complain(path.substr(1) + " is left out: larger than 1 MB");
            continue;
        }
        // A file that can't be opened (gone since the look, or unreadable) is not copied as an
        // empty one.
        std::ifstream in(root + path, std::ios::binary);
        if (!in) {
            complain("can't read " + path.substr(1));
            continue;
        }
        std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        changes.push_back({Kind::file, path, std::move(data)});
    }
    // Deleted files, then deleted folders, the deepest first (the map sorts a folder before
    // what is in it, so walking it backwards meets the contents first).
    for (auto it = before.rbegin(); it != before.rend(); ++it) {
        if (now.count(it->first) == 0) {
            const std::string &path = it->first;
            bool folder = path.back() == '/';
            changes.push_back({folder ? Kind::remove_folder : Kind::remove_file,
                               folder ? path.substr(0, path.size() - 1) : path, ""});
        }
    }
    return changes;
}

void sync(const std::string &root, const Snapshot &before, const Snapshot &now) {
    auto changes = changes_between(root, before, now);
    if (changes.empty()) {
        return;
    }
    std::vector<std::string> made;
    std::string problem = usb_host::change_drive(changes, true, Kernel::get().peek_ns(), &made);
    for (const std::string &path : made) {
        printk("watch: %s\n", path.c_str());
    }
    if (!problem.empty()) {
        complain(problem);
    }
}

void watch_folder(std::string root) {
    if (!usb_msc::wait_attached()) {
        complain("the board's drive is not on USB");
        return;
    }
    Snapshot synced = look(root);
    sync(root, Snapshot{}, synced);
    for (;;) {
        std::this_thread::sleep_for(kLookEvery);
        Snapshot now = look(root);
        if (now == synced) {
            continue;
        }
        // A save is often several steps (a temporary file, a rename): wait until it settles.
        for (Snapshot again; (std::this_thread::sleep_for(kLookEvery), again = look(root)) != now;) {
            now = std::move(again);
        }
        sync(root, synced, now);
        synced = std::move(now);
    }
}

} // namespace

void start(const std::string &folder) {
    std::string root = folder;
    while (root.size() > 1 && root.back() == '/') {
        root.pop_back();
    }
    std::thread(watch_folder, root).detach();
}

} // namespace sim::watch
