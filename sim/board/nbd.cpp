// The NBD server (see nbd.h). Every number on the wire is big-endian. A connection is a small
// state machine: greeting → options → transmission, each step reading exactly the bytes its
// header announces, so a malformed message is caught where it starts.
#include "board/nbd.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

namespace sim::nbd {
namespace {

// Runs one client's NBD session over a connected socket, from the greeting to the last request.
// serve() builds a Connection on the stack and calls run(), which goes on from handshake() to
// transmission() only when an option handler has chosen the export. Incoming bytes pass through
// read_exact() into fixed headers or sized buffers and are decoded with get16/32/64; replies are
// built in vectors with put16/32/64 and leave through write_all(). The two phases share info_,
// which the export's open() fills during the handshake and which later bounds every read and
// write. A handler's false or broken result means the socket failed, and it ends the session.
constexpr uint64_t kGreetingMagic = 0x4e42444d41474943ull; // "NBDMAGIC"
constexpr uint64_t kOptionMagic = 0x49484156454f5054ull;   // "IHAVEOPT"
constexpr uint64_t kOptionReplyMagic = 0x0003e889045565a9ull;
constexpr uint32_t kRequestMagic = 0x25609513u;
constexpr uint32_t kSimpleReplyMagic = 0x67446698u;

// Handshake flags (server) and client flags share their two bits.
constexpr uint16_t NBD_FLAG_FIXED_NEWSTYLE = 1 << 0;
constexpr uint16_t NBD_FLAG_NO_ZEROES = 1 << 1;
constexpr uint32_t kKnownClientFlags = NBD_FLAG_FIXED_NEWSTYLE | NBD_FLAG_NO_ZEROES;

enum Option : uint32_t {
    NBD_OPT_EXPORT_NAME = 1,
    NBD_OPT_ABORT = 2,
    NBD_OPT_LIST = 3,
    NBD_OPT_INFO = 6,
    NBD_OPT_GO = 7,
};

// Values with the top bit set are errors. An error ends only the option it answers, so the client
// may go on with another.
enum Reply : uint32_t {
    NBD_REP_ACK = 1,
    NBD_REP_SERVER = 2,
    NBD_REP_INFO = 3,
    NBD_REP_ERR_UNSUP = 0x80000001u,
    NBD_REP_ERR_INVALID = 0x80000003u,
    NBD_REP_ERR_UNKNOWN = 0x80000006u,
};

enum Info : uint16_t {
    NBD_INFO_EXPORT = 0,
    NBD_INFO_NAME = 1,
    NBD_INFO_DESCRIPTION = 2,
    NBD_INFO_BLOCK_SIZE = 3,
};

// Transmission flags.
constexpr uint16_t NBD_FLAG_HAS_FLAGS = 1 << 0;
constexpr uint16_t NBD_FLAG_READ_ONLY = 1 << 1;
constexpr uint16_t NBD_FLAG_SEND_FLUSH = 1 << 2;

enum Command : uint16_t {
    NBD_CMD_READ = 0,
    NBD_CMD_WRITE = 1,
    NBD_CMD_DISC = 2,
    NBD_CMD_FLUSH = 3,
};
constexpr uint16_t NBD_CMD_FLAG_FUA = 1 << 0;

// Magic (8), option (4) and data length (4).
constexpr size_t kOptionHeaderSize = 16;
// Magic (4), flags (2), type (2), cookie (8), offset (8) and length (4) make 28 bytes;
// transmission() decodes them at those offsets.
constexpr size_t kRequestSize = 28;
// Padding after the NBD_OPT_EXPORT_NAME reply, left out when both sides set NBD_FLAG_NO_ZEROES.
constexpr size_t kExportNameZeroes = 124;

uint16_t get16(const uint8_t *p) {
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}
// The high half is widened before the shift; shifting a promoted 16-bit value by 16 could overflow
// a signed int.
uint32_t get32(const uint8_t *p) {
    return static_cast<uint32_t>(get16(p)) << 16 | get16(p + 2);
}
uint64_t get64(const uint8_t *p) {
    return static_cast<uint64_t>(get32(p)) << 32 | get32(p + 4);
}

// Appends the high byte first, so 0x1234 goes out as 12 34. put32 and put64 build on this and
// inherit the order.
void put16(std::vector<uint8_t> &out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}
void put32(std::vector<uint8_t> &out, uint32_t v) {
    put16(out, static_cast<uint16_t>(v >> 16));
    put16(out, static_cast<uint16_t>(v));
}
void put64(std::vector<uint8_t> &out, uint64_t v) {
    put32(out, static_cast<uint32_t>(v >> 32));
    put32(out, static_cast<uint32_t>(v));
}
void put_bytes(std::vector<uint8_t> &out, const std::string &s) {
    out.insert(out.end(), s.begin(), s.end());
}

// True when [offset, offset + length) lies inside an export of `size` bytes.
bool in_range(uint64_t offset, uint32_t length, uint64_t size) {
    // Comparing with the space left avoids computing offset + length, which could wrap. With size
    // 1000 and offset 900, 100 bytes are left, so a length of 200 fails. The first test must come
    // first, because it keeps size - offset from wrapping.
    return offset <= size && length <= size - offset;
}

// Holds the state of one session. The export and hooks are kept by reference and must outlive the
// object, which holds in serve() because the object is a local there.
class Connection {
  public:
    Connection(int fd, Export &exp, const Hooks &hooks) : fd_(fd), export_(exp), hooks_(hooks) {}

    Outcome run() {
        Outcome outcome = Outcome::protocol_error;
        // A failed handshake returns without calling close(), even if an NBD_OPT_INFO has already
        // opened the export: close() marks the end of transmission, not the counterpart of each
        // open().
        if (!handshake(outcome)) {
            return outcome;
        }
        outcome = transmission();
        export_.close(outcome == Outcome::disconnected);
        return outcome;
    }

  private:
    // Socket I/O. Both fail (false) when the peer goes away.
    bool read_exact(void *buf, size_t len) {
        // The guard spans the whole loop, so the hooks fire once per call and not once per recv(),
        // and its destructor calls wait_end on every return path.
        Blocking blocking(hooks_);
        auto *p = static_cast<uint8_t *>(buf);
        while (len > 0) {
            // A stream socket may hand over fewer bytes than asked for, so the loop goes on until
            // len is used up. A result of 0 means the peer closed, which counts as failure even
            // halfway through a header. A len of 0 succeeds without touching the socket.
            ssize_t n = ::recv(fd_, p, len, 0);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                return false;
            }
            p += n;
            len -= static_cast<size_t>(n);
        }
        return true;
    }

    bool write_all(const void *buf, size_t len) {
        Blocking blocking(hooks_);
        auto *p = static_cast<const uint8_t *>(buf);
        while (len > 0) {
            // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error; otherwise SIGPIPE
            // would by default end the whole simulator.
            ssize_t n = ::send(fd_, p, len, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                return false;
            }
            p += n;
            len -= static_cast<size_t>(n);
        }
        return true;
    }

    bool write_all(const std::vector<uint8_t> &bytes) { return write_all(bytes.data(), bytes.size()); }

    // Scope guard that pairs wait_begin with wait_end. Either hook may be empty, and calling an
    // empty std::function throws, hence the tests.
    struct Blocking {
        const Hooks &hooks;
        explicit Blocking(const Hooks &h) : hooks(h) {
            if (hooks.wait_begin) {
                hooks.wait_begin();
            }
        }
        ~Blocking() {
            if (hooks.wait_end) {
                hooks.wait_end();
            }
        }
    };

    // ---- Handshake ---------------------------------------------------------------------------

    // True when the client chose the export with NBD_OPT_GO or NBD_OPT_EXPORT_NAME; otherwise
    // `outcome` says why the connection ends.
    bool handshake(Outcome &outcome) {
        std::vector<uint8_t> greeting;
        put64(greeting, kGreetingMagic);
        put64(greeting, kOptionMagic);
        put16(greeting, NBD_FLAG_FIXED_NEWSTYLE | NBD_FLAG_NO_ZEROES);
        uint8_t flags[4];
        // The client's 4 bytes of flags come only after the 18-byte greeting (8 + 8 + 2) has gone
        // out, so the order of the two calls matters.
        if (!write_all(greeting) || !read_exact(flags, sizeof flags)) {
            outcome = Outcome::closed_by_peer;
            return false;
        }
        uint32_t client_flags = get32(flags);
        // Unknown bits are refused because they could change the framing in ways this code doesn't
        // follow. Fixed newstyle is required because the option replies below depend on it.
        if ((client_flags & ~kKnownClientFlags) != 0 || (client_flags & NBD_FLAG_FIXED_NEWSTYLE) == 0) {
            outcome = Outcome::protocol_error;
            return false;
        }
        no_zeroes_ = (client_flags & NBD_FLAG_NO_ZEROES) != 0;

        // Every option counts, including those answered with an error. After the 64th option that
        // chooses nothing, its reply still goes out and then the session ends.
        for (int count = 0; count < kMaxOptions; ++count) {
            uint8_t header[kOptionHeaderSize];
            if (!read_exact(header, sizeof header)) {
                outcome = Outcome::closed_by_peer;
                return false;
            }
            uint32_t option = get32(header + 8);
            uint32_t length = get32(header + 12);
            // Both tests come before the buffer is allocated, so a length from the client can't
            // ask for more than 8192 bytes.
            if (get64(header) != kOptionMagic || length > kMaxOptionLength) {
                outcome = Outcome::protocol_error;
                return false;
            }
            std::vector<uint8_t> data(length);
            // The data is read before the option is looked at, so even an unsupported option
            // leaves the stream at the next header.
            if (!read_exact(data.data(), data.size())) {
                outcome = Outcome::closed_by_peer;
                return false;
            }
            OptionResult result = handle_option(option, data);
            if (result == OptionResult::chosen) {
                return true;
            }
            if (result != OptionResult::more) {
                // What remains here is aborted, no_export or broken; broken means a reply couldn't
                // be sent, so it is reported as closed_by_peer.
                outcome = result == OptionResult::aborted     ? Outcome::aborted
                          : result == OptionResult::no_export ? Outcome::no_export
                                                              : Outcome::closed_by_peer;
                return false;
            }
        }
        outcome = Outcome::protocol_error; // a client that never chooses holds the port for nothing
        return false;
    }

    // Only `more` keeps the option loop going; `chosen` starts transmission and the others end the
    // connection.
    enum class OptionResult { more, chosen, aborted, no_export, broken };

    OptionResult handle_option(uint32_t option, const std::vector<uint8_t> &data) {
        switch (option) {
        case NBD_OPT_EXPORT_NAME:
            return export_name(data);
        case NBD_OPT_ABORT:
            // The result is ignored on purpose of the outcome: the client is leaving, so it is
            // aborted whether or not the acknowledgement arrives.
            send_option_reply(option, NBD_REP_ACK, {});
            return OptionResult::aborted;
        case NBD_OPT_LIST:
            return list(data);
        case NBD_OPT_INFO:
        case NBD_OPT_GO:
            return info_or_go(option, data);
        default:
            return error_reply(option, NBD_REP_ERR_UNSUP, "option not supported");
        }
    }

    // Sends a 20-byte header (magic 8, option 4, type 4, payload length 4) and the payload in one
    // buffer. The option number is echoed so that the client can match the reply to its request.
    bool send_option_reply(uint32_t option, uint32_t type, const std::vector<uint8_t> &payload) {
        std::vector<uint8_t> reply;
        put64(reply, kOptionReplyMagic);
        put32(reply, option);
        put32(reply, type);
        put32(reply, static_cast<uint32_t>(payload.size()));
        reply.insert(reply.end(), payload.begin(), payload.end());
        return write_all(reply);
    }

    // Returns `more` once the error is sent, so a refused option doesn't end the handshake; only a
    // failed send does.
    OptionResult error_reply(uint32_t option, uint32_t type, const char *message) {
        std::vector<uint8_t> text(message, message + std::strlen(message));
        return send_option_reply(option, type, text) ? OptionResult::more : OptionResult::broken;
    }

    bool names_the_export(const std::string &name) const { return name.empty() || name == export_.name(); }

    // Reads info_, so it is meaningful only after a successful open().
    uint16_t transmission_flags() const {
        uint16_t flags = NBD_FLAG_HAS_FLAGS | NBD_FLAG_SEND_FLUSH;
        if (info_.read_only) {
            flags |= NBD_FLAG_READ_ONLY;
        }
        return flags;
    }

    // The old way of choosing: no error replies, an unknown name ends the connection.
    OptionResult export_name(const std::vector<uint8_t> &data) {
        std::string name(data.begin(), data.end());
        // The name is tested first, so a wrong name never opens the export.
        if (!names_the_export(name) || !export_.open(info_)) {
            return OptionResult::no_export;
        }
        std::vector<uint8_t> reply;
        put64(reply, info_.size);
        put16(reply, transmission_flags());
        // This reply has no option header: size (8) and flags (2), 10 bytes in all, or 134 with
        // the padding. The client reads a fixed length here, so both sides must agree on the
        // padding.
        if (!no_zeroes_) {
            reply.resize(reply.size() + kExportNameZeroes, 0);
        }
        return write_all(reply) ? OptionResult::chosen : OptionResult::broken;
    }

    OptionResult list(const std::vector<uint8_t> &data) {
        if (!data.empty()) {
            return error_reply(NBD_OPT_LIST, NBD_REP_ERR_INVALID, "NBD_OPT_LIST takes no data");
        }
        std::vector<uint8_t> entry;
        // The length prefix covers only the name: a 4-character name gives an 8-byte payload.
        put32(entry, static_cast<uint32_t>(export_.name().size()));
        put_bytes(entry, export_.name());
        bool sent = send_option_reply(NBD_OPT_LIST, NBD_REP_SERVER, entry) &&
                    send_option_reply(NBD_OPT_LIST, NBD_REP_ACK, {});
        return sent ? OptionResult::more : OptionResult::broken;
    }

    // Data: name length (32), name, number of information requests (16), the requests (16 each).
    OptionResult info_or_go(uint32_t option, const std::vector<uint8_t> &data) {
        const size_t size = data.size();
        // The first test guarantees that the name length can be read and that size - 6 doesn't
        // wrap; the second keeps the name and the request count inside the data. The 6 bytes are
        // the two length fields, so an empty name with no requests is the shortest valid form.
        if (size < 6 || get32(data.data()) > size - 6) {
            return error_reply(option, NBD_REP_ERR_INVALID, "malformed export request");
        }
        uint32_t name_length = get32(data.data());
        std::string name(data.begin() + 4, data.begin() + 4 + name_length);
        uint16_t requests = get16(data.data() + 4 + name_length);
        // The size must match exactly, with no trailing bytes. A 4-character name with two
        // requests needs 4 + 4 + 2 + 4 = 14. This also keeps the get16 in the loop below within
        // the data.
        if (size != 4 + name_length + 2 + 2u * requests) {
            return error_reply(option, NBD_REP_ERR_INVALID, "malformed export request");
        }
        if (!names_the_export(name)) {
            return error_reply(option, NBD_REP_ERR_UNKNOWN, "no such export");
        }
        // The same info_ is passed on each open, so a field that open() doesn't set keeps its
        // value from an earlier NBD_OPT_INFO. The values from the last open rule the transmission
        // phase.
        if (!export_.open(info_)) {
            return error_reply(option, NBD_REP_ERR_UNKNOWN, "no medium");
        }
        std::vector<uint8_t> item;
        put16(item, NBD_INFO_EXPORT);
        put64(item, info_.size);
        put16(item, transmission_flags());
        bool sent = send_option_reply(option, NBD_REP_INFO, item);
        for (uint16_t i = 0; i < requests && sent; ++i) {
            // Skips the two length fields and the name: with a 4-character name, the second
            // request is at 6 + 4 + 2 = 12.
            uint16_t wanted = get16(data.data() + 6 + name_length + 2u * i);
            item.clear();
            put16(item, wanted);
            if (wanted == NBD_INFO_NAME) {
                put_bytes(item, export_.name());
            } else if (wanted == NBD_INFO_DESCRIPTION) {
                put_bytes(item, info_.description);
            } else {
                continue; // the export and block-size items go out anyway; others are unknown
            }
            sent = send_option_reply(option, NBD_REP_INFO, item);
        }
        // Sent whether or not it was asked for, so that the client learns the largest request
        // accepted here.
        item.clear();
        put16(item, NBD_INFO_BLOCK_SIZE);
        put32(item, info_.minimum_block);
        put32(item, info_.preferred_block);
        put32(item, kMaxRequestLength);
        // The acknowledgement comes last because it closes the list of information replies. `sent`
        // carries any earlier failure through, and nothing more is written after one.
        sent = sent && send_option_reply(option, NBD_REP_INFO, item) &&
               send_option_reply(option, NBD_REP_ACK, {});
        if (!sent) {
            return OptionResult::broken;
        }
        // NBD_OPT_INFO gives the same replies as NBD_OPT_GO but stays in the option loop.
        return option == NBD_OPT_GO ? OptionResult::chosen : OptionResult::more;
    }

    // ---- Transmission ------------------------------------------------------------------------

    bool send_simple_reply(uint64_t cookie, uint32_t error, const uint8_t *data = nullptr, size_t len = 0) {
        std::vector<uint8_t> reply;
        put32(reply, kSimpleReplyMagic);
        put32(reply, error);
        put64(reply, cookie);
        return write_all(reply) && (len == 0 || write_all(data, len));
    }

    // Handles one request at a time and replies before reading the next, so replies go out in
    // request order.
    Outcome transmission() {
        for (;;) {
            uint8_t request[kRequestSize];
            if (!read_exact(request, sizeof request)) {
                return Outcome::closed_by_peer;
            }
            if (get32(request) != kRequestMagic) {
                return Outcome::protocol_error;
            }
            uint16_t flags = get16(request + 4);
            uint16_t type = get16(request + 6);
            // Opaque to the server; it is copied back into the reply so that the client can find
            // its request.
            uint64_t cookie = get64(request + 8);
            uint64_t offset = get64(request + 16);
            uint32_t length = get32(request + 24);

            bool ok = true;
            switch (type) {
            case NBD_CMD_READ:
                ok = do_read(cookie, flags, offset, length);
                break;
            case NBD_CMD_WRITE:
                // An oversized read needs no such exit: no payload follows it, so do_read()
                // answers with an error and the stream stays in step.
                if (length > kMaxRequestLength) {
                    // The payload can't be taken in, so the stream can't be followed past it.
                    send_simple_reply(cookie, NBD_EOVERFLOW);
                    return Outcome::protocol_error;
                }
                ok = do_write(cookie, flags, offset, length);
                break;
            case NBD_CMD_DISC:
                return Outcome::disconnected;
            case NBD_CMD_FLUSH:
                // The conditional evaluates only one side, so a flush with any field set is
                // refused without flushing.
                ok = send_simple_reply(cookie, flags != 0 || offset != 0 || length != 0 ? NBD_EINVAL
                                                                                        : export_.flush());
                break;
            default:
                ok = send_simple_reply(cookie, NBD_EINVAL);
                break;
            }
            if (!ok) {
                return Outcome::closed_by_peer;
            }
        }
    }

    bool do_read(uint64_t cookie, uint16_t flags, uint64_t offset, uint32_t length) {
        // FUA is accepted on a read but has no effect. The length limit also bounds the buffer
        // allocated below.
        if ((flags & ~NBD_CMD_FLAG_FUA) != 0 || length == 0 || length > kMaxRequestLength ||
            !in_range(offset, length, info_.size)) {
            return send_simple_reply(cookie, NBD_EINVAL);
        }
        std::vector<uint8_t> buffer;
        if (!allocate(buffer, length)) {
            return send_simple_reply(cookie, NBD_ENOMEM);
        }
        // The whole block is read before the reply starts, because an error can't be reported once
        // a success header has gone out.
        Error err = export_.read(offset, length, buffer.data());
        if (err != NBD_OK) {
            return send_simple_reply(cookie, err);
        }
        return send_simple_reply(cookie, NBD_OK, buffer.data(), buffer.size());
    }

    bool do_write(uint64_t cookie, uint16_t flags, uint64_t offset, uint32_t length) {
        std::vector<uint8_t> payload;
        if (!allocate(payload, length)) {
            return false; // the payload can't be taken in: drop the connection
        }
        // The payload is taken off the socket before any check. A write refused without reading it
        // would leave its bytes to be parsed as the next request header.
        if (!read_exact(payload.data(), payload.size())) {
            return false;
        }
        Error err = NBD_OK;
        // The first failing test decides the error, so on a read-only export even a malformed
        // write gets EPERM.
        if (info_.read_only) {
            err = NBD_EPERM;
        } else if ((flags & ~NBD_CMD_FLAG_FUA) != 0 || length == 0) {
            err = NBD_EINVAL;
        } else if (!in_range(offset, length, info_.size)) {
            err = NBD_ENOSPC;
        } else {
            err = export_.write(offset, length, payload.data());
            // The flush runs before the reply, so success on a FUA write means that the flush
            // succeeded too; its error becomes the write's error.
            if (err == NBD_OK && (flags & NBD_CMD_FLAG_FUA) != 0) {
                err = export_.flush();
            }
        }
        return send_simple_reply(cookie, err);
    }

    // Turns running out of memory into a result, so that do_read() can answer ENOMEM and keep the
    // connection. Callers have already limited length to kMaxRequestLength.
    static bool allocate(std::vector<uint8_t> &buffer, size_t length) {
        try {
            buffer.resize(length);
            return true;
        } catch (const std::bad_alloc &) {
            return false;
        }
    }

    int fd_;
    Export &export_;
    const Hooks &hooks_;
    bool no_zeroes_ = false;
    ExportInfo info_;
};

} // namespace

Outcome serve(int fd, Export &exp, const Hooks &hooks) {
    Connection connection(fd, exp, hooks);
    return connection.run();
}

} // namespace sim::nbd
