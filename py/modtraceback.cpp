// The `traceback` module: print_exception and format_exception.
//
// Both print through kx_obj_print_exception_with_limit. What the caller asks for (another
// traceback, no chain) is put into the exception's record for the printing and put back
// afterwards by a jump callback, so the exception is unchanged even when writing to the file
// raises. format_exception prints into a string; print_exception prints to the console, or to
// any object with a `write` method (every stream has one), in pieces of text.
#include "py/modtraceback.h"

#include <array>
#include <cstring>

#include "py/argcheck.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/objfun.h"
#include "py/objlist.h"
#include "py/objstr.h"
#include "py/objtraceback.h"
#include "py/print.h"
#include "py/runtime.h"
#include "py/unicode.h"
#include "py/vstr.h"

namespace {

// The arguments the two functions share (print_exception also takes `file`).
struct request_t {
    kx_obj_t exc;   // the exception printed: `value` when given, else `exc`
    kx_obj_t tb;    // KX_OBJ_NULL when not given
    kx_obj_t limit; // None or an integer
    bool chain;
};

// The exception's record as it was before the printing, put back by the callback.
struct saved_record_t {
    nlr_jump_callback_node_t node; // first: the callback receives the node's address
    kx_obj_exception_t *native;
    kx_obj_traceback_t *traceback;
    kx_obj_t cause;
    kx_obj_t context;
};

void restore_record(void *node) {
    const auto *saved = static_cast<saved_record_t *>(node);
    saved->native->traceback = saved->traceback;
    saved->native->cause = saved->cause;
    saved->native->context = saved->context;
}

void print_request(const kx_print_t *print, const request_t &req) {
    if (!kx_obj_is_exception_instance(req.exc)) {
        kx_raise_TypeError(KX_ERROR_TEXT("invalid exception"));
    }
    const bool limit_given = req.limit != KX_OBJ_NONE;
    const int limit = limit_given ? static_cast<int>(kx_obj_get_int(req.limit)) : 0;
    kx_obj_exception_t *native = kx_obj_exception_get_native(req.exc);

    kx_obj_traceback_t *traceback = native->traceback;
    if (req.tb != KX_OBJ_NULL) {
        // An explicit limit of 0 asks for no entries, as does tb=None.
        if (req.tb == KX_OBJ_NONE || (limit_given && limit == 0)) {
            traceback = const_cast<kx_obj_traceback_t *>(&kx_const_empty_traceback_obj);
        } else {
            traceback = KX_OBJ_TO_PTR<kx_obj_traceback_t>(
                kx_arg_validate_type(req.tb, &kx_type_traceback, KX_QSTR_tb));
        }
    }

    saved_record_t saved;
    saved.native = native;
    saved.traceback = native->traceback;
    saved.cause = native->cause;
    saved.context = native->context;
    nlr_push_jump_callback(&saved.node, restore_record);
    native->traceback = traceback;
    if (!req.chain) {
        native->cause = KX_OBJ_NULL;
        native->context = KX_OBJ_NULL;
    }
    kx_obj_print_exception_with_limit(print, req.exc, limit);
    nlr_pop_jump_callback(true);
}

// A print sink that writes to a file-like object in pieces of at most file_chunk bytes, so that
// a long traceback needs no string of its whole length. A piece never ends inside a UTF-8
// sequence: the bytes of an incomplete one wait for the next piece.
constexpr size_t file_chunk = 128;

struct file_sink_t {
    kx_print_t print;
    kx_obj_t write[3]; // the write method, its self, and the piece written
    size_t len;
    char buf[file_chunk];
};

// How many bytes at the end of buf begin a UTF-8 sequence that isn't complete yet.
size_t incomplete_utf8_tail(const char *buf, size_t len) {
    for (size_t back = 1; back <= 3 && back <= len; back++) {
        const auto c = static_cast<uint8_t>(buf[len - back]);
        if (!utf8_is_cont_byte(c)) {
            const size_t need = c < 0x80 ? 1 : c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : 2;
            return need > back ? back : 0;
        }
    }
    return 0;
}

void file_sink_flush(file_sink_t *sink) {
    const size_t keep = sink->len == file_chunk ? incomplete_utf8_tail(sink->buf, sink->len) : 0;
    const size_t n = sink->len - keep;
    if (n == 0) {
        return;
    }
    sink->write[2] = kx_obj_new_str(sink->buf, n);
    std::memmove(sink->buf, sink->buf + n, keep);
    sink->len = keep;
    kx_call_method_n_kw(1, 0, sink->write);
}

void file_sink_strn(void *data, const char *str, size_t len) {
    auto *sink = static_cast<file_sink_t *>(data);
    while (len > 0) {
        const size_t n = len < file_chunk - sink->len ? len : file_chunk - sink->len;
        std::memcpy(sink->buf + sink->len, str, n);
        sink->len += n;
        str += n;
        len -= n;
        if (sink->len == file_chunk) {
            file_sink_flush(sink);
        }
    }
}

void print_request_to_file(kx_obj_t file, const request_t &req) {
    file_sink_t sink;
    sink.print = {&sink, file_sink_strn};
    sink.len = 0;
    kx_load_method_maybe(file, KX_QSTR_write, sink.write);
    if (sink.write[0] == KX_OBJ_NULL) {
        kx_raise_OSError_msg(KX_ERROR_TEXT("stream operation not supported"));
    }
    print_request(&sink.print, req);
    file_sink_flush(&sink);
}

// The printed text as a str.
kx_obj_t format_request(const request_t &req) {
    vstr_t vstr;
    kx_print_t print;
    vstr_init_print(&vstr, 64, &print);
    print_request(&print, req);
    return kx_obj_new_str_from_vstr(&vstr);
}

enum { ARG_exc, ARG_value, ARG_tb, ARG_limit, ARG_file, ARG_chain };

// exc is positional only: its empty name can't be given as a keyword.
constexpr kx_arg_t print_exception_args[] = {
    {KX_QSTRX_empty, KX_ARG_OBJ | KX_ARG_REQUIRED, {}}, {KX_QSTR_value, KX_ARG_OBJ, {.u_obj = KX_OBJ_NULL}},
    {KX_QSTR_tb, KX_ARG_OBJ, {.u_obj = KX_OBJ_NULL}},   {KX_QSTR_limit, KX_ARG_OBJ, {.u_obj = KX_OBJ_NONE}},
    {KX_QSTR_file, KX_ARG_OBJ, {.u_obj = KX_OBJ_NONE}}, {KX_QSTR_chain, KX_ARG_BOOL, {.u_bool = true}},
};

// format_exception takes the same arguments except `file`.
constexpr kx_arg_t format_exception_args[] = {
    print_exception_args[ARG_exc],   print_exception_args[ARG_value], print_exception_args[ARG_tb],
    print_exception_args[ARG_limit], print_exception_args[ARG_chain],
};
enum { FORMAT_ARG_chain = 4 };

request_t make_request(const kx_arg_val_t *vals, size_t chain_index) {
    kx_obj_t value = vals[ARG_value].u_obj;
    return {value != KX_OBJ_NULL ? value : vals[ARG_exc].u_obj, vals[ARG_tb].u_obj, vals[ARG_limit].u_obj,
            vals[chain_index].u_bool};
}

kx_obj_t traceback_print_exception(size_t n_args, const kx_obj_t *args, kx_map_t *kw_args) {
    kx_arg_val_t vals[std::size(print_exception_args)];
    kx_arg_parse_all(n_args, args, kw_args, print_exception_args, vals);
    const request_t req = make_request(vals, ARG_chain);
    kx_obj_t file = vals[ARG_file].u_obj;
    if (file == KX_OBJ_NONE) {
        print_request(&kx_plat_print, req);
    } else {
        print_request_to_file(file, req);
    }
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_KW(traceback_print_exception_obj, 1, traceback_print_exception);

kx_obj_t traceback_format_exception(size_t n_args, const kx_obj_t *args, kx_map_t *kw_args) {
    kx_arg_val_t vals[std::size(format_exception_args)];
    kx_arg_parse_all(n_args, args, kw_args, format_exception_args, vals);
    kx_obj_t text = format_request(make_request(vals, FORMAT_ARG_chain));
    return kx_obj_new_list(1, &text);
}
KX_DEFINE_CONST_FUN_OBJ_KW(traceback_format_exception_obj, 1, traceback_format_exception);

constexpr kx_rom_map_elem_t traceback_module_globals_table[] = {
    {KX_ROM_QSTR(KX_QSTR___name__), KX_ROM_QSTR(KX_QSTR_traceback)},
    {KX_ROM_QSTR(KX_QSTR_format_exception), KX_ROM_PTR(&traceback_format_exception_obj)},
    {KX_ROM_QSTR(KX_QSTR_print_exception), KX_ROM_PTR(&traceback_print_exception_obj)},
};

} // namespace

KX_DEFINE_CONST_DICT(traceback_module_globals, traceback_module_globals_table);
KX_DEFINE_CONST_MODULE(kx_module_traceback, traceback_module_globals);
