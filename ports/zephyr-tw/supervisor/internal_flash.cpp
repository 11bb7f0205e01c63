// The internal drive's flash partition as 512-byte blocks, with a one-page write-back cache.
//
// NOR flash changes a block only by erasing its whole page (4096 bytes here), so writes are
// collected per page: the first write to a page that holds data makes it the cached page, and
// later writes to it only touch RAM until the page is flushed (erased once, then every block
// programmed back). A write to a block that is still erased on flash needs no erase and goes
// straight to flash. The partition's last page is reserved as scratch space: it stands in for
// the RAM buffers when the supervisor heap cannot provide them.
//
// Power cuts. Rewriting a page erases it first, which would lose the whole page, the blocks of
// files closed long ago included, if the power failed before its blocks were programmed back.
// So every rewrite first puts the page's complete new contents in the scratch page and a record
// of it in the journal partition, and start-up completes a rewrite that a cut interrupted (see
// "the journal of a page rewrite" below). The drive's own layout is unchanged by this: the
// journal lives outside it.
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
//
// Rewriting a page erases it, so for a moment none of its blocks exists in it: neither the ones
// being changed nor the neighbours that other, long closed files keep there. Every rewrite is
// therefore made recoverable first. The page's complete new contents go to the scratch page,
// then a record naming the page and the checksum of that copy goes to the journal page (a
// partition of its own, outside the drive), and only then is the page erased and programmed.
// At start-up the newest record, if it is not marked done, is completed from the copy.
//
// The journal page is a log of fixed-size records; a new one goes in the first erased slot, and
// the page is erased only when it is full (1 erase per 128 rewrites). A record moves through
// three states by programming words it was written with in the erased state: written (the copy
// is complete), erased (the page's erase has finished) and done. Each state word is set only
// after the step before it has completed, so a power cut leaves one of these situations:
// - no new record (or a half-written one, which fails its checksum): the page is untouched;
// - written, not erased: the page may be partly erased; it is rewritten from the copy;
// - erased, not done: the page holds erased bytes or the copy's, partly programmed; it is
//   rewritten from the copy, unless it holds anything else, which only a change made to the
//   flash with the board off can explain (the record is stale and dropped);
// - done: nothing to do.
// Cost per rewrite: one erase of the scratch page (unless the scratch page already holds the
// copy, as it does without RAM buffers), the copy's programming, one record, 1/128 erase of the
// journal page.

constexpr uint8_t kJournalPartitionId = 3;
constexpr uint32_t JOURNAL_MAGIC = 0x344a5754; // "TWJ4"
constexpr uint32_t JOURNAL_SET = 0;            // the value a state word is programmed to

struct journal_record_t {
    uint32_t magic;
    uint32_t page;       // partition offset of the page being rewritten
    uint32_t copy_sum;   // checksum of its new contents, as the scratch page holds them
    uint32_t record_sum; // over the three words above
    uint32_t erased;     // the erase value until the page's erase has completed
    uint32_t done;       // the erase value until the page has been rewritten
    uint32_t unused[2];
};
static_assert(sizeof(journal_record_t) == 32);

const flash_area *journal_area = nullptr;
uint32_t _journal_slots = 0;
uint32_t _journal_next_slot = 0; // the first erased slot (_journal_slots: the page is full)
int32_t _journal_slot = -1;      // the record of the rewrite in progress, or -1

uint32_t checksum_add(uint32_t sum, const uint8_t *data, size_t len) {
    for (size_t i = 0; i < len; ++i) {
        sum = (sum ^ data[i]) * 16777619u; // FNV-1a
    }
    return sum;
}
constexpr uint32_t CHECKSUM_START = 2166136261u;

uint32_t record_checksum(const journal_record_t &record) {
    return checksum_add(CHECKSUM_START, reinterpret_cast<const uint8_t *>(&record),
                        offsetof(journal_record_t, record_sum));
}

uint32_t erased_word() {
    uint32_t word;
    std::memset(&word, _erase_value, sizeof word);
    return word;
}

bool read_record(uint32_t slot, journal_record_t *record) {
    return flash_area_read(journal_area, static_cast<off_t>(slot * sizeof *record), record, sizeof *record) ==
           0;
}

bool record_is_erased(const journal_record_t &record) {
    return is_erased(reinterpret_cast<const uint8_t *>(&record), sizeof record);
}

bool record_is_valid(const journal_record_t &record) {
    return record.magic == JOURNAL_MAGIC && record.record_sum == record_checksum(record) &&
           record.page < _scratch_page_address && (record.page & (_page_size - 1)) == 0;
}

bool set_record_word(uint32_t slot, size_t offset) {
    const uint32_t value = JOURNAL_SET;
    return flash_area_write(journal_area, static_cast<off_t>(slot * sizeof(journal_record_t) + offset),
                            &value, sizeof value) == 0;
}

// The checksum of the scratch page's contents; false on a read error.
bool scratch_checksum(uint32_t *sum) {
    uint8_t block[FILESYSTEM_BLOCK_SIZE];
    *sum = CHECKSUM_START;
    for (uint32_t i = 0; i < _blocks_per_page; ++i) {
        if (!read_flash(_scratch_page_address + block_address(i), block)) {
            return false;
        }
        *sum = checksum_add(*sum, block, sizeof block);
    }
    return true;
}

bool scratch_page_erased() {
    for (uint32_t i = 0; i < _blocks_per_page; ++i) {
        if (!block_erased_on_flash(_scratch_page_address + block_address(i))) {
            return false;
        }
    }
    return true;
}

// Copies the RAM cache (the page's new contents, every block valid) into the scratch page.
bool copy_cache_to_scratch() {
    if (!scratch_page_erased() && !erase_page(_scratch_page_address)) {
        return false;
    }
    uint8_t block[FILESYSTEM_BLOCK_SIZE];
    for (uint32_t i = 0; i < _blocks_per_page; ++i) {
        const uint8_t *data = flash_cache_table[i];
        if (is_erased(data, FILESYSTEM_BLOCK_SIZE)) {
            continue;
        }
        uint32_t address = _scratch_page_address + block_address(i);
        if (!program_flash(address, data) || !read_flash(address, block) ||
            std::memcmp(block, data, sizeof block) != 0) {
            return false;
        }
    }
    return true;
}

// Writes the record of a rewrite of `page` whose new contents the scratch page holds. False when
// there is no journal or it can't be written: the rewrite then goes ahead unprotected.
bool journal_begin(uint32_t page) {
    if (journal_area == nullptr) {
        return false;
    }
    journal_record_t record;
    std::memset(&record, _erase_value, sizeof record);
    record.magic = JOURNAL_MAGIC;
    record.page = page;
    if (!scratch_checksum(&record.copy_sum)) {
        return false;
    }
    record.record_sum = record_checksum(record);
    if (_journal_next_slot >= _journal_slots) {
        // Full: every record in it is finished (this is the only rewrite in progress).
        if (flash_area_erase(journal_area, 0, journal_area->fa_size) != 0) {
            return false;
        }
        _journal_next_slot = 0;
    }
    uint32_t slot = _journal_next_slot++;
    if (flash_area_write(journal_area, static_cast<off_t>(slot * sizeof record), &record, sizeof record) !=
        0) {
        return false;
    }
    _journal_slot = static_cast<int32_t>(slot);
    return true;
}

void journal_mark(size_t offset) {
    if (_journal_slot >= 0) {
        set_record_word(static_cast<uint32_t>(_journal_slot), offset);
    }
}

void journal_end() {
    journal_mark(offsetof(journal_record_t, done));
    _journal_slot = -1;
}

// Whether every byte on flash can have come from programming the wanted one over an erase.
bool partly_programmed(const uint8_t *on_flash, const uint8_t *wanted) {
    for (size_t b = 0; b < FILESYSTEM_BLOCK_SIZE; ++b) {
        if ((on_flash[b] & wanted[b]) != wanted[b]) {
            return false;
        }
    }
    return true;
}

// Rewrites the page from the scratch page's copy; `same` is set when it already held it.
bool rewrite_from_scratch(uint32_t page, bool *same) {
    uint8_t block[FILESYSTEM_BLOCK_SIZE];
    uint8_t copy[FILESYSTEM_BLOCK_SIZE];
    *same = true;
    for (uint32_t i = 0; i < _blocks_per_page && *same; ++i) {
        if (!read_flash(page + block_address(i), block) ||
            !read_flash(_scratch_page_address + block_address(i), copy)) {
            return false;
        }
        *same = std::memcmp(block, copy, sizeof block) == 0;
    }
    if (*same) {
        return true;
    }
    if (!erase_page(page)) {
        return false;
    }
    for (uint32_t i = 0; i < _blocks_per_page; ++i) {
        if (!read_flash(_scratch_page_address + block_address(i), copy)) {
            return false;
        }
        if (!is_erased(copy, sizeof copy) && !program_flash(page + block_address(i), copy)) {
            return false;
        }
    }
    return true;
}

// At start-up: finds where the log goes on and completes a rewrite a power cut interrupted.
void replay_journal() {
    _journal_slot = -1;
    if (journal_area == nullptr) {
        return;
    }
    journal_record_t record;
    int32_t newest = -1;
    bool tail_erased = true; // every slot after the first erased one is erased too
    _journal_next_slot = _journal_slots;
    for (uint32_t slot = 0; slot < _journal_slots; ++slot) {
        if (!read_record(slot, &record)) {
            return;
        }
        if (!record_is_erased(record)) {
            tail_erased = tail_erased && _journal_next_slot == _journal_slots;
            if (_journal_next_slot == _journal_slots) {
                newest = static_cast<int32_t>(slot);
            }
        } else if (_journal_next_slot == _journal_slots) {
            _journal_next_slot = slot;
        }
    }
    if (!tail_erased) {
        // Records after a gap: an erase of the journal page that a cut interrupted. Records
        // appended in the gap would later be taken for older ones, so the page is erased before
        // it takes the next one. (The records before the gap are the newest.)
        _journal_next_slot = _journal_slots;
    }
    if (newest < 0 || !read_record(static_cast<uint32_t>(newest), &record) || !record_is_valid(record) ||
        record.done != erased_word()) {
        return; // nothing begun, a record the cut left half-written, or a finished rewrite
    }
    uint32_t slot = static_cast<uint32_t>(newest);
    uint32_t sum = 0;
    if (!scratch_checksum(&sum)) {
        return;
    }
    bool usable = sum == record.copy_sum;
    if (usable && record.erased != erased_word()) {
        // The erase had finished: the page can hold only erased or partly programmed bytes.
        uint8_t block[FILESYSTEM_BLOCK_SIZE];
        uint8_t copy[FILESYSTEM_BLOCK_SIZE];
        for (uint32_t i = 0; i < _blocks_per_page && usable; ++i) {
            usable = read_flash(record.page + block_address(i), block) &&
                     read_flash(_scratch_page_address + block_address(i), copy) &&
                     partly_programmed(block, copy);
        }
    }
    if (!usable) {
        printk("Dropping a stale flash journal for page %x\n", static_cast<unsigned>(record.page));
        set_record_word(slot, offsetof(journal_record_t, done));
        return;
    }
    bool same = false;
    if (!rewrite_from_scratch(record.page, &same)) {
        printk("Unable to complete the flash page rewrite at %x\n", static_cast<unsigned>(record.page));
        return; // tried again at the next start
    }
    if (!same) {
        printk("Completed an interrupted flash page rewrite at %x\n", static_cast<unsigned>(record.page));
    }
    set_record_word(slot, offsetof(journal_record_t, done));
}

// Opens the journal partition; without it page rewrites are not protected against power cuts.
void open_journal() {
    const flash_area *area = nullptr;
    if (flash_area_open(kJournalPartitionId, &area) != 0 || area == nullptr ||
        area->fa_size < sizeof(journal_record_t)) {
        printk("No flash journal: page rewrites are not protected\n");
        return;
    }
    journal_area = area;
    _journal_slots = static_cast<uint32_t>(area->fa_size / sizeof(journal_record_t));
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
        // The page's new contents go to the scratch page and the journal first, so that a cut
        // after the erase loses nothing.
        bool journaled = copy_cache_to_scratch() && journal_begin(page);
        if (!journaled) {
            printk("Rewriting flash page %x without a journal\n", static_cast<unsigned>(page));
        }
        if (erase_page(page)) {
            journal_mark(offsetof(journal_record_t, erased));
        }
        bool written = true;
        for (uint32_t i = 0; i < _blocks_per_page; ++i) {
            if ((_row_flags[i] & ROW_ERASED) == 0) {
                written = program_flash(page + block_address(i), flash_cache_table[i]) && written;
            }
            _row_flags[i] &= static_cast<uint8_t>(~ROW_DIRTY);
        }
        if (written) {
            journal_end();
        }
        _journal_slot = -1;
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
        // The scratch page now holds the page's new contents: the copy the journal needs.
        if (!journal_begin(page)) {
            printk("Rewriting flash page %x without a journal\n", static_cast<unsigned>(page));
        }
        if (erase_page(page)) {
            journal_mark(offsetof(journal_record_t, erased));
        }
        bool written = true;
        for (uint32_t i = 0; i < _blocks_per_page; ++i) {
            if (read_flash(_scratch_page_address + block_address(i), buffer) &&
                !is_erased(buffer, sizeof buffer)) {
                written = program_flash(page + block_address(i), buffer) && written;
            }
        }
        if (written) {
            journal_end();
        }
        _journal_slot = -1;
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
    open_journal();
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
