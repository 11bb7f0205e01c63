// The internal drive: the flash page cache, the synthetic boot record, the volume created at
// start-up (judged by fsck.fat) and what survives a power cut.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <zephyr/storage/flash_map.h>

#include "board/board.h"
#include "supervisor/shared/filesystem.h"
#include "supervisor/shared/flash.h"

namespace {

constexpr uint32_t kBlock = 512;
constexpr uint32_t kBlocksPerPage = 8;
constexpr uint32_t kBlockCount = 5104;

std::vector<uint8_t> pattern(uint8_t seed) {
    std::vector<uint8_t> data(kBlock);
    for (uint32_t i = 0; i < kBlock; ++i) {
        data[i] = static_cast<uint8_t>(seed + i * 7);
    }
    return data;
}

const flash_area *tarnkit_area() {
    const flash_area *fa = nullptr;
    flash_area_open(2, &fa);
    return fa;
}

// A flash block as it is on the chip, bypassing the cache.
std::vector<uint8_t> raw_block(uint32_t block) {
    std::vector<uint8_t> data(kBlock);
    EXPECT_EQ(flash_area_read(tarnkit_area(), block * kBlock, data.data(), kBlock), 0);
    return data;
}

std::vector<uint8_t> cached_block(uint32_t block) {
    std::vector<uint8_t> data(kBlock);
    EXPECT_EQ(supervisor_flash_read_blocks(data.data(), block, 1), 0u);
    return data;
}

class InternalFlash : public ::testing::Test {
  protected:
    void SetUp() override {
        supervisor_flash_release_cache(); // nothing of an earlier test may reach this chip
        char name[] = "/tmp/tarnwell-drive-XXXXXX";
        int fd = mkstemp(name);
        close(fd);
        std::remove(name);
        path_ = name;
        sim::flash::open(path_, {});
        supervisor_flash_init();
    }
    void TearDown() override {
        supervisor_flash_flush();
        supervisor_flash_release_cache();
        std::remove(path_.c_str());
    }

    void write(uint32_t block, const std::vector<uint8_t> &data) {
        ASSERT_EQ(supervisor_flash_write_blocks(data.data(), block, 1), 0u);
    }

    // Runs `work` in a child process whose flash loses power at the nth program or erase, then
    // takes the chip back as it was left.
    // Runs work in a child whose power is cut at the nth flash program or erase; true when the
    // cut happened (false: the work needed fewer operations and completed).
    bool cut_power_during(uint64_t nth, const std::function<void()> &work) {
        pid_t pid = fork();
        EXPECT_GE(pid, 0);
        if (pid == 0) {
            sim::flash::open(path_, {sim::FlashFault::Kind::cut, nth});
            work();
            _exit(3); // the cut came after the work was done
        }
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status));
        sim::flash::open(path_, {});
        return WIFEXITED(status) && WEXITSTATUS(status) != 3;
    }

    std::string path_;
};

TEST_F(InternalFlash, geometry_leaves_the_last_page_as_scratch) {
    EXPECT_EQ(supervisor_flash_get_block_size(), kBlock);
    EXPECT_EQ(supervisor_flash_get_block_count(), kBlockCount);
    uint32_t count = 0;
    ASSERT_TRUE(flash_ioctl(FLASH_IOCTL_BLOCK_COUNT, 0, &count));
    EXPECT_EQ(count, kBlockCount + 1) << "the boot record comes in front";
    ASSERT_TRUE(flash_ioctl(FLASH_IOCTL_BLOCK_SIZE, 0, &count));
    EXPECT_EQ(count, kBlock);
    count = 7;
    EXPECT_FALSE(flash_ioctl(6, 0, &count));
    EXPECT_EQ(count, 0u);
}

TEST_F(InternalFlash, block_zero_is_the_boot_record_and_rewriting_it_alone_changes_nothing) {
    std::vector<uint8_t> expected(kBlock, 0);
    const uint8_t entry[16] = {0x00, 0xFF, 0xFF, 0xFF, 0x06, 0xFF, 0xFF, 0xFF,
                               0x01, 0x00, 0x00, 0x00, 0xF0, 0x13, 0x00, 0x00}; // 5104 = 0x13F0
    std::memcpy(expected.data() + 446, entry, sizeof entry);
    expected[510] = 0x55;
    expected[511] = 0xAA;

    std::vector<uint8_t> two(2 * kBlock);
    ASSERT_EQ(flash_read_blocks(two.data(), 0, 2), 0u);
    EXPECT_EQ(std::vector<uint8_t>(two.begin(), two.begin() + kBlock), expected);
    EXPECT_EQ(std::vector<uint8_t>(two.begin() + kBlock, two.end()), cached_block(0)) << "then flash block 0";

    std::vector<uint8_t> junk = pattern(1);
    EXPECT_EQ(flash_write_blocks(junk.data(), 0, 1), 0u);
    std::vector<uint8_t> again(2 * kBlock);
    EXPECT_EQ(flash_write_blocks(again.data(), 0, 2), 1u) << "a longer write from block 0 fails";
    ASSERT_EQ(flash_read_blocks(two.data(), 0, 1), 0u);
    EXPECT_EQ(std::vector<uint8_t>(two.begin(), two.begin() + kBlock), expected);
    EXPECT_EQ(raw_block(0), std::vector<uint8_t>(kBlock, 0xFF));
}

TEST_F(InternalFlash, blocks_past_the_end_fail) {
    std::vector<uint8_t> data(2 * kBlock, 0);
    struct Case {
        uint32_t block, count;
    } cases[] = {{kBlockCount, 1}, {kBlockCount - 1, 2}, {0xFFFFFFFF, 2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.block);
        EXPECT_EQ(supervisor_flash_read_blocks(data.data(), c.block, c.count), 1u);
        EXPECT_EQ(supervisor_flash_write_blocks(data.data(), c.block, c.count), 1u);
    }
    EXPECT_EQ(flash_read_blocks(data.data(), kBlockCount + 1, 1), 1u);
    EXPECT_EQ(flash_write_blocks(data.data(), kBlockCount + 1, 1), 1u);
    EXPECT_EQ(raw_block(kBlockCount - 1), std::vector<uint8_t>(kBlock, 0xFF))
        << "nothing of a failed range lands";
}

TEST_F(InternalFlash, a_write_to_an_erased_block_goes_straight_to_flash) {
    write(3, pattern(3));
    EXPECT_EQ(raw_block(3), pattern(3));
}

TEST_F(InternalFlash, reads_back_unflushed_blocks_and_flush_keeps_the_neighbours) {
    for (uint32_t i = 0; i < kBlocksPerPage; ++i) {
        write(8 + i, pattern(static_cast<uint8_t>(i)));
    }
    write(10, pattern(100)); // over data: cached
    EXPECT_EQ(cached_block(10), pattern(100));
    EXPECT_EQ(raw_block(10), pattern(2)) << "not yet on flash";
    port_internal_flash_flush();
    for (uint32_t i = 0; i < kBlocksPerPage; ++i) {
        EXPECT_EQ(raw_block(8 + i), pattern(i == 2 ? 100 : static_cast<uint8_t>(i))) << i;
    }
}

TEST_F(InternalFlash, a_write_to_another_page_writes_the_cached_one_back) {
    write(0, pattern(1));
    write(8, pattern(2));
    write(0, pattern(3)); // page 0 cached
    EXPECT_EQ(raw_block(0), pattern(1));
    write(8, pattern(4)); // page 1 replaces it
    EXPECT_EQ(raw_block(0), pattern(3));
    EXPECT_EQ(raw_block(8), pattern(2));
    EXPECT_EQ(cached_block(8), pattern(4));
    supervisor_flash_release_cache();
    EXPECT_EQ(raw_block(8), pattern(4));
}

TEST_F(InternalFlash, a_power_cut_while_rewriting_a_page_spares_every_other_page) {
    write(0, pattern(1));
    write(8, pattern(2));
    write(16, pattern(3));
    supervisor_flash_release_cache();
    // Rewriting page 1, cut at each of its flash operations in turn (until one more is not
    // reached): the other pages are untouched even before the next start, which then leaves the
    // rewritten block old or new, never erased or half programmed.
    bool cut = true;
    for (uint64_t nth = 1; cut; ++nth) {
        SCOPED_TRACE(nth);
        cut = cut_power_during(nth, [&] {
            write(8, pattern(9));
            write(9, pattern(9));
            supervisor_flash_release_cache();
        });
        EXPECT_EQ(raw_block(0), pattern(1));
        EXPECT_EQ(raw_block(16), pattern(3));
        supervisor_flash_init();
        std::vector<uint8_t> b8 = raw_block(8);
        EXPECT_TRUE(b8 == pattern(2) || b8 == pattern(9));
        std::vector<uint8_t> b9 = raw_block(9);
        EXPECT_TRUE(b9 == std::vector<uint8_t>(kBlock, 0xFF) || b9 == pattern(9));
        EXPECT_TRUE(b9 == pattern(9) || b8 == pattern(2)) << "new block 9 only with new block 8";
        write(8, pattern(2)); // back as it was for the next cut
        write(9, std::vector<uint8_t>(kBlock, 0xFF));
        supervisor_flash_release_cache();
    }
}

// The journal page holds 128 records and is erased when it is full. Cut at every operation of
// the rewrites around that erase: after each start the page holds one complete version, never a
// mix or an erased block. A cut in the middle of the journal's erase leaves erased slots in
// front of old records; the records that follow must not be written over those old ones (nor be
// taken for older ones): so after that cut the page is rewritten until the erased slots are used
// up, and the next rewrite is cut at each of its operations too.
TEST_F(InternalFlash, rewrites_stay_recoverable_when_the_journal_page_fills_and_starts_again) {
    auto page_version = [&](uint8_t seed) {
        for (uint32_t b = 0; b < kBlocksPerPage; ++b)
            write(b, pattern(static_cast<uint8_t>(seed + b)));
        supervisor_flash_release_cache();
    };
    // Which version the page holds, or -1 for none.
    auto version_on_flash = [&](std::initializer_list<uint8_t> seeds) {
        for (uint8_t seed : seeds) {
            bool all = true;
            for (uint32_t b = 0; b < kBlocksPerPage && all; ++b)
                all = raw_block(b) == pattern(static_cast<uint8_t>(seed + b));
            if (all) return static_cast<int>(seed);
        }
        return -1;
    };
    // Erased journal slots before the last record: what a cut erase of the journal leaves.
    auto erased_slots_before_records = [] {
        const flash_area *fa = nullptr;
        EXPECT_EQ(flash_area_open(3, &fa), 0);
        int erased = 0, gap = 0;
        for (uint32_t at = 0; at + 32 <= fa->fa_size; at += 32) {
            std::vector<uint8_t> slot(32);
            flash_area_read(fa, at, slot.data(), slot.size());
            bool blank = std::all_of(slot.begin(), slot.end(), [](uint8_t b) { return b == 0xFF; });
            erased += blank;
            if (!blank) gap = erased;
        }
        return gap;
    };
    auto journal_slots_in_use = [] {
        const flash_area *fa = nullptr;
        EXPECT_EQ(flash_area_open(3, &fa), 0);
        int used = 0;
        for (uint32_t at = 0; at + 32 <= fa->fa_size; at += 32) {
            uint32_t magic = 0;
            flash_area_read(fa, at, &magic, sizeof magic);
            used += magic != 0xFFFFFFFFu;
        }
        return used;
    };
    auto restore = [&](const std::string &from) {
        std::filesystem::copy_file(from, path_, std::filesystem::copy_options::overwrite_existing);
        sim::flash::open(path_, {});
        supervisor_flash_init();
    };
    // Rewrite until the journal page has one free slot left (the first writes go to erased
    // flash and need no rewrite): the second rewrite below has to erase it.
    uint8_t before = 0;
    for (int i = 0; i < 127 || journal_slots_in_use() < 127; ++i) {
        before = static_cast<uint8_t>(i * 8);
        page_version(before);
    }
    ASSERT_EQ(journal_slots_in_use(), 127);
    const std::string full = path_ + ".full", after_cut = path_ + ".cut";
    std::filesystem::copy_file(path_, full, std::filesystem::copy_options::overwrite_existing);
    const uint8_t first = 200, second = 100, last = 7;
    bool journal_erase_cut = false;
    bool cut = true;
    for (uint64_t nth = 1; cut; ++nth) {
        SCOPED_TRACE("first cut at " + std::to_string(nth));
        restore(full);
        cut = cut_power_during(nth, [&] {
            page_version(first);
            page_version(second);
        });
        supervisor_flash_init();
        int now = version_on_flash({before, first, second});
        ASSERT_NE(now, -1);
        int gap = erased_slots_before_records();
        if (gap == 0) continue;
        journal_erase_cut = true;
        std::filesystem::copy_file(path_, after_cut, std::filesystem::copy_options::overwrite_existing);
        uint64_t fill_ops = 0;
        {
            sim::flash::OperationCounts start = sim::flash::operation_counts();
            for (int i = 0; i < gap; ++i)
                page_version(static_cast<uint8_t>(now));
            sim::flash::OperationCounts end = sim::flash::operation_counts();
            fill_ops = end.programs + end.erases - start.programs - start.erases;
        }
        for (uint64_t again = 1;; ++again) {
            SCOPED_TRACE("second cut at " + std::to_string(again));
            restore(after_cut);
            bool cut_again = cut_power_during(fill_ops + again, [&] {
                for (int i = 0; i < gap; ++i)
                    page_version(static_cast<uint8_t>(now));
                page_version(last);
            });
            if (!cut_again) break;
            supervisor_flash_init();
            ASSERT_NE(version_on_flash({static_cast<uint8_t>(now), last}), -1);
        }
    }
    EXPECT_TRUE(journal_erase_cut) << "no cut fell into the journal's erase";
    std::remove(full.c_str());
    std::remove(after_cut.c_str());
}

// ---------------------------------------------------------------------------------------------
// The volume on the drive.

class InternalDrive : public InternalFlash {
  protected:
    // Records in the flash journal (partition 3): one per page rewrite until the page fills up.
    static size_t journal_records() {
        const flash_area *fa = nullptr;
        if (flash_area_open(3, &fa) != 0) return 0;
        size_t used = 0;
        for (uint32_t at = 0; at + 32 <= fa->fa_size; at += 32) {
            uint32_t magic = 0;
            flash_area_read(fa, at, &magic, sizeof magic);
            used += magic != 0xFFFFFFFFu;
        }
        return used;
    }

    // The partition's blocks as an image file a FAT checker can judge.
    std::string dump_volume() {
        std::string image = path_ + ".img";
        std::ofstream out(image, std::ios::binary);
        std::vector<uint8_t> block(kBlock);
        for (uint32_t b = 0; b < kBlockCount; ++b) {
            EXPECT_EQ(supervisor_flash_read_blocks(block.data(), b, 1), 0u);
            out.write(reinterpret_cast<const char *>(block.data()), kBlock);
        }
        return image;
    }

    std::string read_file(const char *name) {
        FIL file;
        if (f_open(filesystem_tarnkit(), &file, name, FA_READ) != FR_OK) {
            return "<missing>";
        }
        std::string text(static_cast<size_t>(f_size(&file)), '\0');
        UINT got = 0;
        f_read(&file, text.data(), static_cast<UINT>(text.size()), &got);
        f_close(&file);
        text.resize(got);
        return text;
    }

    void write_file(const char *name, const std::string &text) {
        FIL file;
        ASSERT_EQ(f_open(filesystem_tarnkit(), &file, name, FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
        UINT put = 0;
        ASSERT_EQ(f_write(&file, text.data(), static_cast<UINT>(text.size()), &put), FR_OK);
        ASSERT_EQ(f_close(&file), FR_OK);
    }
};

TEST_F(InternalDrive, a_blank_chip_gets_a_labelled_volume_with_the_default_files) {
    EXPECT_FALSE(filesystem_init(false, false)) << "not created unless allowed";
    EXPECT_FALSE(filesystem_present());
    ASSERT_TRUE(filesystem_init(true, false));
    EXPECT_TRUE(filesystem_present());
    struct Entry {
        const char *path;
        kx_import_stat_t kind;
        const char *contents;
    } entries[] = {
        {"/.fseventsd", KX_IMPORT_STAT_DIR, nullptr},
        {"/.fseventsd/no_log", KX_IMPORT_STAT_FILE, ""},
        {"/.metadata_never_index", KX_IMPORT_STAT_FILE, ""},
        {"/.Trashes", KX_IMPORT_STAT_FILE, ""},
        {"/.Trash-1000", KX_IMPORT_STAT_FILE, ""},
        {"/sd", KX_IMPORT_STAT_DIR, nullptr},
        {"/sd/placeholder.txt", KX_IMPORT_STAT_FILE,
         "SD cards mounted at /sd will hide this file from Python.\n"},
        {"/settings.toml", KX_IMPORT_STAT_FILE, ""},
        {"code.py", KX_IMPORT_STAT_FILE, "print(\"Hello World!\")\n"},
        {"/lib", KX_IMPORT_STAT_DIR, nullptr},
        {"main.py", KX_IMPORT_STAT_NO_EXIST, nullptr},
        {"/", KX_IMPORT_STAT_NO_EXIST, nullptr},
    };
    for (const Entry &e : entries) {
        SCOPED_TRACE(e.path);
        EXPECT_EQ(kx_vfs_import_stat(e.path), e.kind);
        if (e.contents != nullptr) {
            EXPECT_EQ(read_file(e.path), e.contents);
        }
    }
    char label[34];
    ASSERT_EQ(f_getlabel(filesystem_tarnkit(), label, nullptr), FR_OK);
    EXPECT_STREQ(label, "TARNKIT");
    EXPECT_EQ(filesystem_tarnkit()->fs_type, FS_FAT12);

    filesystem_flush();
    std::string image = dump_volume();
    std::string command = "fsck.fat -n " + image + " >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << "fsck.fat -n rejects the new volume";
    std::remove(image.c_str());
}

TEST_F(InternalDrive, a_second_start_finds_the_volume_and_keeps_its_files) {
    ASSERT_TRUE(filesystem_init(true, false));
    write_file("/keep.txt", "kept\n");
    filesystem_flush();
    ASSERT_TRUE(filesystem_init(true, false));
    EXPECT_EQ(read_file("/keep.txt"), "kept\n");
    ASSERT_TRUE(filesystem_init(false, true)) << "forced: formatted again";
    EXPECT_EQ(kx_vfs_import_stat("/keep.txt"), KX_IMPORT_STAT_NO_EXIST);
    EXPECT_EQ(kx_vfs_import_stat("code.py"), KX_IMPORT_STAT_FILE);
}

TEST_F(InternalDrive, python_may_not_write_while_the_usb_host_is_the_writer) {
    ASSERT_TRUE(filesystem_init(true, false));
    filesystem_set_internal_concurrent_write_protection(true);
    filesystem_set_internal_writable_by_usb(true);
    FIL file;
    EXPECT_EQ(f_open(filesystem_tarnkit(), &file, "/x.txt", FA_WRITE | FA_CREATE_ALWAYS), FR_WRITE_PROTECTED);
    filesystem_set_ignore_write_protection_internal(true);
    write_file("/x.txt", "boot\n");
    filesystem_set_ignore_write_protection_internal(false);
    filesystem_set_internal_writable_by_usb(false);
    write_file("/y.txt", "python\n");
    EXPECT_EQ(read_file("/x.txt"), "boot\n");
}

TEST_F(InternalDrive, a_formatting_that_fails_on_flash_leaves_no_drive) {
    sim::flash::open(path_, {sim::FlashFault::Kind::fail, 1});
    EXPECT_FALSE(filesystem_init(true, false));
    EXPECT_FALSE(filesystem_present());
    EXPECT_EQ(kx_vfs_import_stat("code.py"), KX_IMPORT_STAT_NO_EXIST);
}

// A page flush erases the page and then programs it again; the journal in the scratch page
// completes a rewrite that a cut interrupted. Cut at every flash operation in turn while a file
// is written and flushed: the volume mounts, the file flushed before is intact, the new one is
// absent, empty or complete, and fsck.fat -n finds at most clusters that were allocated and not
// yet linked (the cuts leave those behind, and they add up over the loop).
TEST_F(InternalDrive, synced_files_survive_a_power_cut_at_any_flash_operation) {
    ASSERT_TRUE(filesystem_init(true, false));
    write_file("/keep.txt", std::string(3000, 'k'));
    filesystem_flush();
    int cuts = 0;
    int clean = 0;
    int leaked = 0;
    for (uint64_t nth = 1; nth < 200; ++nth) {
        SCOPED_TRACE(nth);
        bool cut = cut_power_during(nth, [&] {
            write_file("/new.txt", std::string(2000, 'n'));
            filesystem_flush();
        });
        if (!cut) {
            break; // every operation of the work has had its cut
        }
        ++cuts;
        ASSERT_TRUE(filesystem_init(false, false));
        EXPECT_TRUE(read_file("/keep.txt") == std::string(3000, 'k'));
        std::string fresh = read_file("/new.txt");
        EXPECT_TRUE(fresh == "<missing>" || fresh.empty() || fresh == std::string(2000, 'n'));
        // fsck.fat -n: clean, or only clusters that were allocated for the new file and not
        // yet linked into a directory when the power went (space to reclaim, no damage).
        std::string image = dump_volume();
        std::string report = image + ".fsck";
        int status = std::system(("fsck.fat -n " + image + " >" + report + " 2>&1").c_str());
        std::ifstream in(report);
        std::string line;
        bool damaged = false;
        while (std::getline(in, line)) {
            bool expected = line.empty() || line.rfind("fsck.fat ", 0) == 0 || line.rfind(image, 0) == 0 ||
                            line.rfind("Reclaimed ", 0) == 0 || line == "Leaving filesystem unchanged.";
            EXPECT_TRUE(expected) << "fsck.fat -n: " << line;
            damaged = damaged || !expected;
        }
        clean += status == 0;
        leaked += status != 0 && !damaged;
        std::remove(image.c_str());
        std::remove(report.c_str());
        f_unlink(filesystem_tarnkit(), "/new.txt");
        filesystem_flush();
    }
    EXPECT_GT(cuts, 20);
    std::printf("[          ] %d power cuts: every volume mounted with the flushed file intact; %d clean "
                "for fsck.fat -n, %d with unlinked clusters only\n",
                cuts, clean, leaked);
}

// Two files written in alternating 1 KB pieces share every flash page (1 KB clusters, 4 KB
// pages). One is closed; the other is then rewritten in place, so each of its writes rewrites
// a page that also holds the closed file, the pages of eight varied blocks included. Cut at
// every flash operation of that rewrite: at the next start the closed file reads back exactly,
// and every sector of the rewritten one is old or new (a sector written only halfway, or erased,
// would break what the FAT driver relies on).
TEST_F(InternalDrive, a_file_closed_earlier_survives_a_cut_while_a_shared_page_is_rewritten) {
    constexpr int kPieces = 12;
    constexpr UINT kPiece = 1024;
    auto content = [](uint8_t seed) {
        std::string text(kPieces * kPiece, '\0');
        uint32_t x = seed * 2654435761u + 1;
        for (char &c : text) {
            x = x * 1103515245u + 12345u;
            c = static_cast<char>(x >> 23);
        }
        return text;
    };
    const std::string closed = content(1), old_text = content(2), new_text = content(3);
    ASSERT_TRUE(filesystem_init(true, false));
    FIL a, b;
    ASSERT_EQ(f_open(filesystem_tarnkit(), &a, "/closed.bin", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    ASSERT_EQ(f_open(filesystem_tarnkit(), &b, "/rewritten.bin", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    for (int i = 0; i < kPieces; ++i) {
        UINT put = 0;
        ASSERT_EQ(f_write(&a, closed.data() + i * kPiece, kPiece, &put), FR_OK);
        ASSERT_EQ(f_write(&b, old_text.data() + i * kPiece, kPiece, &put), FR_OK);
    }
    ASSERT_EQ(f_close(&a), FR_OK);
    ASSERT_EQ(f_close(&b), FR_OK);
    filesystem_flush();
    // The pieces alternate on flash: the layout the test is about.
    FILINFO info;
    ASSERT_EQ(f_stat(filesystem_tarnkit(), "/closed.bin", &info), FR_OK);

    auto rewrite = [&] {
        FIL f;
        if (f_open(filesystem_tarnkit(), &f, "/rewritten.bin", FA_WRITE) != FR_OK) return;
        for (int i = 0; i < kPieces; ++i) {
            UINT put = 0;
            f_write(&f, new_text.data() + i * kPiece, kPiece, &put);
            f_sync(&f);
            supervisor_flash_flush(); // every piece reaches flash: one page rewrite each
        }
        f_close(&f);
        filesystem_flush();
    };
    sim::flash::open(path_, {});
    sim::flash::OperationCounts before = sim::flash::operation_counts();
    size_t records_before = journal_records();
    rewrite();
    sim::flash::OperationCounts after = sim::flash::operation_counts();
    size_t rewrites = journal_records() - records_before;
    std::string written = read_file("/rewritten.bin");
    ASSERT_EQ(written, new_text);
    // Put the old contents back for the cuts.
    FIL restore;
    ASSERT_EQ(f_open(filesystem_tarnkit(), &restore, "/rewritten.bin", FA_WRITE), FR_OK);
    UINT put = 0;
    ASSERT_EQ(f_write(&restore, old_text.data(), static_cast<UINT>(old_text.size()), &put), FR_OK);
    ASSERT_EQ(f_close(&restore), FR_OK);
    filesystem_flush();

    int cuts = 0, damaged = 0;
    for (uint64_t nth = 1;; ++nth) {
        SCOPED_TRACE(nth);
        if (!cut_power_during(nth, rewrite)) {
            break; // the rewrite needed fewer operations: every one has had its cut
        }
        ++cuts;
        ASSERT_TRUE(filesystem_init(false, false));
        bool intact = read_file("/closed.bin") == closed;
        damaged += !intact;
        EXPECT_TRUE(intact) << "the closed file was damaged";
        if (!intact) {
            ASSERT_EQ(f_open(filesystem_tarnkit(), &restore, "/closed.bin", FA_WRITE), FR_OK);
            ASSERT_EQ(f_write(&restore, closed.data(), static_cast<UINT>(closed.size()), &put), FR_OK);
            ASSERT_EQ(f_close(&restore), FR_OK);
        }
        std::string now = read_file("/rewritten.bin");
        ASSERT_EQ(now.size(), old_text.size());
        for (size_t at = 0; at < now.size(); at += kBlock) {
            std::string sector = now.substr(at, kBlock);
            EXPECT_TRUE(sector == old_text.substr(at, kBlock) || sector == new_text.substr(at, kBlock))
                << "sector at " << at << " is neither old nor new";
        }
        // Back to the old contents for the next cut.
        ASSERT_EQ(f_open(filesystem_tarnkit(), &restore, "/rewritten.bin", FA_WRITE), FR_OK);
        ASSERT_EQ(f_write(&restore, old_text.data(), static_cast<UINT>(old_text.size()), &put), FR_OK);
        ASSERT_EQ(f_close(&restore), FR_OK);
        filesystem_flush();
    }
    EXPECT_GT(cuts, 100);
    std::printf(
        "[          ] %d power cuts while pages shared with a closed file were rewritten: %d closed files "
        "damaged; the rewrite took %llu erases and %llu programs for %zu page rewrites\n",
        cuts, damaged, static_cast<unsigned long long>(after.erases - before.erases),
        static_cast<unsigned long long>(after.programs - before.programs), rewrites);
}

} // namespace
