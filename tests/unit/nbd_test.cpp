// The NBD server against a scripted client on a socket pair: the handshake, the transmission
// requests, and hostile input, which must get an error or a closed connection, never a crash,
// a hang or a touch outside the export.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "board/nbd.h"

namespace {

using sim::nbd::Outcome;

// The client opens each well-formed option with the first value, and the server opens its option
// replies with the second. greet() also expects the first one inside the server's greeting.
constexpr uint64_t kOptionMagic = 0x49484156454f5054ull;
constexpr uint64_t kOptionReplyMagic = 0x0003e889045565a9ull;
constexpr uint32_t kRequestMagic = 0x25609513u;
constexpr uint32_t kSimpleReplyMagic = 0x67446698u;
constexpr uint32_t OPT_EXPORT_NAME = 1, OPT_ABORT = 2, OPT_LIST = 3, OPT_INFO = 6, OPT_GO = 7,
                   OPT_STRUCTURED_REPLY = 8;
// Error replies have the top bit set. An information reply is the one type after which the loops
// below keep reading; an acknowledgement or an error ends the sequence.
constexpr uint32_t REP_ACK = 1, REP_SERVER = 2, REP_INFO = 3, REP_ERR_UNSUP = 0x80000001u,
                   REP_ERR_INVALID = 0x80000003u, REP_ERR_UNKNOWN = 0x80000006u;
constexpr uint16_t CMD_READ = 0, CMD_WRITE = 1, CMD_DISC = 2, CMD_FLUSH = 3;
constexpr uint16_t TFLAG_READ_ONLY = 2;
// 65536 bytes, or 0x10000, so the eight-byte size on the wire reads 0, 0, 0, 0, 0, 1, 0, 0.
constexpr uint32_t kExportSize = 64 * 1024;

using Bytes = std::vector<uint8_t>;

// Appends the low `bytes` bytes of v, most significant first, which is the order NBD uses on the
// wire: put(b, 0x1234, 2) appends 0x12 and then 0x34. Higher bits of v are dropped.
void put(Bytes &b, uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) {
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
}
// The inverse of put(). The checked at() throws when a reply is shorter than the field asked for,
// so a truncated answer fails the test instead of reading outside the vector.
uint64_t get(const Bytes &b, size_t at, int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) {
        v = v << 8 | b.at(at + i);
    }
    return v;
}

// A disk in memory that records what the server asked of it.
struct MemoryExport : sim::nbd::Export {
    // The parentheses matter: they ask for kExportSize bytes, where braces would mean a list of
    // elements.
    Bytes data = Bytes(kExportSize);
    bool read_only = false;
    bool available = true;
    bool fail_reads = false;
    // The server thread changes these counts. The tests look at them after a reply or a join, when
    // the server has finished the call being counted.
    int flushes = 0;
    int writes = 0;
    int closes = 0;
    bool closed_orderly = false;

    // Fills the disk with 5, 18, 31, 44 and so on, modulo 256. As 13 is odd, the pattern repeats
    // only after 256 bytes, so data taken from a slightly wrong offset does not match.
    MemoryExport() {
        for (size_t i = 0; i < data.size(); ++i) {
            data[i] = static_cast<uint8_t>(i * 13 + 5);
        }
    }
    std::string name() const override { return "TARNKIT"; }
    // Fills in the description even when it then returns false, which stands for a drive without a
    // medium.
    bool open(sim::nbd::ExportInfo &info) override {
        info.size = data.size();
        info.read_only = read_only;
        info.description = "Zephyr FlashDisk 0.00";
        return available;
    }
    // The failure switch is tested before the copy, so a failing read leaves the server's buffer
    // untouched. The range check comes first because the server must refuse a bad range itself and
    // not pass it on.
    sim::nbd::Error read(uint64_t offset, uint32_t length, uint8_t *out) override {
        EXPECT_LE(offset + length, data.size());
        if (fail_reads) {
            return sim::nbd::NBD_EIO;
        }
        std::memcpy(out, data.data() + offset, length);
        return sim::nbd::NBD_OK;
    }
    // Being called at all on a read-only export is a test failure: the server has to refuse the
    // write before it gets here. The count lets tests prove that no write arrived.
    sim::nbd::Error write(uint64_t offset, uint32_t length, const uint8_t *in) override {
        EXPECT_LE(offset + length, data.size());
        EXPECT_FALSE(read_only);
        ++writes;
        std::memcpy(data.data() + offset, in, length);
        return sim::nbd::NBD_OK;
    }
    sim::nbd::Error flush() override {
        ++flushes;
        return sim::nbd::NBD_OK;
    }
    // The flag tells a session ended by a disconnect request from one that broke off; the count
    // shows whether transmission began at all.
    void close(bool orderly) override {
        ++closes;
        closed_orderly = orderly;
    }
};

// A parsed option reply. The default type 0 is neither an information reply nor an
// acknowledgement, so a reply that never came ends the callers' loops.
struct OptionReply {
    uint32_t option = 0;
    uint32_t type = 0;
    Bytes data;
};

// The server on one end of a socket pair, the test's client on the other.
class NbdServer : public ::testing::Test {
  protected:
    // Runs the server on its own thread. A test may call this again only after joining the earlier
    // thread, since assigning to a joinable std::thread terminates the process, and after closing
    // the earlier client socket, whose descriptor is overwritten here.
    void start() {
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        client_ = fds[0];
        int server = fds[1];
        timeval timeout{5, 0}; // a server that stops answering fails the test instead of hanging it
        ::setsockopt(client_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        // The descriptor is captured by value because the local variable is gone once start()
        // returns. The thread owns that end and closes it when serve() returns, which is what
        // server_closed() detects. outcome_ is written on this thread, so read it only after a
        // join.
        server_ = std::thread([this, server] {
            outcome_ = sim::nbd::serve(server, export_);
            ::close(server);
        });
    }

    // The client end is closed before the join: a server still waiting for input then sees the end
    // of the stream and returns, where joining first could wait forever. Tests that close the
    // socket themselves set client_ to -1, so it is not closed twice.
    void TearDown() override {
        if (client_ >= 0) {
            ::close(client_);
        }
        if (server_.joinable()) {
            server_.join();
        }
    }

    // Shuts down only the sending direction, so the server sees the end of the stream between
    // requests, then waits for its verdict. The caller still has to close the client socket or
    // leave it to TearDown().
    Outcome finish() {
        ::shutdown(client_, SHUT_WR);
        server_.join();
        return outcome_;
    }

    // Loops because a stream socket may accept fewer bytes than offered. MSG_NOSIGNAL turns a
    // write to a closed connection into an error return; without it SIGPIPE would kill the test
    // program.
    void send(const Bytes &bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = ::send(client_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) {
                return; // the server closed: the reads will tell
            }
            done += static_cast<size_t>(n);
        }
    }

    // Exactly n bytes, or fewer when the server closed the connection (or went silent).
    Bytes receive(size_t n) {
        Bytes out(n);
        size_t done = 0;
        while (done < n) {
            ssize_t got = ::recv(client_, out.data() + done, n - done, 0);
            // Zero means the server closed its end; a negative result covers a reset as well as
            // the five-second timeout set in start().
            if (got <= 0) {
                break;
            }
            done += static_cast<size_t>(got);
        }
        // Cut to what arrived, so callers recognise a lost connection by comparing the size with
        // what they asked for.
        out.resize(done);
        return out;
    }

    // True when the server has closed its end (and sent nothing more). A close that leaves
    // unread bytes behind shows as a reset.
    bool server_closed() {
        // A timeout also gives a negative result but with a different errno, so a server that
        // merely goes silent does not count as closed. Neither does one that sent another byte,
        // and that byte is consumed.
        uint8_t byte;
        ssize_t n = ::recv(client_, &byte, 1, 0);
        return n == 0 || (n < 0 && errno == ECONNRESET);
    }

    // Takes the server's 18 bytes (two eight-byte magics and two bytes of flags) and answers with
    // four bytes of client flags. The default 3 accepts both offered features; tests pass other
    // values to refuse one or to send undefined bits.
    void greet(uint32_t client_flags = 3) {
        Bytes greeting = receive(18);
        ASSERT_EQ(greeting.size(), 18u);
        EXPECT_EQ(get(greeting, 0, 8), 0x4e42444d41474943ull);
        EXPECT_EQ(get(greeting, 8, 8), kOptionMagic);
        EXPECT_EQ(get(greeting, 16, 2), 3u) << "fixed newstyle, no zeroes";
        Bytes flags;
        put(flags, client_flags, 4);
        send(flags);
    }

    // The length field matches the data, so a test that needs a false length has to build the
    // header by hand. The magic can be replaced to break the framing.
    void send_option(uint32_t option, const Bytes &data, uint64_t magic = kOptionMagic) {
        Bytes b;
        put(b, magic, 8);
        put(b, option, 4);
        put(b, data.size(), 4);
        b.insert(b.end(), data.begin(), data.end());
        send(b);
    }

    // Reads the 20-byte header (magic 8, option 4, type 4, length 4) and then as many data bytes
    // as it announces. Without a full header it records a failure and returns the default reply.
    OptionReply option_reply() {
        OptionReply r;
        Bytes header = receive(20);
        if (header.size() != 20) {
            ADD_FAILURE() << "no option reply";
            return r;
        }
        EXPECT_EQ(get(header, 0, 8), kOptionReplyMagic);
        r.option = static_cast<uint32_t>(get(header, 8, 4));
        r.type = static_cast<uint32_t>(get(header, 12, 4));
        r.data = receive(get(header, 16, 4));
        return r;
    }

    // Builds the data of a GO or INFO option: a four-byte name length, the name, a two-byte count
    // and two bytes for each information request. "TARNKIT" with {1, 2} takes 4 + 7 + 2 + 4 = 17
    // bytes.
    static Bytes go_data(const std::string &name, std::vector<uint16_t> infos = {}) {
        Bytes d;
        put(d, name.size(), 4);
        d.insert(d.end(), name.begin(), name.end());
        put(d, infos.size(), 2);
        for (uint16_t i : infos) {
            put(d, i, 2);
        }
        return d;
    }

    // Greets and chooses the export with NBD_OPT_GO; returns the transmission flags.
    uint16_t go() {
        greet();
        send_option(OPT_GO, go_data(""));
        uint16_t flags = 0;
        for (;;) {
            OptionReply r = option_reply();
            // Information type 0 describes the export: the type in bytes 0 and 1, the size in 2 to
            // 9, the transmission flags in 10 and 11.
            if (r.type == REP_INFO && get(r.data, 0, 2) == 0) {
                flags = static_cast<uint16_t>(get(r.data, 10, 2));
            }
            // Whatever is not an information reply ends the loop, including the empty reply for a
            // lost connection, so a failing server cannot keep it spinning.
            if (r.type != REP_INFO) {
                EXPECT_EQ(r.type, REP_ACK);
                return flags;
            }
        }
    }

    // Sends a 28-byte header and then the payload. The length field and the payload are
    // independent, so a test can announce more than it sends. The cookie is raised before use,
    // which leaves cookie_ naming the latest request for reply() to compare; hence one request at
    // a time.
    void send_request(uint16_t type, uint64_t offset, uint32_t length, const Bytes &payload = {},
                      uint16_t flags = 0, uint32_t magic = kRequestMagic) {
        Bytes b;
        put(b, magic, 4);
        put(b, flags, 2);
        put(b, type, 2);
        put(b, ++cookie_, 8);
        put(b, offset, 8);
        put(b, length, 4);
        b.insert(b.end(), payload.begin(), payload.end());
        send(b);
    }

    // The error of the simple reply to the last request (-1 when none came), and its data.
    int64_t reply(size_t data_length = 0, Bytes *data = nullptr) {
        // The header holds the magic at 0, the error at 4 and the cookie at 8. The wider return
        // type keeps -1 distinct from every 32-bit error value.
        Bytes header = receive(16);
        if (header.size() != 16) {
            return -1;
        }
        EXPECT_EQ(get(header, 0, 4), kSimpleReplyMagic);
        EXPECT_EQ(get(header, 8, 8), cookie_);
        uint32_t error = static_cast<uint32_t>(get(header, 4, 4));
        // Data follows only a successful read. Waiting for it after an error would block until the
        // timeout or swallow the next reply.
        if (error == 0 && data_length > 0) {
            Bytes got = receive(data_length);
            if (data) {
                *data = got;
            }
        }
        return error;
    }

    // Fetches through the server and not from export_, so it also proves that the connection is
    // still in step.
    Bytes read_back(uint64_t offset, uint32_t length) {
        send_request(CMD_READ, offset, length);
        Bytes data;
        EXPECT_EQ(reply(length, &data), 0);
        return data;
    }

    MemoryExport export_;
    int client_ = -1;
    std::thread server_;
    Outcome outcome_ = Outcome::closed_by_peer;
    // Keeps counting across the connections of one test, so a reply meant for an earlier request
    // does not match.
    uint64_t cookie_ = 0;
};

TEST_F(NbdServer, go_describes_the_export_then_reads_writes_and_flushes_reach_it) {
    start();
    greet();
    // Asks for the name (1) and the description (2). The server sends the export and block size
    // information as well, which makes four information replies and the acknowledgement.
    send_option(OPT_GO, go_data("TARNKIT", {1, 2}));
    std::vector<OptionReply> replies;
    do {
        replies.push_back(option_reply());
    } while (replies.back().type == REP_INFO);
    // An assertion, because the indexing below needs all five replies.
    ASSERT_EQ(replies.size(), 5u);
    // Two bytes of type 0, eight bytes of size 0x10000, then flags 5: bit 0 says that flags are
    // present and bit 2 that flush works. Bit 1, read-only, is clear.
    EXPECT_EQ(replies[0].data, (Bytes{0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 5}))
        << "size 64 KiB, has flags, can flush";
    // The text starts after the two-byte information type and has no terminator.
    EXPECT_EQ(std::string(replies[1].data.begin() + 2, replies[1].data.end()), "TARNKIT");
    EXPECT_EQ(std::string(replies[2].data.begin() + 2, replies[2].data.end()), "Zephyr FlashDisk 0.00");
    EXPECT_EQ(get(replies[3].data, 0, 2), 3u) << "block sizes";
    EXPECT_EQ(get(replies[3].data, 2, 4), 1u);
    EXPECT_EQ(get(replies[3].data, 6, 4), 4096u);
    EXPECT_EQ(replies[4].type, REP_ACK);

    Bytes payload = {0xde, 0xad, 0xbe, 0xef, 0x01};
    // Bytes 1021 to 1025 start and end off any block boundary and cross the one at 1024, as the
    // announced minimum block size of 1 permits.
    send_request(CMD_WRITE, 1021, 5, payload);
    EXPECT_EQ(reply(), 0);
    EXPECT_EQ(read_back(1021, 5), payload);
    // Offset 65533 plus 3 is exactly 65536, the largest end a request may have.
    EXPECT_EQ(read_back(kExportSize - 3, 3), (Bytes(export_.data.end() - 3, export_.data.end())))
        << "the last bytes are in range";
    send_request(CMD_FLUSH, 0, 0);
    EXPECT_EQ(reply(), 0);
    EXPECT_EQ(export_.flushes, 1);
    // The server has to call flush() itself here, which takes the count from 1 to 2 without a
    // flush request.
    send_request(CMD_WRITE, 0, 1, {7}, 1 /* FUA */);
    EXPECT_EQ(reply(), 0);
    EXPECT_EQ(export_.flushes, 2) << "a forced-unit-access write is flushed";
    // A disconnect gets no reply: the next thing the client sees must be the close.
    send_request(CMD_DISC, 0, 0);
    EXPECT_TRUE(server_closed());
    server_.join();
    EXPECT_EQ(outcome_, Outcome::disconnected);
    EXPECT_EQ(export_.closes, 1);
    EXPECT_TRUE(export_.closed_orderly);
}

TEST_F(NbdServer, export_name_chooses_the_export_the_old_way) {
    // The answer is a size of 8 bytes and flags of 2, then 124 zeroes unless the client set flag
    // bit 1. Flags 1 therefore give 134 bytes and flags 3 give 10.
    struct Case {
        const char *name;
        uint32_t client_flags;
        size_t zeroes;
    } cases[] = {{"", 1, 124}, {"TARNKIT", 3, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        start();
        greet(c.client_flags);
        send_option(OPT_EXPORT_NAME, Bytes(c.name, c.name + std::strlen(c.name)));
        Bytes answer = receive(10 + c.zeroes);
        ASSERT_EQ(answer.size(), 10 + c.zeroes);
        EXPECT_EQ(get(answer, 0, 8), kExportSize);
        // Transmission starts right after the answer, with no acknowledgement. One zero too many
        // would shift the reply header and fail its magic check.
        EXPECT_EQ(read_back(0, 4), Bytes(export_.data.begin(), export_.data.begin() + 4));
        EXPECT_EQ(finish(), Outcome::closed_by_peer);
        ::close(client_);
        client_ = -1;
    }
}

TEST_F(NbdServer, info_and_list_describe_without_choosing) {
    start();
    greet();
    send_option(OPT_LIST, {});
    OptionReply server = option_reply();
    EXPECT_EQ(server.type, REP_SERVER);
    // A four-byte length of 7, then the name.
    EXPECT_EQ(server.data, (Bytes{0, 0, 0, 7, 'T', 'A', 'R', 'N', 'K', 'I', 'T'}));
    EXPECT_EQ(option_reply().type, REP_ACK);
    send_option(OPT_INFO, go_data(""));
    OptionReply r;
    do {
        r = option_reply();
    } while (r.type == REP_INFO);
    EXPECT_EQ(r.type, REP_ACK);
    // Still being able to abort shows that neither LIST nor INFO moved the connection on to
    // transmission.
    send_option(OPT_ABORT, {});
    EXPECT_EQ(option_reply().type, REP_ACK);
    EXPECT_TRUE(server_closed());
    server_.join();
    EXPECT_EQ(outcome_, Outcome::aborted);
    EXPECT_EQ(export_.closes, 0) << "transmission never began";
}

TEST_F(NbdServer, a_read_only_export_says_so_and_refuses_writes) {
    export_.read_only = true;
    Bytes before = export_.data;
    start();
    EXPECT_EQ(go() & TFLAG_READ_ONLY, TFLAG_READ_ONLY);
    // The server must take in the four payload bytes even though it refuses the write. Left in the
    // stream, they would be read as the start of the flush request that follows.
    send_request(CMD_WRITE, 0, 4, {1, 2, 3, 4});
    EXPECT_EQ(reply(), 1) << "EPERM";
    send_request(CMD_FLUSH, 0, 0);
    EXPECT_EQ(reply(), 0);
    EXPECT_EQ(read_back(0, 4), Bytes(before.begin(), before.begin() + 4));
    EXPECT_EQ(export_.writes, 0);
}

TEST_F(NbdServer, malformed_options_get_an_error_reply_or_a_closed_connection) {
    // One malformed message per row. A nonzero error must leave the connection in the option
    // phase; zero means the framing is lost or the option has no way to report an error, so the
    // server can only close. The row with count 9 carries a single information request after it.
    struct Case {
        const char *what;
        uint32_t client_flags;
        uint64_t magic;
        uint32_t option;
        Bytes data;
        uint32_t error; // 0: the connection must close instead
        Outcome outcome;
    } cases[] = {
        {"unknown client flags", 0x80000003u, kOptionMagic, OPT_GO, {}, 0, Outcome::protocol_error},
        {"client without fixed newstyle", 0, kOptionMagic, OPT_GO, {}, 0, Outcome::protocol_error},
        {"bad option magic", 3, 0x1122334455667788ull, OPT_GO, go_data(""), 0, Outcome::protocol_error},
        {"name longer than the option",
         3,
         kOptionMagic,
         OPT_GO,
         {0xff, 0xff, 0xff, 0xf0, 'a', 0, 0},
         REP_ERR_INVALID,
         Outcome::aborted},
        {"option shorter than its fields",
         3,
         kOptionMagic,
         OPT_GO,
         {0, 0},
         REP_ERR_INVALID,
         Outcome::aborted},
        {"more information requests than sent",
         3,
         kOptionMagic,
         OPT_INFO,
         {0, 0, 0, 0, 0, 9, 0, 1},
         REP_ERR_INVALID,
         Outcome::aborted},
        {"unknown export", 3, kOptionMagic, OPT_GO, go_data("OTHER"), REP_ERR_UNKNOWN, Outcome::aborted},
        {"list with data", 3, kOptionMagic, OPT_LIST, {1}, REP_ERR_INVALID, Outcome::aborted},
        {"unsupported option", 3, kOptionMagic, OPT_STRUCTURED_REPLY, {}, REP_ERR_UNSUP, Outcome::aborted},
        {"unknown option number", 3, kOptionMagic, 0xdeadbeef, {1, 2, 3}, REP_ERR_UNSUP, Outcome::aborted},
        {"export name unknown", 3, kOptionMagic, OPT_EXPORT_NAME, {'x'}, 0, Outcome::no_export},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Gives each case fresh counters and data. Replacing the export is possible because the
        // earlier server thread has been joined.
        export_ = MemoryExport();
        start();
        greet(c.client_flags);
        send_option(c.option, c.data, c.magic);
        if (c.error == 0) {
            EXPECT_TRUE(server_closed());
        } else {
            OptionReply r = option_reply();
            EXPECT_EQ(r.option, c.option);
            EXPECT_EQ(r.type, c.error);
            send_option(OPT_ABORT, {}); // the connection is still usable
            EXPECT_EQ(option_reply().type, REP_ACK);
        }
        server_.join();
        EXPECT_EQ(outcome_, c.outcome);
        EXPECT_EQ(export_.closes, 0);
        ::close(client_);
        client_ = -1;
    }
}

// The header announces 4294967295 bytes and none follow. A server that waited for them would run
// into the client's timeout, and server_closed() would return false.
TEST_F(NbdServer, an_oversized_option_closes_without_reading_it) {
    start();
    greet();
    Bytes header;
    put(header, kOptionMagic, 8);
    put(header, OPT_GO, 4);
    put(header, 0xffffffffu, 4);
    send(header);
    EXPECT_TRUE(server_closed());
    server_.join();
    EXPECT_EQ(outcome_, Outcome::protocol_error);
}

// Sends five options more than the limit before reading anything. The server must answer exactly
// kMaxOptions of them and then close, so a client cannot hold it in the handshake forever.
TEST_F(NbdServer, a_client_that_never_chooses_is_dropped) {
    start();
    greet();
    int replies = 0;
    for (int i = 0; i < sim::nbd::kMaxOptions + 5; ++i) {
        send_option(OPT_STRUCTURED_REPLY, {});
    }
    for (;;) {
        Bytes header = receive(20);
        if (header.size() < 20) {
            break;
        }
        receive(get(header, 16, 4));
        ++replies;
    }
    server_.join();
    EXPECT_EQ(replies, sim::nbd::kMaxOptions);
    EXPECT_EQ(outcome_, Outcome::protocol_error);
}

// open() returns false here, which the server reports as an unknown export with a readable reason.
// The connection stays open, and TearDown() ends it.
TEST_F(NbdServer, no_medium_refuses_the_export) {
    export_.available = false;
    start();
    greet();
    send_option(OPT_GO, go_data(""));
    OptionReply r = option_reply();
    EXPECT_EQ(r.type, REP_ERR_UNKNOWN);
    EXPECT_EQ(std::string(r.data.begin(), r.data.end()), "no medium");
}

// Errors are errno values: 22 is EINVAL and 28 is ENOSPC. The wrapping rows catch a check on
// offset + length alone: 2^64 - 1 plus 2 wraps to 1, which looks in range. Each refused write
// sends its whole payload, so the next row starts at a clean header.
TEST_F(NbdServer, bad_requests_get_errors_and_the_connection_goes_on) {
    struct Case {
        const char *what;
        uint16_t type;
        uint16_t flags;
        uint64_t offset;
        uint32_t length;
        size_t payload;
        uint32_t error;
    } cases[] = {
        {"read past the end", CMD_READ, 0, kExportSize - 1, 2, 0, 22},
        {"read at a wrapping offset", CMD_READ, 0, ~0ull, 2, 0, 22},
        {"read of nothing", CMD_READ, 0, 0, 0, 0, 22},
        {"read too large", CMD_READ, 0, 0, sim::nbd::kMaxRequestLength + 1, 0, 22},
        {"read with unknown flags", CMD_READ, 0x8000, 0, 1, 0, 22},
        {"write past the end", CMD_WRITE, 0, kExportSize, 1, 1, 28},
        {"write at a wrapping offset", CMD_WRITE, 0, ~0ull - 1, 4, 4, 28},
        {"write with unknown flags", CMD_WRITE, 0x10, 0, 2, 2, 22},
        {"flush with a range", CMD_FLUSH, 0, 1, 0, 0, 22},
        {"unknown command", 9, 0, 0, 0, 0, 22},
        {"trim, not offered", 4, 0, 0, 512, 0, 22},
    };
    Bytes before = export_.data;
    start();
    go();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        send_request(c.type, c.offset, c.length, Bytes(c.payload, 0xaa), c.flags);
        EXPECT_EQ(reply(), c.error);
    }
    EXPECT_EQ(read_back(0, 8), Bytes(before.begin(), before.begin() + 8)) << "still serving";
    EXPECT_EQ(export_.data, before);
    EXPECT_EQ(export_.writes, 0);
}

TEST_F(NbdServer, a_failing_read_is_an_error_reply_without_data) {
    start();
    go();
    // Changed while the server is idle: go() has read the acknowledgement and no request is on its
    // way.
    export_.fail_reads = true;
    send_request(CMD_READ, 0, 16);
    EXPECT_EQ(reply(), 5) << "EIO";
    export_.fail_reads = false;
    // Had the server sent 16 data bytes after the error, reply() would take them for the next
    // header and the magic check would fail.
    EXPECT_EQ(read_back(0, 2), Bytes(export_.data.begin(), export_.data.begin() + 2))
        << "no stray data before";
}

TEST_F(NbdServer, broken_framing_in_transmission_closes_the_connection) {
    // The oversized write gets error 75 (EOVERFLOW) and then a close, because the server will not
    // read 4 GiB just to find the next header. A write announcing 100 bytes but sending 10 must
    // change nothing. Magic 0 selects the row that sends just two bytes of a header.
    struct Case {
        const char *what;
        uint32_t magic;
        uint16_t type;
        uint32_t length;
        size_t payload; // bytes of payload actually sent before the client stops
        int64_t error;  // the reply before the close, -1 for none
        Outcome outcome;
    } cases[] = {
        {"bad request magic", 0x12345678u, CMD_READ, 4, 0, -1, Outcome::protocol_error},
        {"write too large to take in", kRequestMagic, CMD_WRITE, 0xffffffffu, 0, 75, Outcome::protocol_error},
        {"payload cut short", kRequestMagic, CMD_WRITE, 100, 10, -1, Outcome::closed_by_peer},
        {"header cut short", 0, 0, 0, 0, -1, Outcome::closed_by_peer},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        export_ = MemoryExport();
        Bytes before = export_.data;
        start();
        go();
        if (c.magic == 0) {
            send({0x25, 0x60});
        } else {
            send_request(c.type, 0, c.length, Bytes(c.payload, 1), 0, c.magic);
        }
        ::shutdown(client_, SHUT_WR);
        EXPECT_EQ(reply(), c.error);
        EXPECT_TRUE(server_closed());
        server_.join();
        EXPECT_EQ(outcome_, c.outcome);
        EXPECT_EQ(export_.data, before);
        // Once transmission has begun, the export is closed exactly once however the connection
        // ends, and without a disconnect request it is not orderly.
        EXPECT_EQ(export_.closes, 1);
        EXPECT_FALSE(export_.closed_orderly);
        ::close(client_);
        client_ = -1;
    }
}

// Random bytes in every phase: the server must end each connection by itself (the client only
// stops sending) and never touch the export outside its bounds (ASan and MemoryExport check).
TEST_F(NbdServer, random_bytes_from_a_client_never_break_the_server) {
    // The fixed seed yields the same bytes in every run, so the round number in the trace is
    // enough to repeat a failure.
    std::mt19937 random(20241220);
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        export_ = MemoryExport();
        start();
        // Phase 0 sends noise in place of the client flags, phase 1 in place of an option and
        // phase 2 in place of a request, 100 rounds each.
        int phase = round % 3;
        if (phase >= 1) {
            greet();
        }
        if (phase == 2) {
            send_option(OPT_GO, go_data(""));
            OptionReply r;
            do {
                r = option_reply();
            } while (r.type == REP_INFO);
        }
        Bytes noise(random() % 200);
        for (auto &b : noise) {
            b = static_cast<uint8_t>(random());
        }
        // Random bytes almost never begin with the right magic, so half of the phase 2 rounds get
        // it written in (if the noise has room) to carry the random fields past that check.
        if (phase == 2 && noise.size() >= 4 && round % 2 == 0) {
            noise[0] = 0x25, noise[1] = 0x60, noise[2] = 0x95, noise[3] = 0x13; // a real request magic
        }
        send(noise);
        ::shutdown(client_, SHUT_WR);
        // Drains the replies until the server closes; a server blocked on a full socket buffer
        // could not finish and the join would wait.
        while (!receive(4096).empty()) {
        }
        server_.join();
        ::close(client_);
        client_ = -1;
    }
}

} // namespace
