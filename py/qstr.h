// Interned strings.
//
// Each distinct byte string is stored once and named by a small number, its qstr. Names fixed at
// build time live in two constant pools (the static pool, whose 217 numbers never change, then a
// sorted main pool); names made while a program runs go into pools and text chunks on the
// garbage-collected heap and are forgotten at every soft reset (`qstr_reset`).
//
// Pools have hash indexes over their entries (the constant pools one between them, generated at
// build time; each run-time pool of 80 entries or more its own, in its block), so finding a name
// costs a probe per pool instead of a scan, and a string longer than every interned name is not
// searched at all.
//
// In the sources a built-in name is written KX_QSTR_<name>; names that are not identifiers have
// the spellings listed in tools/makeqstrdata.py (KX_QSTRX_empty for "", KX_QSTRX_newline, ...).
// The generator collects every such use into genhdr/qstrdefs.generated.h.
#pragma once

#include <cstddef>
#include <cstdint>

typedef uint32_t qstr;
// 30 bits and never 0, so that hash(s) is a non-negative small int and 0 can mean "not known".
typedef uint32_t qstr_hash_t;
typedef uint8_t qstr_len_t;

#include "genhdr/qstrdefs.generated.h"

constexpr qstr KX_QSTRnull = 0;
constexpr size_t QSTR_MAX_LEN = 255;
constexpr qstr_hash_t QSTR_HASH_MASK = 0x3fffffff;
// Pools a qstr's number is found among through a directory (py/state.h holds it); a program
// that interns more names than these pools hold still works, with a walk along the chain.
constexpr size_t QSTR_POOL_DIRECTORY_LEN = 12;

// One block of consecutive qstr numbers. The text pointers sit inline at the end; run-time pools
// keep their hash and length arrays and their hash index in the same block, after the pointers.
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
// The hash index of both constant pools: kx_qstr_const_index_size slots (a power of two), each
// 0 or a qstr number; a name's probe starts at its hash modulo the size and goes up.
extern const uint16_t kx_qstr_const_index[];

void qstr_init();
void qstr_reset();
qstr_hash_t qstr_compute_hash(const uint8_t *data, size_t len);
qstr qstr_find_strn(const char *str, size_t len);
// The same with the text's hash already known (qstr_compute_hash of it).
qstr qstr_find_strn_hashed(const char *str, size_t len, qstr_hash_t hash);
qstr qstr_from_strn(const char *str, size_t len);
qstr qstr_from_str(const char *str);
qstr_hash_t qstr_hash(qstr q);
size_t qstr_len(qstr q);
const char *qstr_str(qstr q);
const uint8_t *qstr_data(qstr q, size_t *len);
