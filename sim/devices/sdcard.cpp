// An SD memory card in SPI mode, as the SD Physical Layer specification defines it, backed by an
// image file (what `mkfs.fat` makes and `mtools` reads).
//
// From power-up the card is in SD mode and listens only for CMD0 with a good CRC while it is
// selected, which puts it into SPI mode and the idle state. A command is six bytes (0x40 |
// index, a 32-bit argument, CRC7 and end bit); one filler byte later the card answers with R1
// (bit 0 idle, 2 illegal command, 3 CRC error, 4 erase sequence, 5 address, 6 parameter error),
// followed for some commands by more bytes (R3: the OCR, R7: the voltage check, R2: status) or a
// data block (the start token 0xFE, the data, a CRC16). While idle the card knows only CMD0,
// CMD1, CMD8, CMD55, CMD58, CMD59 and ACMD41; ACMD41 reports it idle until its initialisation
// time has passed. CRC checking is off in SPI mode until CMD59 turns it on, except for CMD0 and
// CMD8, which are always checked.
//
// Three kinds of card:
//   sdhc     version 2, high capacity: CSD 2.0, block addresses, OCR with CCS set; it stays idle
//            for a host that sent no CMD8 or no HCS in ACMD41 (one that can't address it)
//   sdsc     version 2, standard capacity (at most 2 GB): CSD 1.0, byte addresses, CCS clear
//   sdsc_v1  a version 1.x card: CMD8 is an illegal command
// The CSD describes the capacity in its own units; an image whose size they can't express
// exactly is used up to the largest size they can (the rest is logged as unused).
//
// Reads: CMD17 sends one block, CMD18 sends block after block until CMD12 (whose answer follows
// a stuff byte); a block past the end of the card comes as the error token 0x08 (out of range).
// Writes: CMD24 takes one block after the token 0xFE, CMD25 blocks after 0xFC until the stop
// token 0xFD; each block is answered with a data response (0x05 accepted, 0x0B CRC error, 0x0D
// write error, also for a block past the end) and the card is then busy (its data line held low)
// for its programming time, and again after the stop token. A card that is busy ignores commands.
// Also: CMD9 (CSD), CMD10 (CID), CMD13 (status), CMD16 (block length: up to 512 for reads on a
// standard-capacity card, 512 for writes), ACMD13 (SD status), ACMD22 (blocks written),
// ACMD23, ACMD42 and ACMD51 (SCR). Anything else is an illegal command, logged once.
//
//   [[part]]
//   model = "sdcard"
//   name = "sd"
//   bus = "spi0"
//   cs = "GP17"
//   file = "card.img"      # the card's contents, written through (relative to this file); a missing
//                          # file is made, blank, with size_mb; without `file` the card lives in memory
//   size_mb = 64           # the size of a blank card
//   kind = "sdhc"          # or "sdsc", "sdsc_v1"
//   inserted = true        # in the slot at power-up
//   fault = "none"         # "silent": never answers; "garbage": answers noise
//   init_ms = 20           # how long initialisation (ACMD41) takes
//   busy_us = 250          # programming time after a written block
//   log_commands = false   # every command, its answer and each multi-block write in the log
//
// Actions: "remove" and "insert" (a fresh card in power-up state, as after a power cycle);
// "fail" (the card dies in the middle of its next data block, read or written, and answers
// nothing until it is removed or "ok"); "silent", "garbage" and "ok" (stop answering, answer
// noise, answer normally again, the transfer in progress abandoned); "corrupt_command",
// "corrupt_write" and "corrupt_read" (one bit of the next command frame, the next block written
// or the next block read is flipped on the wire, after its CRC was computed, as noise would).
// The trace shows NAME_inserted.
#include "devices/part.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <map>
#include <set>
#include <utility>
#include <sys/stat.h>
#include <unistd.h>

namespace sim::devices {
namespace {

constexpr size_t kBlock = 512;
constexpr uint64_t kMaxStandardCapacity = 2ull << 30;

// R1 bits.
constexpr uint8_t kIdle = 0x01, kIllegal = 0x04, kCrcError = 0x08, kAddressError = 0x20,
                  kParameterError = 0x40;
// Tokens, data responses and the error token of a read past the end.
constexpr uint8_t kStartBlock = 0xFE, kStartMulti = 0xFC, kStopTran = 0xFD;
constexpr uint8_t kAccepted = 0x05, kRejectedCrc = 0x0B, kRejectedWrite = 0x0D;
constexpr uint8_t kErrorOutOfRange = 0x08;
constexpr uint8_t kStatusOutOfRange = 0x80; // second byte of R2
constexpr uint32_t kOcrVoltages = 0x00FF8000, kOcrReady = 0x80000000, kOcrCcs = 0x40000000;
constexpr uint32_t kHcs = 0x40000000;
constexpr size_t kFailAfterBytes = 100; // how far into a data block a failing card gets

uint8_t crc7(const uint8_t *data, size_t len) {
    uint8_t crc = 0;
    for (size_t i = 0; i < len; ++i) {
        for (int bit = 7; bit >= 0; --bit) {
            bool in = ((data[i] >> bit) & 1) ^ ((crc >> 6) & 1);
            crc = static_cast<uint8_t>((crc << 1) & 0x7F);
            if (in) {
                crc ^= 0x09;
            }
        }
    }
    return crc;
}

uint16_t crc16(const uint8_t *data, size_t len) {
    uint16_t crc = 0;
    for (size_t i = 0; i < len; ++i) {
        crc ^= static_cast<uint16_t>(data[i] << 8);
        for (int bit = 0; bit < 8; ++bit) {
            crc = static_cast<uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
        }
    }
    return crc;
}

// Bits msb..lsb of a register numbered as the SD standard does (bit 127 is the top bit of
// byte 0 of a 16-byte register).
template <size_t N> void set_bits(std::array<uint8_t, N> &reg, int msb, int lsb, uint64_t value) {
    for (int bit = lsb; bit <= msb; ++bit) {
        int index = static_cast<int>(N) - 1 - bit / 8;
        uint8_t mask = static_cast<uint8_t>(1u << (bit % 8));
        if ((value >> (bit - lsb)) & 1) {
            reg[index] |= mask;
        } else {
            reg[index] &= static_cast<uint8_t>(~mask);
        }
    }
}

// The card's contents: an image file read and written in place, or blocks in memory.
class Image {
  public:
    Image(Config &config) : file_(config.path("file")) {
        int64_t size_mb = config.integer("size_mb", 64, 1, 2 * 1024 * 1024);
        uint64_t wanted = static_cast<uint64_t>(size_mb) << 20;
        if (file_.empty()) {
            size_ = wanted;
            return;
        }
        fd_ = ::open(file_.c_str(), O_RDWR | O_CLOEXEC);
        if (fd_ < 0 && errno == ENOENT) {
            fd_ = ::open(file_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
            if (fd_ >= 0 && ::ftruncate(fd_, static_cast<off_t>(wanted)) != 0) {
                config.fail("file", "can't make " + file_ + ": " + std::strerror(errno));
            }
        }
        if (fd_ < 0) {
            config.fail("file", "can't open " + file_ + ": " + std::strerror(errno));
        }
        struct stat st;
        ::fstat(fd_, &st);
        size_ = static_cast<uint64_t>(st.st_size);
        if (config.has("size_mb") && size_ != wanted) {
            config.fail("size_mb", file_ + " holds " + std::to_string(size_) + " bytes, not the " +
                                       std::to_string(size_mb) + " MB of size_mb");
        }
    }
    ~Image() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Image(const Image &) = delete;
    Image &operator=(const Image &) = delete;

    uint64_t size() const { return size_; }

    bool read(uint64_t offset, uint8_t *buf, size_t len) const {
        if (fd_ < 0) {
            for (size_t done = 0; done < len; ++done) {
                auto block = blocks_.find((offset + done) / kBlock);
                buf[done] = block == blocks_.end() ? 0 : block->second[(offset + done) % kBlock];
            }
            return true;
        }
        ssize_t n = ::pread(fd_, buf, len, static_cast<off_t>(offset));
        if (n < 0) {
            return false;
        }
        std::memset(buf + n, 0, len - static_cast<size_t>(n)); // past a short file: never written
        return true;
    }

    bool write(uint64_t offset, const uint8_t *buf, size_t len) {
        if (fd_ < 0) {
            for (size_t done = 0; done < len; ++done) {
                auto &block = blocks_[(offset + done) / kBlock];
                block[(offset + done) % kBlock] = buf[done];
            }
            return true;
        }
        size_t done = 0;
        while (done < len) {
            ssize_t n = ::pwrite(fd_, buf + done, len - done, static_cast<off_t>(offset + done));
            if (n <= 0) {
                return false;
            }
            done += static_cast<size_t>(n);
        }
        return true;
    }

    const std::string &file() const { return file_; }

  private:
    std::string file_;
    int fd_ = -1;
    uint64_t size_ = 0;
    std::map<uint64_t, std::array<uint8_t, kBlock>> blocks_; // without a file; zeros elsewhere
};

enum class Kind { sdhc, sdsc, sdsc_v1 };
enum class Fault { none, silent, garbage };
enum class Phase {
    command,     // filler, or the bytes of a command frame
    write_token, // after CMD24 or between CMD25's blocks: waiting for a token
    write_data,  // a data block and its CRC
};

class SdCard : public SpiTarget {
  public:
    explicit SdCard(Config &config) : SpiTarget(config), image_(config) {
        std::string kind = config.choice("kind", {"sdhc", "sdsc", "sdsc_v1"}, "sdhc");
        kind_ = kind == "sdhc" ? Kind::sdhc : kind == "sdsc" ? Kind::sdsc : Kind::sdsc_v1;
        inserted_ = config.boolean("inserted", true);
        std::string fault = config.choice("fault", {"none", "silent", "garbage"}, "none");
        fault_ = fault == "silent" ? Fault::silent : fault == "garbage" ? Fault::garbage : Fault::none;
        init_ns_ = static_cast<int64_t>(config.number("init_ms", 20, 0, 10000) * 1e6);
        busy_ns_ = static_cast<int64_t>(config.number("busy_us", 250, 0, 1e6) * 1e3);
        log_commands_ = config.boolean("log_commands", false);
        if (kind_ != Kind::sdhc && image_.size() > kMaxStandardCapacity) {
            config.fail(
                "kind",
                "a standard-capacity card holds at most 2 GB; this image is larger (kind = \"sdhc\")");
        }
        if (!describe_capacity()) {
            config.fail(image_.file().empty() ? "size_mb" : "file", "too small for an SD card");
        }
        if (capacity_ < image_.size()) {
            log("the CSD describes %llu bytes; the image's last %llu bytes are not used",
                static_cast<unsigned long long>(capacity_),
                static_cast<unsigned long long>(image_.size() - capacity_));
        }
        make_registers();
        signal_ = declare_signal("inserted");
        show(signal_, inserted_);
        power_up();
    }

    void spi_select(bool selected) override {
        frame_len_ = 0; // a frame cut short by chip select is dropped
        if (!selected && !streaming_) {
            out_.clear();
        }
    }

    uint16_t spi_exchange(uint16_t in, const SpiFrame &frame) override {
        if (frame.bits != 8 || frame.cpol != frame.cpha) {
            if (first(mode_logged_))
                log("spoken to in SPI mode %d with %d-bit frames; it understands modes 0 and 3 with bytes",
                    (frame.cpol ? 2 : 0) + (frame.cpha ? 1 : 0), frame.bits);
            return 0xFF;
        }
        if (!inserted_ || dead_ || fault_ == Fault::silent) {
            return 0xFF; // nothing drives the data line: the pull-up
        }
        if (fault_ == Fault::garbage) {
            noise_ ^= noise_ << 13;
            noise_ ^= noise_ >> 17;
            noise_ ^= noise_ << 5;
            return static_cast<uint8_t>(noise_);
        }
        if (frame.frequency > 25000000) {
            if (first(speed_logged_))
                log("clocked at %u Hz, above the 25 MHz of its TRAN_SPEED", frame.frequency);
        }
        uint8_t out = next_out();
        if (!dead_) {
            receive(static_cast<uint8_t>(in));
        }
        return out;
    }

    bool act(const std::string &action) override {
        if (action == "remove" || action == "insert") {
            inserted_ = action == "insert";
            dead_ = false;
            show(signal_, inserted_);
            power_up();
        } else if (action == "fail") {
            fail_pending_ = true;
        } else if (action == "silent" || action == "garbage" || action == "ok") {
            fault_ = action == "silent" ? Fault::silent : action == "garbage" ? Fault::garbage : Fault::none;
            dead_ = false;
            abandon_transfer();
        } else if (action == "corrupt_command") {
            corrupt_command_ = true;
        } else if (action == "corrupt_write") {
            corrupt_write_ = true;
        } else if (action == "corrupt_read") {
            corrupt_read_ = true;
        } else {
            return false;
        }
        return true;
    }

    std::vector<std::string> actions() const override {
        return {"remove", "insert",          "fail",          "silent",      "garbage",
                "ok",     "corrupt_command", "corrupt_write", "corrupt_read"};
    }

  private:
    bool high_capacity() const { return kind_ == Kind::sdhc; }
    bool busy() const { return now_ns() < busy_until_ns_; }
    uint8_t r1() const { return idle_ ? kIdle : 0; }
    uint64_t address_of(uint32_t arg) const { return high_capacity() ? uint64_t{arg} * kBlock : arg; }

    // Whether a one-time note is still to be written (and from now on, isn't).
    static bool first(bool &done) { return !std::exchange(done, true); }

    // The CSD's capacity fields for the image's size: C_SIZE in 512 KB units for high capacity;
    // (C_SIZE + 1) * 2^(C_SIZE_MULT + 2) blocks of 2^READ_BL_LEN bytes otherwise, in the finest
    // units that reach.
    bool describe_capacity() {
        uint64_t size = image_.size();
        if (high_capacity()) {
            uint64_t units = std::min<uint64_t>(size >> 19, uint64_t{1} << 22);
            c_size_ = static_cast<uint32_t>(units - 1);
            capacity_ = units << 19;
            return units > 0;
        }
        for (int shift = 11; shift <= 20; ++shift) {
            uint64_t units = size >> shift;
            if (units <= 4096) {
                read_bl_len_ = shift <= 18 ? 9 : shift - 9;
                c_size_mult_ = shift - 2 - read_bl_len_;
                c_size_ = static_cast<uint32_t>(units - 1);
                capacity_ = units << shift;
                return units > 0;
            }
        }
        return false;
    }

    void make_registers() {
        // CSD: TAAC 1 ms, NSAC 0, 25 MHz, command classes 0, 2, 4, 5, 7, 8, 10, erase by blocks,
        // R2W_FACTOR x4, 512-byte writes.
        csd_.fill(0);
        set_bits(csd_, 127, 126, high_capacity() ? 1 : 0);
        set_bits(csd_, 119, 112, 0x0E);
        set_bits(csd_, 103, 96, 0x32);
        set_bits(csd_, 95, 84, 0x5B5);
        set_bits(csd_, 83, 80, high_capacity() ? 9 : read_bl_len_);
        if (high_capacity()) {
            set_bits(csd_, 69, 48, c_size_);
        } else {
            set_bits(csd_, 79, 79, 1); // READ_BL_PARTIAL
            set_bits(csd_, 73, 62, c_size_);
            set_bits(csd_, 61, 50, 0xFFF); // the VDD currents: the largest classes
            set_bits(csd_, 49, 47, static_cast<uint64_t>(c_size_mult_));
        }
        set_bits(csd_, 46, 46, 1);
        set_bits(csd_, 45, 39, 0x7F);
        set_bits(csd_, 28, 26, 2);
        set_bits(csd_, 25, 22, 9);
        csd_[15] = static_cast<uint8_t>((crc7(csd_.data(), 15) << 1) | 1);

        // CID: manufacturer 0x7E, OEM "TW", product "SIMSD", revision 1.0, a serial number from
        // the part's name, made in January 2024.
        cid_.fill(0);
        const char *oem_product = "TWSIMSD";
        cid_[0] = 0x7E;
        std::memcpy(&cid_[1], oem_product, 7);
        cid_[8] = 0x10;
        uint32_t serial = 2166136261u;
        for (char c : name()) {
            serial = (serial ^ static_cast<uint8_t>(c)) * 16777619u;
        }
        for (int i = 0; i < 4; ++i) {
            cid_[9 + i] = static_cast<uint8_t>(serial >> (24 - 8 * i));
        }
        set_bits(cid_, 19, 8, (24 << 4) | 1);
        cid_[15] = static_cast<uint8_t>((crc7(cid_.data(), 15) << 1) | 1);

        // SCR: physical layer 2.00 (1.01 for a version 1 card), its security version, 1 and 4-bit
        // buses.
        scr_.fill(0);
        scr_[0] = kind_ == Kind::sdsc_v1 ? 0x00 : 0x02;
        scr_[1] = high_capacity() ? 0x35 : 0x25;
    }

    // Power-up (or a card just inserted): SD mode, nothing pending.
    void power_up() {
        spi_mode_ = false;
        go_idle();
        busy_until_ns_ = 0;
        fail_pending_ = false;
    }

    void go_idle() {
        idle_ = true;
        crc_on_ = false;
        app_cmd_ = false;
        if_cond_seen_ = false;
        init_started_ns_ = -1;
        block_len_ = kBlock;
        status_ = 0;
        abandon_transfer();
    }

    void abandon_transfer() {
        phase_ = Phase::command;
        frame_len_ = 0;
        streaming_ = false;
        die_after_ = 0;
        out_.clear();
    }

    void die() {
        dead_ = true;
        fail_pending_ = false;
        abandon_transfer();
        log("fails in the middle of a data block and answers nothing more");
    }

    // What the card shifts out for the byte now being clocked: queued answers and data first,
    // then the next block of a multi-block read, then busy (0x00) or nothing (0xFF).
    uint8_t next_out() {
        if (out_.empty() && streaming_) {
            queue_read_block(stream_address_);
            stream_address_ += block_len_;
        }
        if (out_.empty()) {
            return busy() ? 0x00 : 0xFF;
        }
        uint8_t byte = out_.front();
        out_.pop_front();
        if (die_after_ > 0 && --die_after_ == 0) {
            die();
        }
        return byte;
    }

    void receive(uint8_t in) {
        switch (phase_) {
        case Phase::command:
            if (frame_len_ == 0 && ((in & 0xC0) != 0x40 || busy())) {
                return; // filler, or a command while the card programs, which it doesn't hear
            }
            frame_[frame_len_++] = in;
            if (frame_len_ == frame_.size()) {
                frame_len_ = 0;
                execute();
            }
            return;
        case Phase::write_token:
            if (busy()) {
                return;
            }
            if (in == (multi_ ? kStartMulti : kStartBlock)) {
                phase_ = Phase::write_data;
                data_.clear();
            } else if (multi_ && in == kStopTran) {
                end_multi_block_write();
            }
            return;
        case Phase::write_data:
            data_.push_back(in);
            if (fail_pending_ && data_.size() == kFailAfterBytes) {
                die();
            } else if (data_.size() == kBlock + 2) {
                finish_written_block();
            }
            return;
        }
    }

    void respond(std::initializer_list<uint8_t> bytes) {
        out_.clear();
        out_.push_back(0xFF); // one filler byte before the answer
        out_.insert(out_.end(), bytes);
    }

    // A data block the card sends: a filler byte, the start token, the data, its CRC16.
    void queue_data(const uint8_t *data, size_t len) {
        size_t start = out_.size() + 2;
        out_.push_back(0xFF);
        out_.push_back(kStartBlock);
        out_.insert(out_.end(), data, data + len);
        uint16_t crc = crc16(data, len);
        out_.push_back(static_cast<uint8_t>(crc >> 8));
        out_.push_back(static_cast<uint8_t>(crc));
        if (corrupt_read_) {
            corrupt_read_ = false;
            out_[start + len / 2] ^= 0x04;
        }
        if (fail_pending_) {
            fail_pending_ = false;
            die_after_ = start + kFailAfterBytes;
        }
    }

    void queue_read_block(uint64_t address) {
        if (address + block_len_ > capacity_) {
            out_.push_back(0xFF);
            out_.push_back(kErrorOutOfRange);
            status_ |= kStatusOutOfRange;
            streaming_ = false;
            if (log_commands_) log("read past the end of the card at byte %llu: out of range", address);
            return;
        }
        std::vector<uint8_t> block(block_len_);
        if (!image_.read(address, block.data(), block.size())) {
            log("can't read %s: %s", image_.file().c_str(), std::strerror(errno));
        }
        queue_data(block.data(), block.size());
    }

    void execute() {
        if (corrupt_command_) {
            corrupt_command_ = false;
            frame_[3] ^= 0x10;
        }
        uint8_t index = frame_[0] & 0x3F;
        uint32_t arg = (uint32_t{frame_[1]} << 24) | (frame_[2] << 16) | (frame_[3] << 8) | frame_[4];
        bool crc_ok = frame_[5] == ((crc7(frame_.data(), 5) << 1) | 1);
        if (!spi_mode_) {
            // SD mode answers on the command line, which isn't wired: silence, until a CMD0
            // with a good CRC selects SPI mode.
            if (index == 0 && crc_ok) {
                spi_mode_ = true;
                go_idle();
                respond({kIdle});
                if (log_commands_) log("CMD0: into SPI mode, idle");
            }
            return;
        }
        bool app = app_cmd_;
        app_cmd_ = false;
        const char *prefix = app ? "ACMD" : "CMD";
        if ((crc_on_ || index == 0 || index == 8) && !crc_ok) {
            respond({static_cast<uint8_t>(r1() | kCrcError)});
            if (log_commands_) log("%s%d 0x%08x: CRC error", prefix, index, arg);
            return;
        }
        if (streaming_ && index != 12) {
            streaming_ = false; // only CMD12 belongs in a multi-block read
        }
        uint8_t answer = dispatch(index, arg, app);
        if (log_commands_) log("%s%d 0x%08x: R1 0x%02x", prefix, index, arg, answer);
    }

    bool known_while_idle(uint8_t index, bool app) const {
        return index == 0 || index == 1 || index == 8 || index == 55 || index == 58 || index == 59 ||
               (app && index == 41);
    }

    // Runs a command; returns its R1.
    uint8_t dispatch(uint8_t index, uint32_t arg, bool app) {
        if (idle_ && !known_while_idle(index, app)) {
            respond({static_cast<uint8_t>(kIdle | kIllegal)});
            return kIdle | kIllegal;
        }
        if (app) {
            switch (index) {
            case 13: { // SD status: R2, then 64 bytes
                std::array<uint8_t, 64> sd_status{};
                respond({r1(), 0x00});
                queue_data(sd_status.data(), sd_status.size());
                return r1();
            }
            case 22: { // the blocks the last multi-block write wrote
                uint8_t count[4] = {static_cast<uint8_t>(written_ >> 24),
                                    static_cast<uint8_t>(written_ >> 16), static_cast<uint8_t>(written_ >> 8),
                                    static_cast<uint8_t>(written_)};
                respond({r1()});
                queue_data(count, sizeof count);
                return r1();
            }
            case 23: // blocks to pre-erase: a hint
            case 42: // the pull-up on CD/DAT3
                respond({r1()});
                return r1();
            case 41:
                return operating_condition(arg);
            case 51:
                respond({r1()});
                queue_data(scr_.data(), scr_.size());
                return r1();
            default:
                break; // other application commands are taken as the plain command
            }
        }
        switch (index) {
        case 0:
            go_idle();
            respond({kIdle});
            return kIdle;
        case 1:
            return operating_condition(arg);
        case 8:
            return interface_condition(arg);
        case 9:
        case 10:
            respond({r1()});
            queue_data(index == 9 ? csd_.data() : cid_.data(), 16);
            return r1();
        case 12:
            return stop_transmission();
        case 13:
            respond({r1(), status_});
            status_ = 0;
            return r1();
        case 16:
            return set_block_length(arg);
        case 17:
        case 18:
            return read(arg, index == 18);
        case 24:
        case 25:
            return write(arg, index == 25);
        case 55:
            app_cmd_ = true;
            respond({r1()});
            return r1();
        case 58: {
            uint32_t ocr = kOcrVoltages | (idle_ ? 0 : kOcrReady | (high_capacity() ? kOcrCcs : 0));
            respond({r1(), static_cast<uint8_t>(ocr >> 24), static_cast<uint8_t>(ocr >> 16),
                     static_cast<uint8_t>(ocr >> 8), static_cast<uint8_t>(ocr)});
            return r1();
        }
        case 59:
            crc_on_ = arg & 1;
            respond({r1()});
            return r1();
        default:
            if (unknown_logged_.insert(index).second) {
                log("CMD%d is not implemented: answered as an illegal command", index);
            }
            respond({static_cast<uint8_t>(r1() | kIllegal)});
            return r1() | kIllegal;
        }
    }

    // ACMD41 (or CMD1): starts initialisation, and reports idle until it is over.
    uint8_t operating_condition(uint32_t arg) {
        if (idle_) {
            if (init_started_ns_ < 0) {
                init_started_ns_ = now_ns();
            }
            bool addressable = !high_capacity() || ((arg & kHcs) && if_cond_seen_);
            if (!addressable) {
                if (first(hcs_logged_))
                    log("a host without high-capacity support (no CMD8, or HCS clear): the card stays idle");
            } else if (now_ns() - init_started_ns_ >= init_ns_) {
                idle_ = false;
            }
        }
        respond({r1()});
        return r1();
    }

    // CMD8: a version 2 card echoes the voltage range it accepts (2.7-3.6 V) and the pattern.
    uint8_t interface_condition(uint32_t arg) {
        if (kind_ == Kind::sdsc_v1) {
            respond({static_cast<uint8_t>(r1() | kIllegal)});
            return r1() | kIllegal;
        }
        if_cond_seen_ = true;
        uint8_t voltage = ((arg >> 8) & 0xF) == 1 ? 1 : 0;
        respond({r1(), 0x00, 0x00, voltage, static_cast<uint8_t>(arg)});
        return r1();
    }

    uint8_t stop_transmission() {
        if (!streaming_) {
            respond({r1()});
            return r1();
        }
        // The byte after the command is a stuff byte (the data that was coming), then R1.
        streaming_ = false;
        uint8_t stuff = out_.empty() ? 0xFF : out_.front();
        out_.clear();
        die_after_ = 0;
        out_.push_back(stuff);
        out_.push_back(r1());
        return r1();
    }

    uint8_t set_block_length(uint32_t arg) {
        if (high_capacity()) {
            respond({r1()}); // always 512
            return r1();
        }
        if (arg == 0 || arg > kBlock) {
            respond({static_cast<uint8_t>(r1() | kParameterError)});
            return r1() | kParameterError;
        }
        block_len_ = arg;
        respond({r1()});
        return r1();
    }

    uint8_t read(uint32_t arg, bool multi) {
        uint64_t address = address_of(arg);
        if (!high_capacity() && address % kBlock + block_len_ > kBlock) {
            respond({static_cast<uint8_t>(r1() | kAddressError)}); // crosses a physical block
            return r1() | kAddressError;
        }
        respond({r1()});
        if (multi) {
            streaming_ = true;
            stream_address_ = address;
        } else {
            queue_read_block(address);
        }
        return r1();
    }

    uint8_t write(uint32_t arg, bool multi) {
        uint64_t address = address_of(arg);
        if (!high_capacity() && address % kBlock != 0) {
            respond({static_cast<uint8_t>(r1() | kAddressError)});
            return r1() | kAddressError;
        }
        if (block_len_ != kBlock) {
            respond({static_cast<uint8_t>(r1() | kParameterError)}); // no partial writes
            return r1() | kParameterError;
        }
        respond({r1()});
        phase_ = Phase::write_token;
        multi_ = multi;
        write_address_ = address;
        write_start_ = address;
        written_ = 0;
        return r1();
    }

    void finish_written_block() {
        if (corrupt_write_) {
            corrupt_write_ = false;
            data_[kBlock / 3] ^= 0x01;
        }
        phase_ = multi_ ? Phase::write_token : Phase::command;
        uint16_t crc = static_cast<uint16_t>((data_[kBlock] << 8) | data_[kBlock + 1]);
        if (crc_on_ && crc16(data_.data(), kBlock) != crc) {
            out_.push_back(kRejectedCrc);
            if (log_commands_)
                log("block at byte %llu: CRC error", static_cast<unsigned long long>(write_address_));
            return;
        }
        if (write_address_ + kBlock > capacity_) {
            out_.push_back(kRejectedWrite);
            status_ |= kStatusOutOfRange;
            if (log_commands_)
                log("write past the end of the card at byte %llu: out of range",
                    static_cast<unsigned long long>(write_address_));
            return;
        }
        if (!image_.write(write_address_, data_.data(), kBlock)) {
            out_.push_back(kRejectedWrite);
            log("can't write %s: %s", image_.file().c_str(), std::strerror(errno));
            return;
        }
        write_address_ += kBlock;
        ++written_;
        out_.push_back(kAccepted);
        busy_until_ns_ = now_ns() + busy_ns_;
    }

    void end_multi_block_write() {
        phase_ = Phase::command;
        out_.push_back(0xFF); // one byte before the busy signal
        busy_until_ns_ = now_ns() + busy_ns_;
        if (log_commands_)
            log("CMD25 at block %llu ended after %u blocks",
                static_cast<unsigned long long>(write_start_ / kBlock), written_);
    }

    Image image_;
    Kind kind_;
    uint64_t capacity_ = 0;
    uint32_t c_size_ = 0;
    int read_bl_len_ = 9;
    int c_size_mult_ = 0;
    std::array<uint8_t, 16> csd_{}, cid_{};
    std::array<uint8_t, 8> scr_{};
    int64_t init_ns_;
    int64_t busy_ns_;
    bool log_commands_;
    int signal_;

    // The slot and faults.
    bool inserted_;
    Fault fault_;
    bool dead_ = false;
    bool fail_pending_ = false;
    bool corrupt_command_ = false, corrupt_write_ = false, corrupt_read_ = false;
    uint32_t noise_ = 0x2545F491;

    // The protocol.
    bool spi_mode_ = false;
    bool idle_ = true;
    bool crc_on_ = false;
    bool app_cmd_ = false;
    bool if_cond_seen_ = false;
    int64_t init_started_ns_ = -1;
    uint32_t block_len_ = kBlock;
    uint8_t status_ = 0;
    int64_t busy_until_ns_ = 0;
    Phase phase_ = Phase::command;
    std::array<uint8_t, 6> frame_{};
    size_t frame_len_ = 0;
    std::deque<uint8_t> out_;
    size_t die_after_ = 0; // bytes of out_ still sent before a failing card dies; 0: no failure due
    bool streaming_ = false;
    uint64_t stream_address_ = 0;
    bool multi_ = false;
    uint64_t write_address_ = 0, write_start_ = 0;
    uint32_t written_ = 0;
    std::vector<uint8_t> data_;

    bool mode_logged_ = false, speed_logged_ = false, hcs_logged_ = false;
    std::set<int> unknown_logged_;
};

} // namespace

std::unique_ptr<Part> make_sdcard(Config &config) {
    return std::make_unique<SdCard>(config);
}

} // namespace sim::devices
