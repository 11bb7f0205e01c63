// The generic stream methods over the stream protocol: transfers that loop, stop early or see
// "no data now" (EAGAIN), reads by character on text streams, lines, readinto and write windows,
// the serial-port compatibility flags, and the in-memory streams at the edges of their range.
#include <gtest/gtest.h>

#include <array>
#include <deque>
#include <string>
#include <vector>

#include "py/moderrno.h"
#include "py/objint.h"
#include "py/objstringio.h"
#include "py/stream.h"
#include "runtime_test_support.h"

namespace {

using runtime_test::raised_by;
using runtime_test::repr;
using runtime_test::small;

// ---------------------------------------------------------------------------------------------
// A stream that plays a script: each read or write call takes the next step, which moves up to
// `limit` bytes, or fails with `error`. With no steps left, reads hand out what is left of the
// data and then the end; writes take everything.

struct Step {
    size_t limit;
    int error; // 0: a transfer of at most `limit` bytes
};
// The "no data now" step. It moves nothing and leaves the data in place for a later call.
constexpr Step again{0, KX_EAGAIN};
Step up_to(size_t n) {
    return {n, 0};
}

// The base carries the type, and through it the protocol table by which the generic methods reach
// script_read and script_write. Reads and writes take their steps from the same queue, so a test
// that does both on one stream must script them in call order.
struct ScriptStream {
    kx_obj_base_t base;
    std::string data; // still to be read
    std::string written;
    std::deque<Step> steps;

    kx_obj_t obj() { return KX_OBJ_FROM_PTR(this); }
};

ScriptStream *script_of(kx_obj_t o) {
    return KX_OBJ_TO_PTR<ScriptStream>(o);
}

// Returns the number of bytes moved, or KX_STREAM_ERROR with *errcode set. An error step is used
// up but consumes no data. Without an error the count is the smallest of the size asked for, the
// step's limit and the data left, so 0 means the end once the data is gone.
kx_uint_t script_read(kx_obj_t self, void *buf, kx_uint_t size, int *errcode) {
    ScriptStream *s = script_of(self);
    size_t n = size;
    if (!s->steps.empty()) {
        Step step = s->steps.front();
        s->steps.pop_front();
        if (step.error != 0) {
            *errcode = step.error;
            return KX_STREAM_ERROR;
        }
        n = std::min<size_t>(n, step.limit);
    }
    n = std::min(n, s->data.size());
    std::memcpy(buf, s->data.data(), n);
    s->data.erase(0, n);
    return n;
}

// Takes steps as script_read does, but with no data to run out of: a write of 5 under up_to(2)
// appends 2 bytes and returns 2, and the caller has to offer the rest again.
kx_uint_t script_write(kx_obj_t self, const void *buf, kx_uint_t size, int *errcode) {
    ScriptStream *s = script_of(self);
    size_t n = size;
    if (!s->steps.empty()) {
        Step step = s->steps.front();
        s->steps.pop_front();
        if (step.error != 0) {
            *errcode = step.error;
            return KX_STREAM_ERROR;
        }
        n = std::min<size_t>(n, step.limit);
    }
    s->written.append(static_cast<const char *>(buf), n);
    return n;
}

// The tables share the same read function and differ in what surrounds it. The fifth field marks a
// text stream, whose reads count characters and give str. The three further flags of serial_p turn
// on the serial-port behaviour, and a null function pointer makes the matching operation
// unsupported.
constexpr kx_stream_p_t binary_p = {0, script_read, script_write, nullptr, false};
constexpr kx_stream_p_t text_p = {0, script_read, script_write, nullptr, true};
constexpr kx_stream_p_t serial_p = {0, script_read, script_write, nullptr, false, true, true, true};
constexpr kx_stream_p_t read_only_p = {0, script_read, nullptr, nullptr, false};
KX_DEFINE_CONST_OBJ_TYPE(binary_type, KX_QSTR_object, KX_TYPE_FLAG_NONE, protocol, &binary_p);
KX_DEFINE_CONST_OBJ_TYPE(text_type, KX_QSTR_object, KX_TYPE_FLAG_NONE, protocol, &text_p);
KX_DEFINE_CONST_OBJ_TYPE(serial_type, KX_QSTR_object, KX_TYPE_FLAG_NONE, protocol, &serial_p);
KX_DEFINE_CONST_OBJ_TYPE(read_only_type, KX_QSTR_object, KX_TYPE_FLAG_NONE, protocol, &read_only_p);

// A writable buffer object over a fixed array.
struct TestBuffer {
    kx_obj_base_t base;
    std::array<uint8_t, 8> bytes{};
    kx_obj_t obj() { return KX_OBJ_FROM_PTR(this); }
    std::string text() const { return std::string(bytes.begin(), bytes.end()); }
};

// Reports all 8 bytes whatever access the flags ask for, so the object is accepted as a target for
// readinto.
int test_buffer_get(kx_obj_t self, kx_buffer_info_t *info, unsigned flags) {
    auto *b = KX_OBJ_TO_PTR<TestBuffer>(self);
    info->buf = b->bytes.data();
    info->len = b->bytes.size();
    info->typecode = 'B';
    return 0;
}
KX_DEFINE_CONST_OBJ_TYPE(test_buffer_type, KX_QSTR_object, KX_TYPE_FLAG_NONE, buffer, test_buffer_get);

// Holds the scripted streams and two ways to call a method. Both turn the outcome into text, so
// one string comparison covers the value, its type and any exception.
class Streams : public runtime_test::Runtime {
  protected:
    // The fixture owns the stream until the test ends. Each is allocated on its own, so the
    // returned pointer and the object handle made from it stay valid when streams_ grows.
    ScriptStream *stream(const kx_obj_type_t *type, std::string data, std::vector<Step> steps = {}) {
        streams_.push_back(std::make_unique<ScriptStream>());
        ScriptStream *s = streams_.back().get();
        s->base.type = type;
        s->data = std::move(data);
        s->steps.assign(steps.begin(), steps.end());
        return s;
    }

    // A generic method called on obj: the repr of its result, or "raised Type: message".
    std::string call(const kx_obj_fun_builtin_var_t &method, std::vector<kx_obj_t> args) {
        // Declared outside the lambda because a raise leaves the lambda by a jump, which would
        // skip the string's destructor.
        std::string result;
        kx_obj_t exc = raised_by([&] {
            result = repr(kx_call_function_n_kw(KX_OBJ_FROM_PTR(&method), args.size(), 0, args.data()));
        });
        return exc == KX_OBJ_NULL ? result : "raised " + runtime_test::describe(exc);
    }
    std::string call_method(kx_obj_t obj, const char *name, std::vector<kx_obj_t> args = {}) {
        std::string result;
        // Everything with a destructor stays outside the region a raise jumps out of.
        std::vector<kx_obj_t> frame(2 + args.size());
        kx_obj_t exc = raised_by([&] {
            // Loading the method fills the first two slots of the frame, so the arguments go in
            // from the third on. Here the method is found by name on the object, while call() is
            // handed the function object itself.
            kx_load_method(obj, qstr_from_str(name), frame.data());
            std::copy(args.begin(), args.end(), frame.begin() + 2);
            result = repr(kx_call_method_n_kw(args.size(), 0, frame.data()));
        });
        return exc == KX_OBJ_NULL ? result : "raised " + runtime_test::describe(exc);
    }

    std::vector<std::unique_ptr<ScriptStream>> streams_;
};

kx_obj_t bytes_of(const char *s) {
    return kx_obj_new_bytes(reinterpret_cast<const uint8_t *>(s), std::strlen(s));
}

TEST_F(Streams, a_transfer_loops_until_done_and_eagain_after_data_is_a_short_success) {
    // Every case asks for 6 bytes of a 5-byte stream. The first moves 2 and 2, then meets EAGAIN,
    // and returns 4 with no error. EAGAIN with nothing moved is reported as such. EIO after 2
    // bytes returns the 2 and the error together. With KX_STREAM_RW_ONCE the second step is never
    // taken.
    const struct {
        std::vector<Step> steps;
        unsigned flags;
        kx_uint_t want;
        int errcode;
    } cases[] = {
        {{up_to(2), up_to(2), again}, KX_STREAM_RW_READ, 4, 0},
        {{again}, KX_STREAM_RW_READ, 0, KX_EAGAIN},
        {{up_to(2), {0, KX_EIO}}, KX_STREAM_RW_READ, 2, KX_EIO},
        {{up_to(2), up_to(2)}, KX_STREAM_RW_READ | KX_STREAM_RW_ONCE, 2, 0},
        {{}, KX_STREAM_RW_READ, 5, 0}, // the data ends first
    };
    for (const auto &c : cases) {
        ScriptStream *s = stream(&binary_type, "abcde", c.steps);
        char buf[8];
        // Starts at -1 so that the cases expecting 0 show that the function stores a code on
        // success too.
        int errcode = -1;
        EXPECT_EQ(kx_stream_rw(s->obj(), buf, 6, &errcode, c.flags), c.want);
        EXPECT_EQ(errcode, c.errcode);
    }
}

TEST_F(Streams, read_gives_none_when_nothing_is_ready_and_keeps_what_came_before) {
    EXPECT_EQ(call(kx_stream_read_obj, {stream(&binary_type, "abc", {again})->obj()}), "None");
    EXPECT_EQ(call(kx_stream_read_obj, {stream(&binary_type, "abc", {up_to(2), again})->obj()}), "b'ab'");
    // Only EAGAIN turns into a short result. Any other error raises, even though one byte had
    // already been read.
    EXPECT_EQ(call(kx_stream_read_obj, {stream(&binary_type, "abc", {up_to(1), {0, KX_EIO}})->obj()}),
              "raised OSError: [Errno 5] Input/output error");
    EXPECT_EQ(call(kx_stream_read_obj, {stream(&binary_type, "abcdef", {again})->obj(), small(4)}), "None");
    EXPECT_EQ(call(kx_stream_read_obj, {stream(&binary_type, "abcdef", {up_to(3), again})->obj(), small(4)}),
              "b'abc'");
    EXPECT_EQ(call(kx_stream_read_obj, {stream(&binary_type, "abcdef")->obj(), small(0)}), "b''");
    // None and a negative size both mean reading to the end, while a size of 0 gives empty bytes
    // and not None.
    EXPECT_EQ(call(kx_stream_read_obj, {stream(&binary_type, "abcdef")->obj(), KX_OBJ_NONE}), "b'abcdef'");
    EXPECT_EQ(call(kx_stream_read_obj, {stream(&binary_type, "abcdef")->obj(), small(-3)}), "b'abcdef'");
}

TEST_F(Streams, reading_to_the_end_grows_past_one_chunk) {
    std::string big(700, 'q');
    // The limits add up to 700, so the data arrives in uneven pieces that the growing buffer has
    // to join without a gap or an overlap. The read after them finds no data and ends the loop.
    ScriptStream *s = stream(&binary_type, big, {up_to(256), up_to(100), up_to(300), up_to(44)});
    EXPECT_EQ(call(kx_stream_read_obj, {s->obj()}), "b'" + big + "'");
}

TEST_F(Streams, text_reads_count_characters_even_when_a_sequence_arrives_in_pieces) {
    // a, e-acute (2 bytes), euro (3 bytes), b: the euro sign is split over three transfers.
    ScriptStream *s = stream(&text_type,
                             "a\xc3\xa9\xe2\x82\xac"
                             "b",
                             {up_to(1), up_to(2), up_to(1), up_to(1)});
    // Three characters take 1 + 2 + 3 = 6 bytes. The first 3 bytes complete two characters. The
    // third starts with the lead byte of a 3-byte sequence, so two more bytes have to follow
    // before the read may stop.
    EXPECT_EQ(call(kx_stream_read_obj, {s->obj(), small(3)}), "'a\xc3\xa9\xe2\x82\xac'");
    EXPECT_EQ(s->data, "b") << "nothing after the third character was read";
    EXPECT_EQ(call(kx_stream_read_obj, {s->obj(), small(5)}), "'b'");
    // The first transfer gets 'x' and ends at EAGAIN as a short success. The read then asks again
    // for the missing two characters, and with no steps left it gets them.
    EXPECT_EQ(call(kx_stream_read_obj, {stream(&text_type, "xyz", {up_to(1), again})->obj(), small(3)}),
              "'xyz'")
        << "a short transfer is followed by another";
    // Here the second transfer meets EAGAIN at once, with nothing moved. That ends the read, and
    // the 'x' it already has is returned.
    EXPECT_EQ(
        call(kx_stream_read_obj, {stream(&text_type, "xyz", {up_to(1), again, again})->obj(), small(3)}),
        "'x'");
    EXPECT_EQ(call(kx_stream_read_obj, {stream(&text_type, "xyz", {again})->obj(), small(3)}), "None");
}

TEST_F(Streams, readline_gives_none_only_when_its_first_byte_is_not_ready) {
    EXPECT_EQ(call(kx_stream_unbuffered_readline_obj, {stream(&binary_type, "ab\ncd", {again})->obj()}),
              "None");
    EXPECT_EQ(
        call(kx_stream_unbuffered_readline_obj, {stream(&binary_type, "ab\ncd", {up_to(1), again})->obj()}),
        "b'a'");
    ScriptStream *s = stream(&text_type, "ab\ncd");
    // The line keeps its newline. The calls below go on from where this one stopped, so their
    // order matters.
    EXPECT_EQ(call(kx_stream_unbuffered_readline_obj, {s->obj()}), "'ab\\n'");
    EXPECT_EQ(call(kx_stream_unbuffered_readline_obj, {s->obj(), small(1)}), "'c'");
    // A negative limit means no limit. The line then ends with the data, without a newline.
    EXPECT_EQ(call(kx_stream_unbuffered_readline_obj, {s->obj(), small(-7)}), "'d'");
    // At the end of the data the result is an empty string, which tells the end apart from None
    // for "not ready".
    EXPECT_EQ(call(kx_stream_unbuffered_readline_obj, {s->obj()}), "''");
}

TEST_F(Streams, readinto_and_write_take_a_window_of_the_buffer) {
    TestBuffer buf{{&test_buffer_type}};
    buf.bytes.fill('.');
    ScriptStream *s = stream(&binary_type, "0123456789");
    // A single number after the buffer is a length. With two numbers, as below, the first is the
    // offset and the second the length.
    EXPECT_EQ(call(kx_stream_readinto_obj, {s->obj(), buf.obj(), small(3)}), "3");
    EXPECT_EQ(buf.text(), "012.....");
    // Offset 6 leaves room for 2 of the 100 bytes asked for, so the length is cut to 2.
    EXPECT_EQ(call(kx_stream_readinto_obj, {s->obj(), buf.obj(), small(6), small(100)}), "2");
    EXPECT_EQ(buf.text(), "012...34");
    EXPECT_EQ(call(kx_stream_readinto_obj, {s->obj(), buf.obj(), small(50), small(1)}), "0")
        << "offset clamped";
    // Only "56789" is left of the ten digits. It overwrites the first five bytes, and the last
    // three keep what the earlier calls put there.
    EXPECT_EQ(call(kx_stream_readinto_obj, {s->obj(), buf.obj()}), "5");
    EXPECT_EQ(buf.text(), "56789.34");

    ScriptStream *out = stream(&binary_type, "", {up_to(2), up_to(2)});
    // The window starts at offset 1 and is 5 long. The two scripted steps take 2 bytes each, and
    // the fifth goes out in a third call.
    EXPECT_EQ(call(kx_stream_write_obj, {out->obj(), bytes_of("abcdefgh"), small(1), small(5)}), "5");
    EXPECT_EQ(out->written, "bcdef") << "short writes are continued";
    // A length of -1 writes the whole object.
    EXPECT_EQ(call(kx_stream_write_obj, {out->obj(), bytes_of("xyz"), small(-1)}), "3");
    EXPECT_EQ(call(kx_stream_write_obj, {stream(&binary_type, "", {again})->obj(), bytes_of("x")}), "None");
    EXPECT_EQ(call(kx_stream_write_obj, {out->obj(), small(5)}),
              "raised TypeError: object with buffer protocol required");
}

TEST_F(Streams, serial_ports_read_one_byte_by_default_and_never_give_none) {
    // Without a size a serial port gives one byte, where the binary stream above reads to the end.
    EXPECT_EQ(call(kx_stream_read_obj, {stream(&serial_type, "abc")->obj()}), "b'a'");
    EXPECT_EQ(call(kx_stream_read_obj, {stream(&serial_type, "abc", {again})->obj(), small(2)}), "b''");
    EXPECT_EQ(call(kx_stream_unbuffered_readline_obj, {stream(&serial_type, "abc", {again})->obj()}), "b''");
    TestBuffer buf{{&test_buffer_type}};
    ScriptStream *s = stream(&serial_type, "abcdef", {up_to(2), up_to(2)});
    // The transfer stops after its first piece of 2 bytes, though the buffer has room for 8 and
    // another step is waiting.
    EXPECT_EQ(call(kx_stream_readinto_obj, {s->obj(), buf.obj()}), "2") << "returns after the first piece";
    EXPECT_EQ(call(kx_stream_readinto_obj, {stream(&serial_type, "a", {again})->obj(), buf.obj()}), "0");
}

TEST_F(Streams, objects_without_the_operation_are_refused) {
    // An integer has no stream protocol at all. The cases below have one, but with the write
    // function and the one behind seek left null.
    EXPECT_EQ(call(kx_stream_read_obj, {small(3)}), "raised OSError: stream operation not supported");
    ScriptStream *s = stream(&read_only_type, "abc");
    EXPECT_EQ(call(kx_stream_write_obj, {s->obj(), bytes_of("x")}),
              "raised OSError: stream operation not supported");
    EXPECT_EQ(call(kx_stream_seek_obj, {s->obj(), small(0)}),
              "raised OSError: stream operation not supported");
}

// ---------------------------------------------------------------------------------------------
// The in-memory streams.

TEST_F(Streams, a_bytesio_made_from_bytes_copies_them_only_at_its_first_write) {
    kx_obj_t source = bytes_of("abc");
    kx_obj_t bio = KX_OBJ_NULL;
    ASSERT_EQ(raised_by([&] { bio = kx_call_function_1(KX_OBJ_FROM_PTR(&kx_type_bytesio), source); }),
              KX_OBJ_NULL);
    auto *o = KX_OBJ_TO_PTR<kx_obj_stringio_t>(bio);
    size_t len = 0;
    // The address of the source's own bytes. Comparing it with the stream's buffer before and
    // after the write shows when the copy is made.
    const uint8_t *data = kx_obj_str_get_data(source, &len);
    EXPECT_EQ(reinterpret_cast<const uint8_t *>(o->vstr->buf), data) << "borrowed, not copied";
    EXPECT_EQ(o->ref_obj, source);
    // The write starts at position 0 and replaces only the first byte. It must go to a private
    // copy, because the source is an immutable bytes object that others may hold, and ref_obj is
    // cleared once nothing is borrowed.
    EXPECT_EQ(call_method(bio, "write", {bytes_of("X")}), "1");
    EXPECT_NE(reinterpret_cast<const uint8_t *>(o->vstr->buf), data);
    EXPECT_EQ(o->ref_obj, KX_OBJ_NULL);
    EXPECT_EQ(repr(source), "b'abc'");
    EXPECT_EQ(call_method(bio, "getvalue"), "b'Xbc'");
}

TEST_F(Streams, positions_near_the_top_of_the_range_fail_instead_of_wrapping) {
    kx_obj_t bio = KX_OBJ_NULL;
    ASSERT_EQ(raised_by([&] { bio = kx_call_function_0(KX_OBJ_FROM_PTR(&kx_type_bytesio)); }), KX_OBJ_NULL);
    kx_obj_t top = kx_obj_new_int(0x7fffffff);
    EXPECT_EQ(call_method(bio, "seek", {top}), "2147483647");
    // Whence 1 is relative to the current position: 2147483647 twice gives 4294967294, one below
    // the largest 32-bit value.
    EXPECT_EQ(call_method(bio, "seek", {top, small(1)}), "4294967294");
    // Three more bytes would end at 4294967297. Wrapped to 32 bits that is 1, so an unchecked sum
    // would look like a small write that fits.
    EXPECT_EQ(call_method(bio, "write", {bytes_of("xyz")}), "raised OSError: 27");
    // Also past 32 bits. The tell below shows that a refused seek leaves the position where it
    // was.
    EXPECT_EQ(call_method(bio, "seek", {small(5), small(1)}), "raised OSError: [Errno 22] Invalid argument");
    EXPECT_EQ(call_method(bio, "tell"), "4294967294");
    // Whence has only the values 0, 1 and 2.
    EXPECT_EQ(call_method(bio, "seek", {small(0), small(3)}), "raised OSError: [Errno 22] Invalid argument");
    EXPECT_EQ(call_method(bio, "getvalue"), "b''") << "nothing was written";
}

TEST_F(Streams, a_stringio_reads_whole_characters_and_reports_byte_positions) {
    kx_obj_t sio = KX_OBJ_NULL;
    // The literal is split after \xa9 because a hex escape takes every hex digit that follows, and
    // b, c and d are hex digits.
    kx_obj_t text = kx_obj_new_str("a\xc3\xa9"
                                   "bcd",
                                   6);
    ASSERT_EQ(raised_by([&] { sio = kx_call_function_1(KX_OBJ_FROM_PTR(&kx_type_stringio), text); }),
              KX_OBJ_NULL);
    // Two characters are three bytes here, and tell counts bytes, so the position becomes 3. The
    // next read starts from there, at 'b'.
    EXPECT_EQ(call_method(sio, "read", {small(2)}), "'a\xc3\xa9'");
    EXPECT_EQ(call_method(sio, "tell"), "3");
    EXPECT_EQ(call_method(sio, "read", {small(1)}), "'b'");
    EXPECT_EQ(call_method(sio, "close"), "None");
    EXPECT_EQ(call_method(sio, "read"), "raised ValueError: I/O operation on closed file");
    // Closing a closed stream is allowed, though reading from it raises.
    EXPECT_EQ(call_method(sio, "close"), "None");
}

} // namespace
