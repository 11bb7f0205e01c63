// The internal drive's flash partition as 512-byte blocks, with a one-page write-back cache.
//
// NOR flash changes a block only by erasing its whole page (4096 bytes here), so writes are
// collected per page: the first write to a page that holds data makes it the cached page, and
// later writes to it only touch RAM until the page is flushed (erased once, then every block
// programmed back). A write to a block that is still erased on flash needs no erase and goes
// straight to flash. The partition's last page is reserved as scratch space: it stands in for
// the RAM buffers when the supervisor heap cannot provide them.
//
// Power cuts. Rewriting a page erases it first, which would lose the whole page if the power
// failed before its blocks were programmed back. So before a page is rewritten from the RAM
// cache, its new contents are recorded in the scratch page with a journal record naming the
// page; the record is marked done once the page is rewritten, and at start-up a record that is
// not done is played back. The record takes the slot of a block that needs none: an erased
// block, or one whose bytes are all alike (FAT and directory sectors are mostly zeros). A page
// of eight varied blocks (file data) has no room for it and is rewritten unprotected.
//
// Cache invariants (all under `_mutex`, which is recursive: the write path flushes while
// holding it):
// - `_current_page_address` is the partition offset of the cached page, or -1 for none; the row
//   flags describe only that page and are all clear when there is none.
// - A block flagged valid has its current data in the cache (its RAM buffer, or in scratch mode
//   the same position in the scratch page); a block not flagged valid is current on flash.
// - A dirty block differs from flash; erased means the buffer holds only the erase value.
// - `flash_cache_table` is null or holds `_blocks_per_page` buffers, all allocated.
#include <zephyr/device.h>
#include <zephyr/drivers/flash.h>
#include <zephyr/kernel.h>
#include <zephyr/storage/flash_map.h>
#include <zephyr/sys/printk.h>

#include <cstddef>
#include <cstring>

#include "supervisor/port.h"
#include "supervisor/shared/flash.h"

namespace {

constexpr uint8_t kTarnkitPartitionId = 2;
constexpr uint8_t ROW_VALID = 0x01;
constexpr uint8_t ROW_DIRTY = 0x02;
constexpr uint8_t ROW_ERASED = 0x04;

const flash_area *filesystem_area = nullptr;
uint8_t _erase_value = 0xFF;
uint32_t _page_size = 0;
uint32_t _blocks_per_page = 0;
int32_t _page_mask = 0;
uint32_t _scratch_page_address = 0;
uint32_t _block_count = 0;

k_mutex _mutex;
bool _mutex_ready = false;
int32_t _current_page_address = -1;
uint8_t **flash_cache_table = nullptr;
uint8_t *_row_flags = nullptr;

// Holds `_mutex` for one scope (nothing in here can raise).
struct flash_lock {
    flash_lock() { k_mutex_lock(&_mutex, K_FOREVER); }
    ~flash_lock() { k_mutex_unlock(&_mutex); }
    flash_lock(const flash_lock &) = delete;
    flash_lock &operator=(const flash_lock &) = delete;
};

uint32_t block_address(uint32_t block) {
    return block * FILESYSTEM_BLOCK_SIZE;
}

bool read_flash(uint32_t address, uint8_t *dest) {
    int err = flash_area_read(filesystem_area, address, dest, FILESYSTEM_BLOCK_SIZE);
    if (err != 0) {
        printk("flash read failed: %d\n", err);
        printk("  address %x length %d\n", static_cast<unsigned>(address),
               static_cast<int>(FILESYSTEM_BLOCK_SIZE));
        return false;
    }
    return true;
}

bool program_flash(uint32_t address, const uint8_t *src) {
    int err = flash_area_write(filesystem_area, address, src, FILESYSTEM_BLOCK_SIZE);
    if (err != 0) {
        printk("flash write failed: %d\n", err);
        printk("  address %x length %d\n", static_cast<unsigned>(address),
               static_cast<int>(FILESYSTEM_BLOCK_SIZE));
        return false;
    }
    return true;
}

bool erase_page(uint32_t address) {
    int err = flash_area_erase(filesystem_area, address, _page_size);
    if (err != 0) {
        printk("Erase of %d failed: %d\n", static_cast<int>(address), err);
        return false;
    }
    return true;
}

bool is_erased(const uint8_t *data, size_t len) {
    for (size_t i = 0; i < len; ++i) {
        if (data[i] != _erase_value) {
            return false;
        }
    }
    return true;
}

// True when the block on flash holds only the erase value (the first word is checked first, as
// nearly every used block differs there).
bool block_erased_on_flash(uint32_t address) {
    uint8_t data[FILESYSTEM_BLOCK_SIZE];
    if (flash_area_read(filesystem_area, address, data, 4) != 0 || !is_erased(data, 4)) {
        return false;
    }
    return flash_area_read(filesystem_area, address, data, sizeof data) == 0 && is_erased(data, sizeof data);
}

// ---- the journal of a page rewrite ---------------------------------------------------------

constexpr uint32_t JOURNAL_MAGIC = 0x334a5754; // "TWJ3"
constexpr uint32_t JOURNAL_DONE = 0;
constexpr uint32_t MAX_BLOCKS_PER_PAGE = 32;

// The new contents of the page being rewritten: blocks of saved_mask are copied in the scratch
// slot of the same number; blocks of fill_mask consist of one byte value repeated (so they need
// no slot); every other block is erased.
struct journal_record_t {
    uint32_t magic;
    uint32_t page; // partition offset of the page being rewritten
    uint32_t saved_mask;
    uint32_t fill_mask;
    uint8_t fill[MAX_BLOCKS_PER_PAGE];
    // Checksums of the blocks as they were on flash before the rewrite: a page found in a state
    // the rewrite can't have left (changed by someone else since) is not touched.
    uint32_t old_sum[MAX_BLOCKS_PER_PAGE];
    uint32_t checksum; // over everything above and the copied blocks
    uint32_t done;     // the erase value while the rewrite runs, JOURNAL_DONE after it
};
static_assert(sizeof(journal_record_t) <= FILESYSTEM_BLOCK_SIZE);

uint32_t checksum_add(uint32_t sum, const uint8_t *data, size_t len) {
    for (size_t i = 0; i < len; ++i) {
        sum = (sum ^ data[i]) * 16777619u; // FNV-1a
    }
    return sum;
}

uint32_t record_checksum(const journal_record_t &record) {
    return checksum_add(2166136261u, reinterpret_cast<const uint8_t *>(&record),
                        offsetof(journal_record_t, checksum));
}

// The value every byte of the block has, or -1 when they differ.
int uniform_value(const uint8_t *data) {
    for (size_t i = 1; i < FILESYSTEM_BLOCK_SIZE; ++i) {
        if (data[i] != data[0]) {
            return -1;
        }
    }
    return data[0];
}

// The scratch slot holding the journal record of the rewrite in progress, or -1.
int32_t journal_slot = -1;

bool scratch_page_erased() {
    for (uint32_t i = 0; i < _blocks_per_page; ++i) {
        if (!block_erased_on_flash(_scratch_page_address + block_address(i))) {
            return false;
        }
    }
    return true;
}

// Records the page's new contents (the RAM cache) in the scratch page. False when that is not
// possible: every block of the page has varied contents, leaving no slot for the record.
bool write_journal(uint32_t page) {
    if (_blocks_per_page > MAX_BLOCKS_PER_PAGE) {
        return false;
    }
    journal_record_t record;
    std::memset(&record, _erase_value, sizeof record);
    record.magic = JOURNAL_MAGIC;
    record.page = page;
    record.saved_mask = 0;
    record.fill_mask = 0;
    uint8_t old_block[FILESYSTEM_BLOCK_SIZE];
    for (uint32_t i = 0; i < _blocks_per_page; ++i) {
        if (!read_flash(page + block_address(i), old_block)) {
            return false;
        }
        record.old_sum[i] = checksum_add(2166136261u, old_block, sizeof old_block);
        if (_row_flags[i] & ROW_ERASED) {
            continue;
        }
        int fill = uniform_value(flash_cache_table[i]);
        if (fill >= 0) {
            record.fill_mask |= 1u << i;
            record.fill[i] = static_cast<uint8_t>(fill);
        } else {
            record.saved_mask |= 1u << i;
        }
    }
    uint32_t slot = 0;
    while (slot < _blocks_per_page && (record.saved_mask & (1u << slot)) != 0) {
        ++slot;
    }
    if (slot == _blocks_per_page || (!scratch_page_erased() && !erase_page(_scratch_page_address))) {
        return false;
    }
    uint32_t sum = record_checksum(record);
    for (uint32_t i = 0; i < _blocks_per_page; ++i) {
        if (record.saved_mask & (1u << i)) {
            if (!program_flash(_scratch_page_address + block_address(i), flash_cache_table[i])) {
                return false;
            }
            sum = checksum_add(sum, flash_cache_table[i], FILESYSTEM_BLOCK_SIZE);
        }
    }
    record.checksum = sum;
    uint8_t block[FILESYSTEM_BLOCK_SIZE];
    std::memset(block, _erase_value, sizeof block);
    std::memcpy(block, &record, sizeof record);
    if (!program_flash(_scratch_page_address + block_address(slot), block)) {
        return false;
    }
    journal_slot = static_cast<int32_t>(slot);
    return true;
}

void mark_journal_done() {
    if (journal_slot < 0) {
        return;
    }
    const uint32_t done = JOURNAL_DONE;
    flash_area_write(filesystem_area,
                     _scratch_page_address + block_address(static_cast<uint32_t>(journal_slot)) +
                         offsetof(journal_record_t, done),
                     &done, sizeof done);
    journal_slot = -1;
}

// At start-up: a rewrite that a power cut interrupted is completed from the journal.
void replay_journal() {
    if (_blocks_per_page > MAX_BLOCKS_PER_PAGE) {
        return;
    }
    uint8_t block[FILESYSTEM_BLOCK_SIZE];
    journal_record_t record;
    uint32_t erased_word;
    std::memset(&erased_word, _erase_value, sizeof erased_word);
    const uint32_t all_blocks = _blocks_per_page == 32 ? ~0u : (1u << _blocks_per_page) - 1;
    int32_t slot = -1;
    for (uint32_t i = 0; i < _blocks_per_page && slot < 0; ++i) {
        if (!read_flash(_scratch_page_address + block_address(i), block)) {
            return;
        }
        std::memcpy(&record, block, sizeof record);
        if (record.magic == JOURNAL_MAGIC && record.done == erased_word && (record.saved_mask & (1u << i)) == 0 &&
            ((record.saved_mask | record.fill_mask) & ~all_blocks) == 0 && record.page < _scratch_page_address &&
            (record.page & (_page_size - 1)) == 0) {
            slot = static_cast<int32_t>(i);
        }
    }
    if (slot < 0) {
        return;
    }
    uint8_t *page_data = static_cast<uint8_t *>(port_malloc(_page_size, false));
    if (page_data == nullptr) {
        printk("Unable to replay the flash journal\n");
        return;
    }
    uint32_t sum = record_checksum(record);
    bool ok = true;
    for (uint32_t i = 0; i < _blocks_per_page && ok; ++i) {
        uint8_t *dest = page_data + block_address(i);
        if (record.saved_mask & (1u << i)) {
            ok = read_flash(_scratch_page_address + block_address(i), dest);
            sum = checksum_add(sum, dest, FILESYSTEM_BLOCK_SIZE);
        } else {
            std::memset(dest, (record.fill_mask & (1u << i)) ? record.fill[i] : _erase_value, FILESYSTEM_BLOCK_SIZE);
        }
    }
    if (ok && sum == record.checksum) {
        // Each block of the page must be as the interrupted rewrite can have left it: its old
        // contents (the erase hadn't reached it), erased, its new contents, or new contents
        // partly programmed over the erase. Anything else means the page was written since
        // (by another computer, with the board off): then the journal is stale.
        bool differs = false;
        bool stale = false;
        for (uint32_t i = 0; i < _blocks_per_page && ok; ++i) {
            ok = read_flash(record.page + block_address(i), block);
            const uint8_t *want = page_data + block_address(i);
            if (!ok || std::memcmp(block, want, sizeof block) == 0) {
                continue;
            }
            differs = true;
            bool partial = true;
            for (size_t b = 0; b < sizeof block && partial; ++b) {
                partial = block[b] == want[b] || block[b] == _erase_value;
            }
            if (!partial && checksum_add(2166136261u, block, sizeof block) != record.old_sum[i]) {
                stale = true;
            }
        }
        if (ok && stale) {
            printk("Dropping a stale flash journal for page %x\n", static_cast<unsigned>(record.page));
            differs = false;
        }
        if (ok && differs) {
            printk("Completing an interrupted flash page rewrite at %x\n", static_cast<unsigned>(record.page));
            ok = erase_page(record.page);
            for (uint32_t i = 0; i < _blocks_per_page && ok; ++i) {
                const uint8_t *src = page_data + block_address(i);
                if (!is_erased(src, FILESYSTEM_BLOCK_SIZE)) {
                    ok = program_flash(record.page + block_address(i), src);
                }
            }
        }
        if (ok) {
            journal_slot = slot;
            mark_journal_done();
        }
    }
    port_free(page_data);
}

void free_ram_cache() {
    if (flash_cache_table == nullptr) {
        return;
    }
    for (uint32_t i = 0; i < _blocks_per_page; ++i) {
        port_free(flash_cache_table[i]);
    }
    port_free(flash_cache_table);
    flash_cache_table = nullptr;
}

// Tries to get the RAM buffers; without them the scratch page is erased to serve as the cache.
void allocate_ram_cache() {
    flash_cache_table = static_cast<uint8_t **>(port_malloc(_blocks_per_page * sizeof(uint8_t *), false));
    if (flash_cache_table == nullptr) {
        printk("Unable to allocate ram cache table\n");
    } else {
        std::memset(flash_cache_table, 0, _blocks_per_page * sizeof(uint8_t *));
        for (uint32_t i = 0; i < _blocks_per_page; ++i) {
            flash_cache_table[i] = static_cast<uint8_t *>(port_malloc(FILESYSTEM_BLOCK_SIZE, false));
            if (flash_cache_table[i] == nullptr) {
                printk("Unable to allocate ram cache pages\n");
                free_ram_cache();
                break;
            }
        }
    }
    if (flash_cache_table == nullptr) {
        erase_page(_scratch_page_address);
    }
}

void flush_ram_cache(bool keep) {
    bool dirty = false;
    for (uint32_t i = 0; i < _blocks_per_page; ++i) {
        dirty = dirty || (_row_flags[i] & ROW_DIRTY) != 0;
    }
    if (_current_page_address != -1 && dirty) {
        uint32_t page = static_cast<uint32_t>(_current_page_address);
        for (uint32_t i = 0; i < _blocks_per_page; ++i) {
            if ((_row_flags[i] & ROW_VALID) == 0) {
                if (!read_flash(page + block_address(i), flash_cache_table[i])) {
                    return; // everything stays cached and dirty for a later attempt
                }
                _row_flags[i] |= ROW_VALID;
                if (is_erased(flash_cache_table[i], FILESYSTEM_BLOCK_SIZE)) {
                    _row_flags[i] |= ROW_ERASED;
                }
            }
        }
        // The page's new contents go to the journal first, so that a cut after the erase
        // loses nothing.
        if (!write_journal(page)) {
            printk("Rewriting flash page %x without a journal\n", static_cast<unsigned>(page));
        }
        erase_page(page);
        for (uint32_t i = 0; i < _blocks_per_page; ++i) {
            if ((_row_flags[i] & ROW_ERASED) == 0) {
                program_flash(page + block_address(i), flash_cache_table[i]);
            }
            _row_flags[i] &= static_cast<uint8_t>(~ROW_DIRTY);
        }
        mark_journal_done();
    }
    if (!keep) {
        free_ram_cache();
        _current_page_address = -1;
        std::memset(_row_flags, 0, _blocks_per_page);
    }
}

// Scratch mode: the scratch page holds the dirty blocks; the clean ones join them there, then
// the page is rewritten from the scratch page.
void flush_scratch_cache() {
    if (_current_page_address == -1) {
        return;
    }
    uint32_t page = static_cast<uint32_t>(_current_page_address);
    uint8_t buffer[FILESYSTEM_BLOCK_SIZE];
    bool copied = true;
    for (uint32_t i = 0; i < _blocks_per_page && copied; ++i) {
        if ((_row_flags[i] & ROW_DIRTY) == 0) {
            copied = read_flash(page + block_address(i), buffer) &&
                     program_flash(_scratch_page_address + block_address(i), buffer);
        }
        _row_flags[i] |= ROW_VALID;
    }
    if (copied) {
        erase_page(page);
        for (uint32_t i = 0; i < _blocks_per_page; ++i) {
            if (read_flash(_scratch_page_address + block_address(i), buffer) &&
                !is_erased(buffer, sizeof buffer)) {
                program_flash(page + block_address(i), buffer);
            }
        }
    }
    _current_page_address = -1;
    std::memset(_row_flags, 0, _blocks_per_page);
}

void _flush_keep_cache(bool keep) {
    if (flash_cache_table != nullptr) {
        flush_ram_cache(keep);
    } else {
        flush_scratch_cache();
    }
}

bool read_block(uint8_t *dest, uint32_t block) {
    if (block >= _block_count) {
        return false;
    }
    uint32_t address = block_address(block);
    uint32_t index = (address - (address & static_cast<uint32_t>(_page_mask))) / FILESYSTEM_BLOCK_SIZE;
    if (static_cast<int32_t>(address & static_cast<uint32_t>(_page_mask)) == _current_page_address &&
        (_row_flags[index] & ROW_VALID) != 0) {
        if (flash_cache_table != nullptr) {
            std::memcpy(dest, flash_cache_table[index], FILESYSTEM_BLOCK_SIZE);
            return true;
        }
        return read_flash(_scratch_page_address + block_address(index), dest);
    }
    return read_flash(address, dest);
}

bool write_block(const uint8_t *src, uint32_t block) {
    if (block >= _block_count) {
        return false;
    }
    uint32_t address = block_address(block);
    int32_t page = static_cast<int32_t>(address & static_cast<uint32_t>(_page_mask));
    uint32_t index = (address - static_cast<uint32_t>(page)) / FILESYSTEM_BLOCK_SIZE;
    if (page == _current_page_address && flash_cache_table == nullptr &&
        (_row_flags[index] & ROW_DIRTY) != 0) {
        // A scratch block can be programmed only once after its erase: write the page back and
        // start it again with a fresh scratch page.
        flush_scratch_cache();
    }
    if (page != _current_page_address) {
        if (block_erased_on_flash(address)) {
            return program_flash(address, src);
        }
        if (_current_page_address != -1) {
            _flush_keep_cache(true);
        }
        if (flash_cache_table == nullptr) {
            allocate_ram_cache();
        }
        _current_page_address = page;
        std::memset(_row_flags, 0, _blocks_per_page);
    }
    _row_flags[index] = ROW_VALID | ROW_DIRTY;
    if (flash_cache_table != nullptr) {
        std::memcpy(flash_cache_table[index], src, FILESYSTEM_BLOCK_SIZE);
        return true;
    }
    return program_flash(_scratch_page_address + block_address(index), src);
}

} // namespace

void supervisor_flash_init() {
    if (filesystem_area != nullptr) {
        // Already open (a later start of the drive in this boot): a journal can only be left
        // unfinished by a cut, which a test brings about without restarting this code.
        flash_lock lock;
        if (_current_page_address == -1) {
            replay_journal();
        }
        return;
    }
    if (!_mutex_ready) {
        k_mutex_init(&_mutex);
        _mutex_ready = true;
    }
    const flash_area *area = nullptr;
    int err = flash_area_open(kTarnkitPartitionId, &area);
    if (err != 0) {
        printk("Unable to open TARNKIT flash area: %d\n", err);
    }
    if (area == nullptr) {
        printk("no flash found for filesystem\n");
        return;
    }
    const device *dev = flash_area_get_device(area);
    flash_pages_info first;
    flash_pages_info last;
    if (flash_get_page_info_by_offs(dev, area->fa_off, &first) != 0 ||
        flash_get_page_info_by_offs(
            dev, area->fa_off + static_cast<off_t>(area->fa_size - FILESYSTEM_BLOCK_SIZE), &last) != 0 ||
        first.size < FILESYSTEM_BLOCK_SIZE) {
        printk("no flash found for filesystem\n");
        return;
    }
    _erase_value = flash_get_parameters(dev)->erase_value;
    _page_size = static_cast<uint32_t>(first.size);
    _blocks_per_page = _page_size / FILESYSTEM_BLOCK_SIZE;
    _page_mask = -static_cast<int32_t>(_page_size);
    _scratch_page_address = static_cast<uint32_t>(last.start_offset - area->fa_off);
    printk("  erase page size %d\n", static_cast<int>(_page_size));
    printk("  blocks per page %d\n", static_cast<int>(_blocks_per_page));
    _row_flags = static_cast<uint8_t *>(port_malloc(_blocks_per_page, false));
    if (_row_flags == nullptr) {
        printk("Unable to allocate row flags (%d bytes)\n", static_cast<int>(_blocks_per_page));
        return;
    }
    std::memset(_row_flags, 0, _blocks_per_page);
    _current_page_address = -1;
    _block_count = _scratch_page_address / FILESYSTEM_BLOCK_SIZE;
    filesystem_area = area;
    replay_journal();
}

uint32_t supervisor_flash_get_block_size() {
    return FILESYSTEM_BLOCK_SIZE;
}

uint32_t supervisor_flash_get_block_count() {
    return filesystem_area == nullptr ? 0 : _block_count;
}

uint32_t supervisor_flash_read_blocks(uint8_t *dest, uint32_t block, uint32_t num_blocks) {
    if (filesystem_area == nullptr) {
        return 1;
    }
    flash_lock lock;
    for (uint32_t i = 0; i < num_blocks; ++i) {
        // block + i < block: the range wraps past the last block number.
        if (block + i < block || !read_block(dest + i * FILESYSTEM_BLOCK_SIZE, block + i)) {
            printk("error reading block %04d\n", static_cast<int>(block + i));
            return 1;
        }
    }
    return 0;
}

uint32_t supervisor_flash_write_blocks(const uint8_t *src, uint32_t block, uint32_t num_blocks) {
    if (filesystem_area == nullptr) {
        return 1;
    }
    flash_lock lock;
    for (uint32_t i = 0; i < num_blocks; ++i) {
        // block + i < block: the range wraps past the last block number.
        if (block + i < block || !write_block(src + i * FILESYSTEM_BLOCK_SIZE, block + i)) {
            printk("error writing block %04d\n", static_cast<int>(block + i));
            return 1;
        }
    }
    return 0;
}

void port_internal_flash_flush() {
    if (filesystem_area == nullptr) {
        return;
    }
    flash_lock lock;
    _flush_keep_cache(true);
}

void supervisor_flash_release_cache() {
    if (filesystem_area == nullptr) {
        return;
    }
    flash_lock lock;
    _flush_keep_cache(false);
}
