// The methods of `str` and `bytes`, and their method table.
//
// One function serves both types: the receiver's type decides how indexes count (characters for
// str, bytes for bytes) and the type of every result. Text arguments must have the receiver's
// type; a bytes receiver also takes another object's readable buffer (a bytearray).
//
// A bytearray receiver works on its bytes like a bytes receiver, and every result it gives is a
// new bytearray (never the receiver or an argument itself, which could then change under the
// caller).
//
// The table is one ordered run of entries seen through three windows: `bytearray` has the typed
// buffers' own methods (append, extend, pop) and runs up to the end of the common run
// (removesuffix), `bytes` starts at `hex`, and `str` starts at `find` and runs on to its own
// `encode` and `isidentifier`, so the methods the types share are stored once. (`array` has a
// table of its own, py/objarray.cpp.)
#include <cstring>

#include "py/argcheck.h"
#include "py/misc.h"
#include "py/objdict.h"
#include "py/objarray.h"
#include "py/objfun.h"
#include "py/objint.h"
#include "py/objlist.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "py/unicode.h"
#include "py/vstr.h"

namespace {

// ---------------------------------------------------------------------------------------------
// Receivers and arguments.

// A view of text: its bytes and the type they came from.
struct text_t {
    const kx_obj_type_t *type;
    const uint8_t *data;
    size_t len;
    const uint8_t *end() const { return data + len; }
    bool is_str() const { return type == &kx_type_str; }
    bool is_bytearray() const { return type == &kx_type_bytearray; }
};

text_t receiver(kx_obj_t self) {
    text_t t;
    t.type = kx_obj_get_type(self);
    if (t.type == &kx_type_bytearray) {
        kx_buffer_info_t bufinfo;
        array_get_buffer(self, &bufinfo, KX_BUFFER_READ);
        t.data = static_cast<const uint8_t *>(bufinfo.buf);
        t.len = bufinfo.len;
    } else {
        t.data = kx_obj_str_get_data_no_check(self, &t.len);
    }
    return t;
}

// The bytes of a text argument, which must match the receiver's type.
const uint8_t *text_arg(const text_t &self, kx_obj_t arg, size_t *len) {
    if (kx_obj_get_type(arg) == self.type && kx_obj_is_str_or_bytes(arg)) {
        return kx_obj_str_get_data_no_check(arg, len);
    }
    kx_buffer_info_t bufinfo;
    if (!self.is_str() && !kx_obj_is_str(arg) && kx_get_buffer(arg, &bufinfo, KX_BUFFER_READ)) {
        *len = bufinfo.len;
        return static_cast<const uint8_t *>(bufinfo.buf);
    }
    kx_raise_bad_implicit_conversion(arg, self.type);
}

// A new object of the receiver's type holding the bytes [start, end).
kx_obj_t new_piece(const text_t &self, const uint8_t *start, const uint8_t *end) {
    const auto len = static_cast<size_t>(end - start);
    if (self.is_bytearray()) {
        return kx_obj_new_bytearray(len, start);
    }
    return kx_obj_new_str_of_type(self.type, start, len);
}

kx_obj_t empty_of(const text_t &self) {
    if (self.is_bytearray()) {
        return kx_obj_new_bytearray(0, nullptr);
    }
    return self.is_str() ? KX_OBJ_EMPTY_STR : KX_OBJ_EMPTY_BYTES;
}

// The receiver as the result of a method that changes nothing: immutable text is returned
// itself, a bytearray as a copy.
kx_obj_t unchanged(const text_t &self, kx_obj_t self_in) {
    return self.is_bytearray() ? new_piece(self, self.data, self.end()) : self_in;
}

// An object of the given type that takes over (str, bytes) or copies (bytearray) the vstr.
kx_obj_t new_of_type_from_vstr(const kx_obj_type_t *type, vstr_t *vstr) {
    if (type == &kx_type_bytearray) {
        kx_obj_t result = kx_obj_new_bytearray(vstr->len, vstr->buf);
        vstr_clear(vstr);
        return result;
    }
    return kx_obj_new_str_type_from_vstr(type, vstr);
}

// The length of the character (str) or byte (bytes) starting at p.
size_t unit_len(const text_t &self, const uint8_t *p) {
    if (!self.is_str()) {
        return 1;
    }
    const uint8_t *next = utf8_next_char(p);
    return static_cast<size_t>((next > self.end() ? self.end() : next) - p);
}

// The start of the character (str) or byte (bytes) that ends at p (p after the data start).
const uint8_t *unit_before(const text_t &self, const uint8_t *p) {
    --p;
    while (self.is_str() && p > self.data && utf8_is_cont_byte(*p)) {
        --p;
    }
    return p;
}

// The [start, end) range selected by the optional start and end arguments args[first] and
// args[first + 1] (None meaning the whole). end may come out before start.
void arg_range(const text_t &self, size_t n_args, const kx_obj_t *args, size_t first, const uint8_t **start,
               const uint8_t **end) {
    *start = self.data;
    *end = self.end();
    if (n_args > first && args[first] != KX_OBJ_NONE) {
        *start = str_index_to_ptr(self.type, self.data, self.len, args[first], true);
    }
    if (n_args > first + 1 && args[first + 1] != KX_OBJ_NONE) {
        *end = str_index_to_ptr(self.type, self.data, self.len, args[first + 1], true);
    }
}

// Whether the start argument args[first] lies beyond the end of the text: a search that starts
// there finds nothing, not even an empty string (the index rule alone clamps it to the end).
bool start_past_end(const text_t &self, size_t n_args, const kx_obj_t *args, size_t first,
                    const uint8_t *start) {
    if (n_args <= first || args[first] == KX_OBJ_NONE || start != self.end()) {
        return false;
    }
    kx_int_t i;
    if (!kx_obj_get_int_maybe(args[first], &i) || i < 0) {
        return false;
    }
    const size_t units = self.is_str() ? utf8_charlen(self.data, self.len) : self.len;
    return static_cast<size_t>(i) > units;
}

// A position as a Python index: characters before it for str, bytes for bytes.
kx_obj_t index_of(const text_t &self, const uint8_t *p) {
    const size_t offset = static_cast<size_t>(p - self.data);
    return kx_obj_new_int_from_uint(self.is_str() ? utf8_ptr_to_index(self.data, p) : offset);
}

[[noreturn]] void raise_empty_separator() {
    kx_raise_ValueError(KX_ERROR_TEXT("empty separator"));
}

// ---------------------------------------------------------------------------------------------
// Searching.

kx_obj_t str_finder(size_t n_args, const kx_obj_t *args, int direction, bool is_index) {
    const text_t self = receiver(args[0]);
    size_t needle_len;
    const uint8_t *needle = text_arg(self, args[1], &needle_len);
    const uint8_t *start;
    const uint8_t *end;
    arg_range(self, n_args, args, 2, &start, &end);
    const uint8_t *found = nullptr;
    if (end >= start && !start_past_end(self, n_args, args, 2, start)) {
        found = find_subbytes(start, static_cast<size_t>(end - start), needle, needle_len, direction);
    }
    if (found == nullptr) {
        if (is_index) {
            kx_raise_ValueError(KX_ERROR_TEXT("substring not found"));
        }
        return KX_OBJ_NEW_SMALL_INT(-1);
    }
    return index_of(self, found);
}

kx_obj_t str_find(size_t n_args, const kx_obj_t *args) {
    return str_finder(n_args, args, 1, false);
}
KX_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_find_obj, 2, 4, str_find);

kx_obj_t str_rfind(size_t n_args, const kx_obj_t *args) {
    return str_finder(n_args, args, -1, false);
}
KX_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_rfind_obj, 2, 4, str_rfind);

kx_obj_t str_index(size_t n_args, const kx_obj_t *args) {
    return str_finder(n_args, args, 1, true);
}
KX_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_index_obj, 2, 4, str_index);

kx_obj_t str_rindex(size_t n_args, const kx_obj_t *args) {
    return str_finder(n_args, args, -1, true);
}
KX_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_rindex_obj, 2, 4, str_rindex);

kx_obj_t str_count(size_t n_args, const kx_obj_t *args) {
    const text_t self = receiver(args[0]);
    size_t needle_len;
    const uint8_t *needle = text_arg(self, args[1], &needle_len);
    const uint8_t *start;
    const uint8_t *end;
    arg_range(self, n_args, args, 2, &start, &end);
    if (end < start || start_past_end(self, n_args, args, 2, start)) {
        return KX_OBJ_NEW_SMALL_INT(0);
    }
    const size_t range = static_cast<size_t>(end - start);
    if (needle_len == 0) {
        // Every position between characters (or bytes) matches.
        return kx_obj_new_int_from_uint((self.is_str() ? utf8_charlen(start, range) : range) + 1);
    }
    size_t count = 0;
    for (const uint8_t *p = start; static_cast<size_t>(end - p) >= needle_len;) {
        if (std::memcmp(p, needle, needle_len) == 0) {
            count += 1;
            p += needle_len;
        } else {
            p += unit_len(self, p);
        }
    }
    return kx_obj_new_int_from_uint(count);
}
KX_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_count_obj, 2, 4, str_count);

// startswith / endswith: the prefix may be a tuple of prefixes, each a str or a bytes.
kx_obj_t str_starts_or_ends_with(size_t n_args, const kx_obj_t *args, bool at_end) {
    const text_t self = receiver(args[0]);
    const uint8_t *start;
    const uint8_t *end;
    arg_range(self, n_args, args, 2, &start, &end);
    if (start_past_end(self, n_args, args, 2, start)) {
        return KX_OBJ_FALSE;
    }
    size_t n_prefixes = 1;
    const kx_obj_t *prefixes = &args[1];
    if (kx_obj_is_exact_type(args[1], &kx_type_tuple)) {
        kx_obj_t *items;
        kx_obj_tuple_get(args[1], &n_prefixes, &items);
        prefixes = items;
    }
    for (size_t i = 0; i < n_prefixes; ++i) {
        size_t len;
        const uint8_t *prefix = kx_obj_str_get_data(prefixes[i], &len);
        if (end < start || static_cast<size_t>(end - start) < len) {
            continue;
        }
        if (std::memcmp(at_end ? end - len : start, prefix, len) == 0) {
            return KX_OBJ_TRUE;
        }
    }
    return KX_OBJ_FALSE;
}

kx_obj_t str_startswith(size_t n_args, const kx_obj_t *args) {
    return str_starts_or_ends_with(n_args, args, false);
}
KX_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_startswith_obj, 2, 4, str_startswith);

kx_obj_t str_endswith(size_t n_args, const kx_obj_t *args) {
    return str_starts_or_ends_with(n_args, args, true);
}
KX_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_endswith_obj, 2, 4, str_endswith);

// ---------------------------------------------------------------------------------------------
// Splitting and joining.

bool is_space_byte(uint8_t c) {
    return unichar_isspace(c);
}

const uint8_t *skip_spaces(const uint8_t *p, const uint8_t *end) {
    while (p < end && is_space_byte(*p)) {
        ++p;
    }
    return p;
}

// The separator and maxsplit arguments of split and rsplit, by position or by keyword (a
// negative maxsplit means no limit).
struct split_args_t {
    kx_obj_t sep;
    kx_int_t maxsplit;
};

split_args_t parse_split_args(size_t n_args, const kx_obj_t *args, kx_map_t *kw_args) {
    if ((kw_args == nullptr || kw_args->used == 0) && n_args <= 3) {
        return {n_args > 1 ? args[1] : KX_OBJ_NONE, n_args > 2 ? kx_obj_get_int(args[2]) : -1};
    }
    enum { ARG_sep, ARG_maxsplit };
    static const kx_arg_t allowed[] = {
        {KX_QSTR_sep, KX_ARG_OBJ, {.u_obj = KX_OBJ_NONE}},
        {KX_QSTR_maxsplit, KX_ARG_INT, {.u_int = -1}},
    };
    kx_arg_val_t vals[2];
    kx_arg_parse_all(n_args - 1, args + 1, kw_args, allowed, vals);
    return {vals[ARG_sep].u_obj, vals[ARG_maxsplit].u_int};
}

kx_obj_t split(kx_obj_t self_in, split_args_t a) {
    const text_t self = receiver(self_in);
    kx_int_t splits_left = a.maxsplit;
    kx_obj_t result = kx_obj_new_list(0, nullptr);
    const uint8_t *p = self.data;
    const uint8_t *end = self.end();
    if (a.sep == KX_OBJ_NONE) {
        // Runs of white space separate words; once the splits are used up the rest, from the
        // next word on, is the last item.
        for (p = skip_spaces(p, end); p < end; p = skip_spaces(p, end)) {
            if (splits_left == 0) {
                kx_obj_list_append(result, new_piece(self, p, end));
                break;
            }
            const uint8_t *word = p;
            while (p < end && !is_space_byte(*p)) {
                ++p;
            }
            kx_obj_list_append(result, new_piece(self, word, p));
            if (splits_left > 0) {
                splits_left -= 1;
            }
        }
        return result;
    }
    size_t sep_len;
    const uint8_t *sep = text_arg(self, a.sep, &sep_len);
    if (sep_len == 0) {
        raise_empty_separator();
    }
    for (;;) {
        const uint8_t *found =
            splits_left == 0 ? nullptr : find_subbytes(p, static_cast<size_t>(end - p), sep, sep_len, 1);
        if (found == nullptr) {
            kx_obj_list_append(result, new_piece(self, p, end));
            return result;
        }
        kx_obj_list_append(result, new_piece(self, p, found));
        p = found + sep_len;
        if (splits_left > 0) {
            splits_left -= 1;
        }
    }
}

kx_obj_t str_split(size_t n_args, const kx_obj_t *args, kx_map_t *kw_args) {
    return split(args[0], parse_split_args(n_args, args, kw_args));
}
KX_DEFINE_CONST_FUN_OBJ_KW(str_split_obj, 1, str_split);

// rsplit() with white space as the separator: words are taken from the end, and once the splits
// are used up the rest, up to the last word taken, is the first item (its leading white space
// kept).
kx_obj_t rsplit_words(const text_t &self, kx_int_t splits_left) {
    kx_obj_t result = kx_obj_new_list(0, nullptr);
    const uint8_t *p = self.end();
    for (;;) {
        while (p > self.data && is_space_byte(p[-1])) {
            --p;
        }
        if (p == self.data) {
            break;
        }
        if (splits_left == 0) {
            kx_obj_list_append(result, new_piece(self, self.data, p));
            break;
        }
        const uint8_t *word_end = p;
        while (p > self.data && !is_space_byte(p[-1])) {
            --p;
        }
        kx_obj_list_append(result, new_piece(self, p, word_end));
        splits_left -= 1;
    }
    size_t n;
    kx_obj_t *items;
    kx_obj_list_get(result, &n, &items);
    for (size_t i = 0; i < n / 2; ++i) {
        kx_obj_t t = items[i];
        items[i] = items[n - 1 - i];
        items[n - 1 - i] = t;
    }
    return result;
}

kx_obj_t str_rsplit(size_t n_args, const kx_obj_t *args, kx_map_t *kw_args) {
    const split_args_t a = parse_split_args(n_args, args, kw_args);
    if (a.maxsplit < 0) {
        return split(args[0], a);
    }
    const text_t self = receiver(args[0]);
    if (a.sep == KX_OBJ_NONE) {
        return rsplit_words(self, a.maxsplit);
    }
    size_t sep_len;
    const uint8_t *sep = text_arg(self, a.sep, &sep_len);
    if (sep_len == 0) {
        raise_empty_separator();
    }
    // The list is filled from its end. No more cuts are possible than separators fit in the
    // text, so a huge maxsplit doesn't ask for a huge list.
    const size_t max_cuts = self.len / sep_len;
    const size_t cuts =
        static_cast<size_t>(a.maxsplit) < max_cuts ? static_cast<size_t>(a.maxsplit) : max_cuts;
    kx_obj_t result = kx_obj_new_list(cuts + 1, nullptr);
    size_t n_items;
    kx_obj_t *items;
    kx_obj_list_get(result, &n_items, &items);
    size_t slot = cuts;
    const uint8_t *end = self.end();
    while (slot > 0) {
        const uint8_t *found =
            find_subbytes(self.data, static_cast<size_t>(end - self.data), sep, sep_len, -1);
        if (found == nullptr) {
            break;
        }
        items[slot--] = new_piece(self, found + sep_len, end);
        end = found;
    }
    items[slot] = new_piece(self, self.data, end);
    if (slot > 0) {
        std::memmove(items, items + slot, (n_items - slot) * sizeof(kx_obj_t));
        kx_obj_list_set_len(result, n_items - slot);
        for (size_t i = n_items - slot; i < n_items; ++i) {
            items[i] = KX_OBJ_NULL;
        }
    }
    return result;
}
KX_DEFINE_CONST_FUN_OBJ_KW(str_rsplit_obj, 1, str_rsplit);

kx_obj_t str_splitlines(size_t n_args, const kx_obj_t *args, kx_map_t *kw_args) {
    enum { ARG_keepends };
    static const kx_arg_t allowed[] = {
        {KX_QSTR_keepends, KX_ARG_BOOL, {.u_bool = false}},
    };
    kx_arg_val_t vals[1];
    kx_arg_parse_all(n_args - 1, args + 1, kw_args, allowed, vals);
    const bool keepends = vals[ARG_keepends].u_bool;

    const text_t self = receiver(args[0]);
    kx_obj_t result = kx_obj_new_list(0, nullptr);
    const uint8_t *end = self.end();
    for (const uint8_t *p = self.data; p < end;) {
        const uint8_t *line_end = p;
        while (line_end < end && *line_end != '\n' && *line_end != '\r') {
            ++line_end;
        }
        size_t terminator = 0;
        if (line_end < end) {
            terminator = (*line_end == '\r' && line_end + 1 < end && line_end[1] == '\n') ? 2 : 1;
        }
        kx_obj_list_append(result, new_piece(self, p, keepends ? line_end + terminator : line_end));
        p = line_end + terminator;
    }
    return result;
}
KX_DEFINE_CONST_FUN_OBJ_KW(str_splitlines_obj, 1, str_splitlines);

kx_obj_t str_join(kx_obj_t self_in, kx_obj_t iterable) {
    const text_t self = receiver(self_in);
    size_t n_items;
    kx_obj_t *items;
    if (kx_obj_is_exact_type(iterable, &kx_type_tuple)) {
        kx_obj_tuple_get(iterable, &n_items, &items);
    } else {
        kx_obj_t list = iterable;
        if (!kx_obj_is_exact_type(iterable, &kx_type_list)) {
            list = kx_obj_new_list(0, nullptr);
            kx_obj_iter_buf_t iter_buf;
            kx_obj_t iter = kx_getiter(iterable, &iter_buf);
            kx_obj_t item;
            while ((item = kx_iternext(iter)) != KX_OBJ_STOP_ITERATION) {
                kx_obj_list_append(list, item);
            }
        }
        kx_obj_list_get(list, &n_items, &items);
    }

    // The total length first, then one buffer.
    size_t total = 0;
    for (size_t i = 0; i < n_items; ++i) {
        size_t len;
        if (kx_obj_get_type(items[i]) == self.type && kx_obj_is_str_or_bytes(items[i])) {
            kx_obj_str_get_data_no_check(items[i], &len);
        } else {
            kx_buffer_info_t bufinfo;
            if (self.is_str() || kx_obj_is_str(items[i]) ||
                !kx_get_buffer(items[i], &bufinfo, KX_BUFFER_READ)) {
                kx_raise_TypeError(
                    KX_ERROR_TEXT("join expects a list of str/bytes objects consistent with self object"));
            }
            len = bufinfo.len;
        }
        const size_t with_sep = len + (i > 0 ? self.len : 0);
        if (total + with_sep < total) {
            m_malloc_fail(SIZE_MAX);
        }
        total += with_sep;
    }
    if (total == 0) {
        return empty_of(self);
    }
    vstr_t vstr;
    vstr_init_len(&vstr, total);
    char *out = vstr.buf;
    for (size_t i = 0; i < n_items; ++i) {
        if (i > 0) {
            std::memcpy(out, self.data, self.len);
            out += self.len;
        }
        size_t len;
        const uint8_t *data = text_arg(self, items[i], &len);
        std::memcpy(out, data, len);
        out += len;
    }
    return new_of_type_from_vstr(self.type, &vstr);
}
KX_DEFINE_CONST_FUN_OBJ_2(str_join_obj, str_join);

kx_obj_t str_partitioner(kx_obj_t self_in, kx_obj_t sep_in, int direction) {
    const text_t self = receiver(self_in);
    size_t sep_len;
    const uint8_t *sep = text_arg(self, sep_in, &sep_len);
    if (sep_len == 0) {
        raise_empty_separator();
    }
    kx_obj_t parts[3] = {empty_of(self), empty_of(self), empty_of(self)};
    const uint8_t *found = find_subbytes(self.data, self.len, sep, sep_len, direction);
    if (found == nullptr) {
        parts[direction > 0 ? 0 : 2] = unchanged(self, self_in);
    } else {
        parts[0] = new_piece(self, self.data, found);
        parts[1] = kx_obj_get_type(sep_in) == self.type && !self.is_bytearray()
                       ? sep_in
                       : new_piece(self, sep, sep + sep_len);
        parts[2] = new_piece(self, found + sep_len, self.end());
    }
    return kx_obj_new_tuple(3, parts);
}

kx_obj_t str_partition(kx_obj_t self_in, kx_obj_t sep) {
    return str_partitioner(self_in, sep, 1);
}
KX_DEFINE_CONST_FUN_OBJ_2(str_partition_obj, str_partition);

kx_obj_t str_rpartition(kx_obj_t self_in, kx_obj_t sep) {
    return str_partitioner(self_in, sep, -1);
}
KX_DEFINE_CONST_FUN_OBJ_2(str_rpartition_obj, str_rpartition);

// ---------------------------------------------------------------------------------------------
// Stripping, replacing, centring and case.

// Whether the character (or byte) at p, of length n, is one of chars. A whole UTF-8 character
// found in valid text can only be found at a character boundary, so a byte search suffices.
bool unit_in(const uint8_t *p, size_t n, const uint8_t *chars, size_t chars_len) {
    return find_subbytes(chars, chars_len, p, n, 1) != nullptr;
}

constexpr uint8_t default_strip_chars[] = " \t\n\r\v\f";

// which: 1 strip the start, 2 the end, 3 both. Whole characters are removed, so stripping text
// never leaves part of a character behind.
kx_obj_t str_strip_ends(size_t n_args, const kx_obj_t *args, int which) {
    const text_t self = receiver(args[0]);
    const uint8_t *chars = default_strip_chars;
    size_t chars_len = sizeof default_strip_chars - 1;
    if (n_args > 1) {
        chars = text_arg(self, args[1], &chars_len);
    }
    const uint8_t *start = self.data;
    const uint8_t *end = self.end();
    if (which & 1) {
        while (start < end && unit_in(start, unit_len(self, start), chars, chars_len)) {
            start += unit_len(self, start);
        }
    }
    if (which & 2) {
        while (end > start) {
            const uint8_t *last = unit_before(self, end);
            if (!unit_in(last, static_cast<size_t>(end - last), chars, chars_len)) {
                break;
            }
            end = last;
        }
    }
    if (start == self.data && end == self.end()) {
        return unchanged(self, args[0]);
    }
    if (start == end) {
        return empty_of(self);
    }
    return new_piece(self, start, end);
}

kx_obj_t str_strip(size_t n_args, const kx_obj_t *args) {
    return str_strip_ends(n_args, args, 3);
}
KX_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_strip_obj, 1, 2, str_strip);

kx_obj_t str_lstrip(size_t n_args, const kx_obj_t *args) {
    return str_strip_ends(n_args, args, 1);
}
KX_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_lstrip_obj, 1, 2, str_lstrip);

kx_obj_t str_rstrip(size_t n_args, const kx_obj_t *args) {
    return str_strip_ends(n_args, args, 2);
}
KX_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_rstrip_obj, 1, 2, str_rstrip);

// One pass of replace: counts the replacements and the result length, and writes the result
// when out is not null. An empty old inserts new before every character (or byte) and at the
// end.
size_t replace_pass(const text_t &self, const uint8_t *old, size_t old_len, const uint8_t *repl,
                    size_t repl_len, kx_int_t max_count, uint8_t *out, size_t *result_len) {
    size_t replaced = 0;
    size_t len = 0;
    auto emit = [&](const uint8_t *data, size_t n) {
        if (len + n < len) {
            m_malloc_fail(SIZE_MAX); // a result beyond the address space
        }
        if (out != nullptr) {
            std::memcpy(out + len, data, n);
        }
        len += n;
    };
    auto may_replace = [&] { return max_count < 0 || replaced < static_cast<size_t>(max_count); };
    const uint8_t *end = self.end();
    const uint8_t *p = self.data;
    while (p < end) {
        if (may_replace() && static_cast<size_t>(end - p) >= old_len && std::memcmp(p, old, old_len) == 0) {
            emit(repl, repl_len);
            replaced += 1;
            if (old_len != 0) {
                p += old_len;
                continue;
            }
        }
        const size_t n = unit_len(self, p);
        emit(p, n);
        p += n;
    }
    if (old_len == 0 && may_replace()) {
        emit(repl, repl_len);
        replaced += 1;
    }
    *result_len = len;
    return replaced;
}

kx_obj_t str_replace(size_t n_args, const kx_obj_t *args) {
    const text_t self = receiver(args[0]);
    const kx_int_t max_count = n_args > 3 ? kx_obj_get_int(args[3]) : -1;
    size_t old_len;
    const uint8_t *old = text_arg(self, args[1], &old_len);
    size_t repl_len;
    const uint8_t *repl = text_arg(self, args[2], &repl_len);
    if (max_count == 0 || old_len > self.len) {
        return unchanged(self, args[0]);
    }
    size_t result_len;
    if (replace_pass(self, old, old_len, repl, repl_len, max_count, nullptr, &result_len) == 0) {
        return unchanged(self, args[0]);
    }
    if (result_len == 0) {
        return empty_of(self);
    }
    vstr_t vstr;
    vstr_init_len(&vstr, result_len);
    replace_pass(self, old, old_len, repl, repl_len, max_count, reinterpret_cast<uint8_t *>(vstr.buf),
                 &result_len);
    return new_of_type_from_vstr(self.type, &vstr);
}
KX_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_replace_obj, 3, 4, str_replace);

// The length in characters (str) or bytes.
size_t units_of(const text_t &self) {
    return self.is_str() ? utf8_charlen(self.data, self.len) : self.len;
}

// The fill argument of center, ljust and rjust: one character (str) or one byte; a space when
// absent.
const uint8_t *fill_arg(const text_t &self, size_t n_args, const kx_obj_t *args, size_t *fill_len) {
    if (n_args < 3) {
        *fill_len = 1;
        return reinterpret_cast<const uint8_t *>(" ");
    }
    const uint8_t *fill = text_arg(self, args[2], fill_len);
    if (*fill_len == 0 ||
        *fill_len != (self.is_str() ? static_cast<size_t>(utf8_next_char(fill) - fill) : 1)) {
        kx_raise_TypeError(KX_ERROR_TEXT("The fill character must be exactly one character long"));
    }
    return fill;
}

// The receiver placed in a field of width characters (str) or bytes, with `left` of the padding
// before it and the rest after it, or the receiver itself when it fills the field.
kx_obj_t pad(const text_t &self, kx_obj_t self_in, kx_int_t width, const uint8_t *fill, size_t fill_len,
             size_t (*left_of)(size_t pad)) {
    const size_t units = units_of(self);
    if (width < 0 || units >= static_cast<size_t>(width)) {
        return unchanged(self, self_in);
    }
    const size_t n_pad = static_cast<size_t>(width) - units;
    const size_t left = left_of(n_pad);
    if (n_pad > (SIZE_MAX - self.len) / fill_len) {
        m_malloc_fail(SIZE_MAX); // a result beyond the address space
    }
    vstr_t vstr;
    vstr_init(&vstr, self.len + n_pad * fill_len);
    for (size_t i = 0; i < left; ++i) {
        vstr_add_strn(&vstr, reinterpret_cast<const char *>(fill), fill_len);
    }
    vstr_add_strn(&vstr, reinterpret_cast<const char *>(self.data), self.len);
    for (size_t i = left; i < n_pad; ++i) {
        vstr_add_strn(&vstr, reinterpret_cast<const char *>(fill), fill_len);
    }
    return new_of_type_from_vstr(self.type, &vstr);
}

kx_obj_t padded(size_t n_args, const kx_obj_t *args, size_t (*left_of)(size_t pad)) {
    const text_t self = receiver(args[0]);
    const kx_int_t width = kx_obj_get_int(args[1]);
    size_t fill_len;
    const uint8_t *fill = fill_arg(self, n_args, args, &fill_len);
    return pad(self, args[0], width, fill, fill_len, left_of);
}

// center: the left padding is half of the padding, rounded down.
kx_obj_t str_center(size_t n_args, const kx_obj_t *args) {
    return padded(n_args, args, [](size_t n) { return n / 2; });
}
KX_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_center_obj, 2, 3, str_center);

kx_obj_t str_ljust(size_t n_args, const kx_obj_t *args) {
    return padded(n_args, args, [](size_t) -> size_t { return 0; });
}
KX_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_ljust_obj, 2, 3, str_ljust);

kx_obj_t str_rjust(size_t n_args, const kx_obj_t *args) {
    return padded(n_args, args, [](size_t n) { return n; });
}
KX_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_rjust_obj, 2, 3, str_rjust);

// zfill: zeros on the left, after a leading sign.
kx_obj_t str_zfill(kx_obj_t self_in, kx_obj_t width_in) {
    const text_t self = receiver(self_in);
    const kx_int_t width = kx_obj_get_int(width_in);
    kx_obj_t result =
        pad(self, self_in, width, reinterpret_cast<const uint8_t *>("0"), 1, [](size_t n) { return n; });
    if (result == self_in || self.len == 0 || (self.data[0] != '+' && self.data[0] != '-')) {
        return result;
    }
    // Move the sign in front of the zeros.
    uint8_t *data;
    if (self.is_bytearray()) {
        kx_buffer_info_t bufinfo;
        array_get_buffer(result, &bufinfo, KX_BUFFER_WRITE);
        data = static_cast<uint8_t *>(bufinfo.buf);
    } else {
        size_t len;
        data = const_cast<uint8_t *>(kx_obj_str_get_data_no_check(result, &len));
    }
    const size_t zeros = static_cast<size_t>(width) - units_of(self);
    data[zeros] = '0';
    data[0] = self.data[0];
    return result;
}
KX_DEFINE_CONST_FUN_OBJ_2(str_zfill_obj, str_zfill);

// expandtabs: each tab becomes the spaces up to the next multiple of tabsize columns; columns
// count characters and start again after a newline or carriage return.
kx_obj_t str_expandtabs(size_t n_args, const kx_obj_t *args, kx_map_t *kw_args) {
    enum { ARG_tabsize };
    static const kx_arg_t allowed[] = {
        {KX_QSTR_tabsize, KX_ARG_INT, {.u_int = 8}},
    };
    kx_arg_val_t vals[1];
    kx_arg_parse_all(n_args - 1, args + 1, kw_args, allowed, vals);
    const kx_int_t tabsize = vals[ARG_tabsize].u_int;
    const text_t self = receiver(args[0]);
    if (find_subbytes(self.data, self.len, reinterpret_cast<const uint8_t *>("\t"), 1, 1) == nullptr) {
        return unchanged(self, args[0]);
    }
    vstr_t vstr;
    vstr_init(&vstr, self.len);
    size_t column = 0;
    for (const uint8_t *p = self.data; p < self.end();) {
        if (*p == '\t') {
            if (tabsize > 0) {
                const size_t spaces = static_cast<size_t>(tabsize) - column % static_cast<size_t>(tabsize);
                for (size_t i = 0; i < spaces; ++i) {
                    vstr_add_byte(&vstr, ' ');
                }
                column += spaces;
            }
            ++p;
            continue;
        }
        column = (*p == '\n' || *p == '\r') ? 0 : column + 1;
        const size_t n = unit_len(self, p);
        vstr_add_strn(&vstr, reinterpret_cast<const char *>(p), n);
        p += n;
    }
    return new_of_type_from_vstr(self.type, &vstr);
}
KX_DEFINE_CONST_FUN_OBJ_KW(str_expandtabs_obj, 1, str_expandtabs);

// removeprefix / removesuffix: the receiver without the affix when it has it.
kx_obj_t str_remove_affix(kx_obj_t self_in, kx_obj_t affix_in, bool at_end) {
    const text_t self = receiver(self_in);
    size_t affix_len;
    const uint8_t *affix = text_arg(self, affix_in, &affix_len);
    if (affix_len == 0 || affix_len > self.len ||
        std::memcmp(at_end ? self.end() - affix_len : self.data, affix, affix_len) != 0) {
        return unchanged(self, self_in);
    }
    return at_end ? new_piece(self, self.data, self.end() - affix_len)
                  : new_piece(self, self.data + affix_len, self.end());
}

kx_obj_t str_removeprefix(kx_obj_t self_in, kx_obj_t prefix) {
    return str_remove_affix(self_in, prefix, false);
}
KX_DEFINE_CONST_FUN_OBJ_2(str_removeprefix_obj, str_removeprefix);

kx_obj_t str_removesuffix(kx_obj_t self_in, kx_obj_t suffix) {
    return str_remove_affix(self_in, suffix, true);
}
KX_DEFINE_CONST_FUN_OBJ_2(str_removesuffix_obj, str_removesuffix);

kx_obj_t str_change_case(kx_obj_t self_in, unichar (*change)(unichar)) {
    const text_t self = receiver(self_in);
    if (self.len == 0) {
        return unchanged(self, self_in);
    }
    vstr_t vstr;
    vstr_init_len(&vstr, self.len);
    for (size_t i = 0; i < self.len; ++i) {
        vstr.buf[i] = static_cast<char>(change(self.data[i]));
    }
    return new_of_type_from_vstr(self.type, &vstr);
}

kx_obj_t str_lower(kx_obj_t self_in) {
    return str_change_case(self_in, unichar_tolower);
}
KX_DEFINE_CONST_FUN_OBJ_1(str_lower_obj, str_lower);

kx_obj_t str_upper(kx_obj_t self_in) {
    return str_change_case(self_in, unichar_toupper);
}
KX_DEFINE_CONST_FUN_OBJ_1(str_upper_obj, str_upper);

// Case changes that depend on the neighbours: title, capitalize, swapcase. Case mapping is
// ASCII-only; in a str, other characters are left as they are and, in title and istitle, count
// as cased letters (most such characters in text are letters), so 'élan'.title() is 'élan'.

enum class letter_case { none, upper, lower, other };

letter_case case_at(const text_t &self, const uint8_t *p) {
    if (unichar_isupper(*p)) {
        return letter_case::upper;
    }
    if (unichar_islower(*p)) {
        return letter_case::lower;
    }
    return self.is_str() && *p >= 0x80 ? letter_case::other : letter_case::none;
}

// kind: 0 title, 1 capitalize, 2 swapcase.
kx_obj_t str_recase(kx_obj_t self_in, int kind) {
    const text_t self = receiver(self_in);
    if (self.len == 0) {
        return unchanged(self, self_in);
    }
    vstr_t vstr;
    vstr_init_len(&vstr, self.len);
    bool previous_cased = false;
    for (size_t i = 0; i < self.len; ++i) {
        const uint8_t c = self.data[i];
        const letter_case lc = case_at(self, &self.data[i]);
        unichar out = c;
        if (kind == 0) {
            out = previous_cased ? unichar_tolower(c) : unichar_toupper(c);
            // A continuation byte belongs to the character before it, which was cased.
            previous_cased = lc != letter_case::none;
        } else if (kind == 1) {
            out = i == 0 ? unichar_toupper(c) : unichar_tolower(c);
        } else {
            out = lc == letter_case::upper ? unichar_tolower(c) : unichar_toupper(c);
        }
        vstr.buf[i] = static_cast<char>(out);
    }
    return new_of_type_from_vstr(self.type, &vstr);
}

kx_obj_t str_title(kx_obj_t self_in) {
    return str_recase(self_in, 0);
}
KX_DEFINE_CONST_FUN_OBJ_1(str_title_obj, str_title);

kx_obj_t str_capitalize(kx_obj_t self_in) {
    return str_recase(self_in, 1);
}
KX_DEFINE_CONST_FUN_OBJ_1(str_capitalize_obj, str_capitalize);

kx_obj_t str_swapcase(kx_obj_t self_in) {
    return str_recase(self_in, 2);
}
KX_DEFINE_CONST_FUN_OBJ_1(str_swapcase_obj, str_swapcase);

// istitle: upper-case letters only after uncased characters, lower-case ones only after cased
// ones, and at least one cased letter.
kx_obj_t str_istitle(kx_obj_t self_in) {
    const text_t self = receiver(self_in);
    bool any_cased = false;
    bool previous_cased = false;
    for (size_t i = 0; i < self.len; ++i) {
        switch (case_at(self, &self.data[i])) {
        case letter_case::upper:
            if (previous_cased) {
                return KX_OBJ_FALSE;
            }
            previous_cased = any_cased = true;
            break;
        case letter_case::lower:
            if (!previous_cased) {
                return KX_OBJ_FALSE;
            }
            any_cased = true;
            break;
        case letter_case::other:
            previous_cased = true;
            break;
        case letter_case::none:
            previous_cased = false;
            break;
        }
    }
    return kx_obj_new_bool(any_cased);
}
KX_DEFINE_CONST_FUN_OBJ_1(str_istitle_obj, str_istitle);

// isidentifier: a letter, '_' or non-ASCII character first, then those or digits, as the lexer
// reads names.
kx_obj_t str_isidentifier(kx_obj_t self_in) {
    const text_t self = receiver(self_in);
    if (self.len == 0 || unichar_isdigit(self.data[0])) {
        return KX_OBJ_FALSE;
    }
    for (size_t i = 0; i < self.len; ++i) {
        if (self.data[i] < 0x80 && !unichar_isident(self.data[i])) {
            return KX_OBJ_FALSE;
        }
    }
    return KX_OBJ_TRUE;
}
KX_DEFINE_CONST_FUN_OBJ_1(str_isidentifier_obj, str_isidentifier);

// ---------------------------------------------------------------------------------------------
// Classification.

// Every byte in the class (and at least one byte).
kx_obj_t str_all_in_class(kx_obj_t self_in, bool (*in_class)(unichar)) {
    const text_t self = receiver(self_in);
    if (self.len == 0) {
        return KX_OBJ_FALSE;
    }
    for (size_t i = 0; i < self.len; ++i) {
        if (!in_class(self.data[i])) {
            return KX_OBJ_FALSE;
        }
    }
    return KX_OBJ_TRUE;
}

kx_obj_t str_isspace(kx_obj_t self_in) {
    return str_all_in_class(self_in, unichar_isspace);
}
KX_DEFINE_CONST_FUN_OBJ_1(str_isspace_obj, str_isspace);

kx_obj_t str_isalpha(kx_obj_t self_in) {
    return str_all_in_class(self_in, unichar_isalpha);
}
KX_DEFINE_CONST_FUN_OBJ_1(str_isalpha_obj, str_isalpha);

kx_obj_t str_isdigit(kx_obj_t self_in) {
    return str_all_in_class(self_in, unichar_isdigit);
}
KX_DEFINE_CONST_FUN_OBJ_1(str_isdigit_obj, str_isdigit);

kx_obj_t str_isalnum(kx_obj_t self_in) {
    return str_all_in_class(self_in, [](unichar c) { return unichar_isalpha(c) || unichar_isdigit(c); });
}
KX_DEFINE_CONST_FUN_OBJ_1(str_isalnum_obj, str_isalnum);

// At least one letter, and every letter of the case.
kx_obj_t str_letters_of_case(kx_obj_t self_in, bool (*of_case)(unichar)) {
    const text_t self = receiver(self_in);
    bool any_letter = false;
    for (size_t i = 0; i < self.len; ++i) {
        if (unichar_isalpha(self.data[i])) {
            if (!of_case(self.data[i])) {
                return KX_OBJ_FALSE;
            }
            any_letter = true;
        }
    }
    return kx_obj_new_bool(any_letter);
}

kx_obj_t str_isupper(kx_obj_t self_in) {
    return str_letters_of_case(self_in, unichar_isupper);
}
KX_DEFINE_CONST_FUN_OBJ_1(str_isupper_obj, str_isupper);

kx_obj_t str_islower(kx_obj_t self_in) {
    return str_letters_of_case(self_in, unichar_islower);
}
KX_DEFINE_CONST_FUN_OBJ_1(str_islower_obj, str_islower);

// ---------------------------------------------------------------------------------------------
// Formatting, encoding and hexadecimal text.

KX_DEFINE_CONST_FUN_OBJ_KW(str_format_obj, 1, kx_obj_str_format);

// Calls type(args[0], encoding, errors), with "utf-8" when no encoding is given.
kx_obj_t convert_with_encoding(const kx_obj_type_t *type, size_t n_args, const kx_obj_t *args) {
    kx_obj_t call_args[3] = {args[0], KX_OBJ_NEW_QSTR(KX_QSTRX_utf_8), KX_OBJ_NULL};
    for (size_t i = 1; i < n_args; ++i) {
        call_args[i] = args[i];
    }
    return KX_OBJ_TYPE_GET_SLOT(type, make_new)(type, n_args > 1 ? n_args : 2, 0, call_args);
}

kx_obj_t str_encode(size_t n_args, const kx_obj_t *args) {
    return convert_with_encoding(&kx_type_bytes, n_args, args);
}
KX_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_encode_obj, 1, 3, str_encode);

kx_obj_t bytes_decode(size_t n_args, const kx_obj_t *args) {
    return convert_with_encoding(&kx_type_str, n_args, args);
}
KX_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(bytes_decode_obj, 1, 3, bytes_decode);

constexpr char hex_digits[] = "0123456789abcdef";

kx_obj_t bytes_hex(size_t n_args, const kx_obj_t *args) {
    kx_buffer_info_t bufinfo;
    kx_get_buffer(args[0], &bufinfo, KX_BUFFER_READ | KX_BUFFER_RAISE_IF_UNSUPPORTED);
    if (bufinfo.len == 0) {
        return KX_OBJ_EMPTY_STR;
    }
    // The separator is the first character of sep, whatever its length in bytes.
    const uint8_t *sep = nullptr;
    size_t sep_len = 0;
    if (n_args > 1) {
        size_t len;
        sep = kx_obj_str_get_data(args[1], &len);
        sep_len =
            len == 0 ? 0 : (kx_obj_is_str(args[1]) ? static_cast<size_t>(utf8_next_char(sep) - sep) : 1);
    }
    const auto *data = static_cast<const uint8_t *>(bufinfo.buf);
    vstr_t vstr;
    vstr_init(&vstr, bufinfo.len * (2 + sep_len));
    for (size_t i = 0; i < bufinfo.len; ++i) {
        if (i > 0) {
            vstr_add_strn(&vstr, reinterpret_cast<const char *>(sep), sep_len);
        }
        vstr_add_byte(&vstr, hex_digits[data[i] >> 4]);
        vstr_add_byte(&vstr, hex_digits[data[i] & 15]);
    }
    return kx_obj_new_str_from_vstr(&vstr);
}

} // namespace

// Shared with memoryview, whose own table holds it too.
KX_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(kx_obj_bytes_hex_obj, 1, 2, bytes_hex);

namespace {

kx_obj_t bytes_fromhex(kx_obj_t type_in, kx_obj_t text) {
    kx_buffer_info_t bufinfo;
    kx_get_buffer(text, &bufinfo, KX_BUFFER_READ | KX_BUFFER_RAISE_IF_UNSUPPORTED);
    const auto *p = static_cast<const uint8_t *>(bufinfo.buf);
    const uint8_t *end = p + bufinfo.len;
    vstr_t vstr;
    vstr_init(&vstr, bufinfo.len / 2);
    for (p = skip_spaces(p, end); p < end; p = skip_spaces(p, end)) {
        if (end - p < 2 || !unichar_isxdigit(p[0]) || !unichar_isxdigit(p[1])) {
            kx_raise_ValueError(KX_ERROR_TEXT("non-hex digit"));
        }
        vstr_add_byte(&vstr,
                      static_cast<uint8_t>(unichar_xdigit_value(p[0]) << 4 | unichar_xdigit_value(p[1])));
        p += 2;
    }
    return new_of_type_from_vstr(KX_OBJ_TO_PTR<kx_obj_type_t>(type_in), &vstr);
}
KX_DEFINE_CONST_FUN_OBJ_2(bytes_fromhex_fun_obj, bytes_fromhex);
KX_DEFINE_CONST_CLASSMETHOD_OBJ(bytes_fromhex_obj, &bytes_fromhex_fun_obj);

// ---------------------------------------------------------------------------------------------
// The table: the typed buffers' own methods, bytes' own, the common run, then str's own.

const kx_rom_map_elem_t str_bytes_locals_table[] = {
    {KX_ROM_QSTR(KX_QSTR_append), KX_ROM_PTR(&kx_obj_array_append_obj)},
    {KX_ROM_QSTR(KX_QSTR_extend), KX_ROM_PTR(&kx_obj_array_extend_obj)},
    {KX_ROM_QSTR(KX_QSTR_pop), KX_ROM_PTR(&kx_obj_array_pop_obj)},
    // bytes' own.
    {KX_ROM_QSTR(KX_QSTR_hex), KX_ROM_PTR(&kx_obj_bytes_hex_obj)},
    {KX_ROM_QSTR(KX_QSTR_fromhex), KX_ROM_PTR(&bytes_fromhex_obj)},
    {KX_ROM_QSTR(KX_QSTR_decode), KX_ROM_PTR(&bytes_decode_obj)},
    // The common run.
    {KX_ROM_QSTR(KX_QSTR_find), KX_ROM_PTR(&str_find_obj)},
    {KX_ROM_QSTR(KX_QSTR_rfind), KX_ROM_PTR(&str_rfind_obj)},
    {KX_ROM_QSTR(KX_QSTR_index), KX_ROM_PTR(&str_index_obj)},
    {KX_ROM_QSTR(KX_QSTR_rindex), KX_ROM_PTR(&str_rindex_obj)},
    {KX_ROM_QSTR(KX_QSTR_join), KX_ROM_PTR(&str_join_obj)},
    {KX_ROM_QSTR(KX_QSTR_split), KX_ROM_PTR(&str_split_obj)},
    {KX_ROM_QSTR(KX_QSTR_splitlines), KX_ROM_PTR(&str_splitlines_obj)},
    {KX_ROM_QSTR(KX_QSTR_rsplit), KX_ROM_PTR(&str_rsplit_obj)},
    {KX_ROM_QSTR(KX_QSTR_startswith), KX_ROM_PTR(&str_startswith_obj)},
    {KX_ROM_QSTR(KX_QSTR_endswith), KX_ROM_PTR(&str_endswith_obj)},
    {KX_ROM_QSTR(KX_QSTR_strip), KX_ROM_PTR(&str_strip_obj)},
    {KX_ROM_QSTR(KX_QSTR_lstrip), KX_ROM_PTR(&str_lstrip_obj)},
    {KX_ROM_QSTR(KX_QSTR_rstrip), KX_ROM_PTR(&str_rstrip_obj)},
    {KX_ROM_QSTR(KX_QSTR_format), KX_ROM_PTR(&str_format_obj)},
    {KX_ROM_QSTR(KX_QSTR_replace), KX_ROM_PTR(&str_replace_obj)},
    {KX_ROM_QSTR(KX_QSTR_count), KX_ROM_PTR(&str_count_obj)},
    {KX_ROM_QSTR(KX_QSTR_partition), KX_ROM_PTR(&str_partition_obj)},
    {KX_ROM_QSTR(KX_QSTR_rpartition), KX_ROM_PTR(&str_rpartition_obj)},
    {KX_ROM_QSTR(KX_QSTR_center), KX_ROM_PTR(&str_center_obj)},
    {KX_ROM_QSTR(KX_QSTR_lower), KX_ROM_PTR(&str_lower_obj)},
    {KX_ROM_QSTR(KX_QSTR_upper), KX_ROM_PTR(&str_upper_obj)},
    {KX_ROM_QSTR(KX_QSTR_isspace), KX_ROM_PTR(&str_isspace_obj)},
    {KX_ROM_QSTR(KX_QSTR_isalpha), KX_ROM_PTR(&str_isalpha_obj)},
    {KX_ROM_QSTR(KX_QSTR_isdigit), KX_ROM_PTR(&str_isdigit_obj)},
    {KX_ROM_QSTR(KX_QSTR_isupper), KX_ROM_PTR(&str_isupper_obj)},
    {KX_ROM_QSTR(KX_QSTR_islower), KX_ROM_PTR(&str_islower_obj)},
    {KX_ROM_QSTR(KX_QSTR_isalnum), KX_ROM_PTR(&str_isalnum_obj)},
    {KX_ROM_QSTR(KX_QSTR_istitle), KX_ROM_PTR(&str_istitle_obj)},
    {KX_ROM_QSTR(KX_QSTR_title), KX_ROM_PTR(&str_title_obj)},
    {KX_ROM_QSTR(KX_QSTR_capitalize), KX_ROM_PTR(&str_capitalize_obj)},
    {KX_ROM_QSTR(KX_QSTR_swapcase), KX_ROM_PTR(&str_swapcase_obj)},
    {KX_ROM_QSTR(KX_QSTR_ljust), KX_ROM_PTR(&str_ljust_obj)},
    {KX_ROM_QSTR(KX_QSTR_rjust), KX_ROM_PTR(&str_rjust_obj)},
    {KX_ROM_QSTR(KX_QSTR_zfill), KX_ROM_PTR(&str_zfill_obj)},
    {KX_ROM_QSTR(KX_QSTR_expandtabs), KX_ROM_PTR(&str_expandtabs_obj)},
    {KX_ROM_QSTR(KX_QSTR_removeprefix), KX_ROM_PTR(&str_removeprefix_obj)},
    {KX_ROM_QSTR(KX_QSTR_removesuffix), KX_ROM_PTR(&str_removesuffix_obj)},
    // str's own.
    {KX_ROM_QSTR(KX_QSTR_encode), KX_ROM_PTR(&str_encode_obj)},
    {KX_ROM_QSTR(KX_QSTR_isidentifier), KX_ROM_PTR(&str_isidentifier_obj)},
};

constexpr size_t bytes_window_start = 3;                    // hex, after append, extend, pop
constexpr size_t str_window_start = bytes_window_start + 3; // find
constexpr size_t table_len = sizeof str_bytes_locals_table / sizeof str_bytes_locals_table[0];
constexpr size_t str_own_len = 2;                                                 // encode, isidentifier
constexpr size_t bytes_window_len = table_len - str_own_len - bytes_window_start; // up to removesuffix
constexpr size_t bytearray_window_len = table_len - str_own_len;                  // append ... removesuffix

// A fixed map over entries [start, start + len) of the table.
#define STR_TABLE_WINDOW(start, len)                                                                         \
    kx_map_t {                                                                                               \
        1, 1, 1, (len), (len), (kx_map_elem_t *)(str_bytes_locals_table + (start))                           \
    }

} // namespace

const kx_obj_dict_t kx_obj_bytes_locals_dict = {{&kx_type_dict},
                                                STR_TABLE_WINDOW(bytes_window_start, bytes_window_len)};
const kx_obj_dict_t kx_obj_bytearray_locals_dict = {{&kx_type_dict},
                                                    STR_TABLE_WINDOW(0, bytearray_window_len)};
const kx_obj_dict_t kx_obj_str_locals_dict = {
    {&kx_type_dict}, STR_TABLE_WINDOW(str_window_start, table_len - str_window_start)};
