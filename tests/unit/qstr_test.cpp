// Interned strings: the constant pools, the hash, lookup, and run-time interning with its pool
// growth, text chunks, limits and reset.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "obj_test_support.h"
#include "py/qstr.h"

namespace {

using obj_test::describe;
using obj_test::Interpreter;
using obj_test::raised_by;

// Looks the name up and adds it when it is new, so this call may allocate. The text is passed with
// its length.
qstr intern(const std::string &s) {
    return qstr_from_strn(s.data(), s.size());
}
// Only looks up: an unknown name gives KX_QSTRnull and leaves the pools as they are.
qstr find(const std::string &s) {
    return qstr_find_strn(s.data(), s.size());
}
std::string text_of(qstr q) {
    return std::string(qstr_str(q), qstr_len(q));
}
std::string name(int i) {
    return "run_time_name_" + std::to_string(i);
}

// ---------------------------------------------------------------------------------------------
// The constant pools.

TEST(QstrPools, static_pool_numbers_are_fixed) {
    // These numbers are spelled out so that a name inserted into or removed from the static pool
    // shows up here. The pool covers 0 to 216, and the main pool carries on at 217, its
    // total_prev_len.
    EXPECT_EQ(KX_QSTRX_empty, 1u);
    EXPECT_EQ(KX_QSTR___dir__, 2u);
    EXPECT_EQ(KX_QSTRX_newline, 3u);
    EXPECT_EQ(KX_QSTRX_module, 7u);
    EXPECT_EQ(KX_QSTR___call__, 9u);
    EXPECT_EQ(KX_QSTR_ArithmeticError, 30u);
    EXPECT_EQ(KX_QSTR_abs, 57u);
    EXPECT_EQ(KX_QSTR_kestrix, 115u);
    EXPECT_EQ(KX_QSTRX_dictcomp, 166u);
    EXPECT_EQ(KX_QSTR___abs__, 171u);
    EXPECT_EQ(KX_QSTR___xor__, 216u);
    EXPECT_EQ(kx_qstr_const_pool_static.len, 217u);
    EXPECT_EQ(kx_qstr_const_pool_static.total_prev_len, 0u);
    EXPECT_EQ(kx_qstr_const_pool.total_prev_len, 217u);
    EXPECT_EQ(kx_qstr_const_pool.prev, &kx_qstr_const_pool_static);
    EXPECT_EQ(kx_qstr_const_pool.total_prev_len + kx_qstr_const_pool.len, kx_qstr_const_count);
    EXPECT_EQ(kx_qstr_const_pool.alloc, 10u);
    EXPECT_EQ(kx_qstr_const_pool_static.alloc, 10u);
}

TEST(QstrPools, main_pool_is_sorted_and_holds_no_static_name) {
    const qstr_pool_t &main = kx_qstr_const_pool;
    EXPECT_TRUE(main.is_sorted);
    EXPECT_FALSE(kx_qstr_const_pool_static.is_sorted);
    // A name present in both pools would have two numbers, and equal strings could then no longer
    // be compared by number.
    std::set<std::string> static_names;
    for (size_t i = 0; i < kx_qstr_const_pool_static.len; ++i) {
        static_names.insert(kx_qstr_const_pool_static.qstrs[i]);
    }
    for (size_t i = 0; i < main.len; ++i) {
        EXPECT_EQ(static_names.count(main.qstrs[i]), 0u) << main.qstrs[i];
        if (i > 0) {
            // Strictly ascending order also rules out duplicates within the pool.
            EXPECT_LT(std::strcmp(main.qstrs[i - 1], main.qstrs[i]), 0) << main.qstrs[i];
        }
    }
}

TEST(QstrPools, every_constant_name_is_found_under_its_number) {
    // This test runs without the Interpreter fixture, so it sets the pool chain to the constant
    // pools itself before looking anything up.
    qstr_reset();
    // qstr 0 has length 0 and hash 0 so that no lookup ever finds it.
    EXPECT_EQ(qstr_len(KX_QSTRnull), 0u);
    EXPECT_EQ(qstr_hash(KX_QSTRnull), 0u);
    for (qstr q = 1; q < kx_qstr_const_count; ++q) {
        size_t len;
        const uint8_t *data = qstr_data(q, &len);
        // The round trip goes from number to text and back. ASSERT stops at the first bad number,
        // since one misplaced entry could make many later ones fail as well.
        ASSERT_EQ(qstr_find_strn(reinterpret_cast<const char *>(data), len), q) << qstr_str(q);
        ASSERT_EQ(qstr_hash(q), qstr_compute_hash(data, len)) << qstr_str(q);
        // The text must also work as a C string, so a zero byte follows the counted length.
        ASSERT_EQ(qstr_str(q)[len], '\0');
    }
}

TEST(QstrHash, starts_at_five_and_is_never_zero) {
    EXPECT_EQ(qstr_compute_hash(nullptr, 0), 5);
    const uint8_t a[] = {'a'};
    // Each step multiplies by 33 and XORs in the byte, keeping the low eight bits: 5 * 33 is 165,
    // and 165 ^ 97 is 196.
    EXPECT_EQ(qstr_compute_hash(a, 1), ((5 * 33) ^ 'a') & 0xff);
    // A two-byte string whose running hash ends at 0 hashes to 1 instead.
    bool found = false;
    // Repeats the hash by hand to find a pair that ends at 0. With c0 = 0 the first step leaves
    // 165; 165 * 33 is 5445, whose low byte is 69, so c1 = 69 cancels it.
    for (int c0 = 0; c0 < 256 && !found; ++c0) {
        for (int c1 = 0; c1 < 256 && !found; ++c1) {
            uint8_t h = static_cast<uint8_t>((((5 * 33) ^ c0) & 0xff) * 33 ^ c1);
            if (h == 0) {
                const uint8_t s[] = {static_cast<uint8_t>(c0), static_cast<uint8_t>(c1)};
                EXPECT_EQ(qstr_compute_hash(s, 2), 1);
                found = true;
            }
        }
    }
    // Without this check the test would pass silently if no pair were ever found.
    EXPECT_TRUE(found);
}

// ---------------------------------------------------------------------------------------------
// Interning at run time.

TEST_F(Interpreter, empty_string_is_qstr_one_without_allocating) {
    // The length decides, not the pointer: zero bytes of "anything" are the empty string.
    EXPECT_EQ(qstr_find_strn("anything", 0), KX_QSTRX_empty);
    EXPECT_EQ(qstr_from_strn("", 0), KX_QSTRX_empty);
    // The newest pool is still the constant one and no text chunk exists, so neither call has
    // allocated.
    EXPECT_EQ(KX_STATE_VM(last_pool), &kx_qstr_const_pool);
    EXPECT_EQ(KX_STATE_VM(qstr_last_chunk), nullptr);
}

TEST_F(Interpreter, interning_a_known_name_returns_its_number) {
    EXPECT_EQ(intern("__xor__"), KX_QSTR___xor__);
    EXPECT_EQ(intern("utf-8"), KX_QSTRX_utf_8);
    EXPECT_EQ(KX_STATE_VM(last_pool), &kx_qstr_const_pool);
}

TEST_F(Interpreter, prefix_of_a_constant_name_is_a_new_name) {
    // The name shares its first four bytes with __add__, so a lookup that compared only the given
    // length would wrongly find a match here.
    ASSERT_EQ(find("__ad"), KX_QSTRnull);
    const qstr q = intern("__ad");
    // The first run-time name takes the number right after the last constant one.
    EXPECT_EQ(q, kx_qstr_const_count);
    EXPECT_EQ(find("__add__"), KX_QSTR___add__);
    EXPECT_EQ(find("__ad"), q);
    EXPECT_EQ(text_of(q), "__ad");
}

TEST_F(Interpreter, run_time_numbers_continue_without_a_gap_across_growing_pools) {
    const qstr first = kx_qstr_const_count;
    // Sixty names fill the first two run-time pools exactly; the 61st forces a third.
    for (int i = 0; i < 20 + 40 + 1; ++i) {
        ASSERT_EQ(intern(name(i)), first + i) << name(i);
    }
    // Pools of 20, 40, then 80 entries, newest first.
    const qstr_pool_t *third = KX_STATE_VM(last_pool);
    ASSERT_EQ(third->alloc, 80u);
    EXPECT_EQ(third->len, 1u);
    // Each pool's total_prev_len is the number of its first entry, which is how the numbering runs
    // on without a gap.
    EXPECT_EQ(third->total_prev_len, first + 60);
    const qstr_pool_t *second = third->prev;
    EXPECT_EQ(second->alloc, 40u);
    EXPECT_EQ(second->len, 40u);
    EXPECT_EQ(second->total_prev_len, first + 20);
    const qstr_pool_t *pool1 = second->prev;
    EXPECT_EQ(pool1->alloc, 20u);
    EXPECT_EQ(pool1->total_prev_len, first);
    EXPECT_FALSE(pool1->is_sorted);
    EXPECT_EQ(pool1->prev, &kx_qstr_const_pool);
    // Every name is found again, in whichever pool it sits, and keeps its text.
    for (int i = 0; i < 61; ++i) {
        ASSERT_EQ(find(name(i)), first + i);
        // Interning a known name again returns the old number and adds no entry, whichever pool
        // holds it.
        ASSERT_EQ(intern(name(i)), first + i);
        ASSERT_EQ(text_of(first + i), name(i));
    }
}

TEST_F(Interpreter, interned_text_is_a_copy_packed_into_a_chunk) {
    char buf[] = "alpha";
    const qstr a = qstr_from_str(buf);
    // Changing the caller's buffer afterwards shows whether the pool kept a copy or the pointer.
    buf[0] = 'X';
    EXPECT_EQ(text_of(a), "alpha");
    const qstr b = intern("beta");
    EXPECT_EQ(qstr_str(a), KX_STATE_VM(qstr_last_chunk)) << "the first string opens the chunk";
    // "alpha" takes five bytes and a zero, so "beta" starts at offset 6; its own five bytes bring
    // the use to 11 of 128.
    EXPECT_EQ(qstr_str(b), qstr_str(a) + 6) << "back to back, each with its zero byte";
    EXPECT_EQ(KX_STATE_VM(qstr_last_alloc), 128u);
    EXPECT_EQ(KX_STATE_VM(qstr_last_used), 11u);
}

TEST_F(Interpreter, long_name_that_does_not_fit_opens_a_chunk_of_its_own_size) {
    intern("zq"); // a name no static pool holds
    // The first pool was allocated right after the first chunk, so that chunk cannot grow.
    char *first_chunk = KX_STATE_VM(qstr_last_chunk);
    // With its zero byte this name needs 201 bytes, more than the usual 128-byte chunk, so the new
    // chunk is made exactly that long.
    const std::string long_name(200, 'L');
    const qstr q = intern(long_name);
    EXPECT_NE(KX_STATE_VM(qstr_last_chunk), first_chunk);
    EXPECT_EQ(KX_STATE_VM(qstr_last_alloc), 201u);
    EXPECT_EQ(KX_STATE_VM(qstr_last_used), 201u);
    EXPECT_EQ(qstr_str(q), KX_STATE_VM(qstr_last_chunk));
    // "zq" and its zero use only three bytes of the chunk, but the heap counts 16 for what
    // remains.
    EXPECT_EQ(gc_nbytes(first_chunk), 16u) << "the old chunk gave its unused tail back";
    EXPECT_EQ(text_of(intern("zq")), "zq");

    // Nothing follows the new chunk, so the next name grows it in place.
    char *chunk = KX_STATE_VM(qstr_last_chunk);
    const qstr next = intern("next_name");
    EXPECT_EQ(KX_STATE_VM(qstr_last_chunk), chunk);
    // "next_name" needs ten bytes with its zero, and the chunk grows by just that: 201 + 10 = 211.
    EXPECT_EQ(KX_STATE_VM(qstr_last_alloc), 211u);
    EXPECT_EQ(qstr_str(next), chunk + 201);
    EXPECT_EQ(text_of(q), long_name);
}

TEST_F(Interpreter, names_up_to_255_bytes_are_interned_and_longer_ones_refused) {
    // 255 is the largest length that fits in one byte.
    const std::string longest(255, 'n');
    const qstr q = intern(longest);
    EXPECT_EQ(qstr_len(q), 255u);
    EXPECT_EQ(text_of(q), longest);

    // State is noted before the failing call, because the length must be refused before a pool or
    // chunk is touched.
    const qstr_pool_t *pool = KX_STATE_VM(last_pool);
    const size_t pool_len = pool->len;
    const size_t used = KX_STATE_VM(qstr_last_used);
    const std::string too_long(256, 'n');
    EXPECT_EQ(describe(raised_by([&] { intern(too_long); })), "RuntimeError: name too long");
    EXPECT_EQ(KX_STATE_VM(last_pool), pool);
    EXPECT_EQ(pool->len, pool_len);
    EXPECT_EQ(KX_STATE_VM(qstr_last_used), used) << "nothing was stored";
    EXPECT_EQ(find(too_long), KX_QSTRnull);
}

TEST_F(Interpreter, interning_without_heap_raises_memory_error) {
    // With the heap locked, neither a pool nor a chunk can be allocated.
    KX_STATE_THREAD(gc_lock_depth) = 2;
    kx_obj_t exc = raised_by([] { intern("no_room_for_me"); });
    // Unlocked before the checks, so that whatever follows, tear-down included, has a usable heap.
    KX_STATE_THREAD(gc_lock_depth) = 0;
    EXPECT_EQ(kx_obj_get_type(exc), &kx_type_MemoryError);
    // The failed call has linked no half-made pool into the chain, so later lookups still work.
    EXPECT_EQ(KX_STATE_VM(last_pool), &kx_qstr_const_pool);
    EXPECT_EQ(find("no_room_for_me"), KX_QSTRnull);
}

TEST_F(Interpreter, reset_forgets_run_time_names) {
    const qstr first = kx_qstr_const_count;
    EXPECT_EQ(intern("one"), first);
    EXPECT_EQ(intern("two"), first + 1);
    qstr_reset();
    EXPECT_EQ(KX_STATE_VM(last_pool), &kx_qstr_const_pool);
    EXPECT_EQ(KX_STATE_VM(qstr_last_chunk), nullptr);
    EXPECT_EQ(find("one"), KX_QSTRnull);
    EXPECT_EQ(find("two"), KX_QSTRnull);
    // "two" had the number first + 1 and now gets first, which belonged to "one". A qstr kept
    // across a reset may therefore stand for a different string.
    EXPECT_EQ(intern("two"), first) << "numbered afresh";
}

} // namespace
