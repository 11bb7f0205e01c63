// Interned strings.
//
// Each distinct byte string is stored once and named by a small number, its qstr. Names fixed at
// build time live in two constant pools (the static pool, whose 217 numbers never change, then a
// sorted main pool); names made while a program runs go into pools and text chunks on the
// garbage-collected heap and are forgotten at every soft reset (`qstr_reset`).
//
// In the sources a built-in name is written KX_QSTR_<name>; names that are not identifiers have
// the spellings listed in tools/makeqstrdata.py (KX_QSTRX_empty for "", KX_QSTRX_newline, ...).
// The generator collects every such use into genhdr/qstrdefs.generated.h.
#pragma once

#include <cstddef>
#include <cstdint>

typedef uint32_t qstr;
typedef uint8_t qstr_hash_t;
typedef uint8_t qstr_len_t;

#include "genhdr/qstrdefs.generated.h"

constexpr qstr KX_QSTRnull = 0;
constexpr size_t QSTR_MAX_LEN = 255;

// One block of consecutive qstr numbers. The text pointers sit inline at the end; run-time pools
// keep their hash and length arrays in the same block, after the pointers.
struct qstr_pool_t {
    const qstr_pool_t *prev;
    size_t total_prev_len : 31;
    size_t is_sorted : 1;
    size_t alloc;
    size_t len;
    const qstr_hash_t *hashes;
    const qstr_len_t *lengths;
    const char *qstrs[];
};

extern const qstr_pool_t kx_qstr_const_pool_static;
extern const qstr_pool_t kx_qstr_const_pool;

void qstr_init();
void qstr_reset();
qstr_hash_t qstr_compute_hash(const uint8_t *data, size_t len);
qstr qstr_find_strn(const char *str, size_t len);
qstr qstr_from_strn(const char *str, size_t len);
qstr qstr_from_str(const char *str);
qstr_hash_t qstr_hash(qstr q);
size_t qstr_len(qstr q);
const char *qstr_str(qstr q);
const uint8_t *qstr_data(qstr q, size_t *len);
