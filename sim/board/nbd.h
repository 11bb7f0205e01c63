// A server for the network block device (NBD) protocol over one connected stream socket: the
// fixed newstyle handshake and the transmission phase with simple replies.
//
// Handshake: the greeting, the client's flags, then options until the client picks the export
// (NBD_OPT_GO or NBD_OPT_EXPORT_NAME) or leaves (NBD_OPT_ABORT). NBD_OPT_INFO and NBD_OPT_LIST
// describe the export; every other option is answered "unsupported". The export is known by its
// name and by the default name "".
// Transmission: read, write (a FUA flag is honoured with a flush), flush and disconnect; the
// export is offered read-only when it says so, and writes are then refused with EPERM.
//
// A client that breaks the protocol gets an error where the protocol has one (an option error
// reply, or an error reply to a request) and the connection is closed where the framing is lost
// (a bad magic number, an oversized option or write, unknown client flags, too many options).
// Nothing a client sends can make the server read or write outside the export or its buffers.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace sim::nbd {

// Error numbers of the protocol (they are its own, whatever the host's errno values are).
enum Error : uint32_t {
    NBD_OK = 0,
    NBD_EPERM = 1,
    NBD_EIO = 5,
    NBD_ENOMEM = 12,
    NBD_EINVAL = 22,
    NBD_ENOSPC = 28,
    NBD_EOVERFLOW = 75,
    NBD_ENOTSUP = 95,
    NBD_ESHUTDOWN = 108,
};

// How the export looks to a client that asks about it or chooses it.
struct ExportInfo {
    uint64_t size = 0;
    bool read_only = false;
    uint32_t minimum_block = 1;      // requests need not be aligned to more than this
    uint32_t preferred_block = 4096; // but are best aligned to this
    std::string description;
};

// The disk a connection serves. Requests arrive with offset and length already checked against
// the size that open() gave, and writes only when it was not read-only.
class Export {
  public:
    virtual ~Export() = default;
    virtual std::string name() const = 0;
    // The client asks about or chooses the export; false when it can't be served (no medium).
    virtual bool open(ExportInfo &info) = 0;
    virtual Error read(uint64_t offset, uint32_t length, uint8_t *out) = 0;
    virtual Error write(uint64_t offset, uint32_t length, const uint8_t *data) = 0;
    virtual Error flush() = 0;
    // The transmission phase is over: `orderly` after the client's disconnect request, false when
    // the connection broke or the client broke the protocol.
    virtual void close(bool orderly) = 0;
};

// Called around every blocking read or write on the socket, so that the simulator's clock can
// count a connection that waits for its client as idle.
struct Hooks {
    std::function<void()> wait_begin;
    std::function<void()> wait_end;
};

enum class Outcome {
    disconnected,   // the client sent NBD_CMD_DISC
    aborted,        // the client left during the handshake (NBD_OPT_ABORT)
    closed_by_peer, // the socket closed or failed
    protocol_error, // the client broke the protocol; the connection was dropped
    no_export,      // NBD_OPT_EXPORT_NAME named an export that isn't there or can't be served
};

// Largest read or write payload in one request.
constexpr uint32_t kMaxRequestLength = 32 * 1024 * 1024;
// Largest option payload accepted during the handshake.
constexpr uint32_t kMaxOptionLength = 8192;
// Options a client may send before it must choose the export.
constexpr int kMaxOptions = 64;

// Serves the connection on `fd` (a stream socket) until it ends; never throws. The caller owns
// and closes the descriptor.
Outcome serve(int fd, Export &exp, const Hooks &hooks = {});

} // namespace sim::nbd
