// The `random` module's Python side: argument checks and the module table.
#include "shared-bindings/random/__init__.h"

#include "py/objdict.h"
#include "py/objfun.h"
#include "py/objint.h"
#include "py/runtime.h"

namespace {

// Checks Python arguments for the random helpers and turns the shared generator's output into
// Python objects. The integer helpers other than getrandbits reduce their arguments to a start, an
// exclusive stop and a step for one range function, which needs a range that isn't empty, so each
// rules that out first. The generator's state is shared by all callers, so each draw affects what
// later calls return.
constexpr kx_int_t kMaxRandomBits = 32;

kx_obj_t random_seed(kx_obj_t n) {
    // The low 32 bits of any int; other numbers only as far as they convert to one.
    const kx_int_t seed = kx_obj_is_int(n) ? kx_obj_int_get_truncated(n) : kx_obj_get_int(n);
    // The cast keeps the low 32 bits, so -1 seeds with 4294967295.
    shared_module_random_seed(static_cast<uint32_t>(seed));
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_1(random_seed_obj, random_seed);

kx_obj_t random_getrandbits(kx_obj_t k_in) {
    const kx_int_t k = kx_obj_get_int(k_in);
    if (k < 0 || k > kMaxRandomBits) {
        kx_raise_ValueError(nullptr);
    }
    // Zero bits have one possible value, so this returns without a draw and leaves the generator's
    // sequence where it was.
    if (k == 0) {
        return KX_OBJ_NEW_SMALL_INT(0);
    }
    uint32_t bits = shared_module_random_next();
    // Keeps the low k bits: for k = 5 the mask is (1 << 5) - 1 = 31. All 32 bits are wanted when k
    // is 32, and shifting a 32-bit value by 32 would be undefined, so the mask is skipped.
    if (k < kMaxRandomBits) {
        bits &= (1u << k) - 1;
    }
    return kx_obj_new_int_from_uint(bits);
}
KX_DEFINE_CONST_FUN_OBJ_1(random_getrandbits_obj, random_getrandbits);

kx_obj_t random_randrange(size_t n_args, const kx_obj_t *args) {
    kx_int_t start = 0;
    kx_int_t stop;
    kx_int_t step = 1;
    // A single argument is the stop, as with Python's range: randrange(10) draws from 0 to 9.
    if (n_args == 1) {
        stop = kx_obj_get_int(args[0]);
    } else {
        start = kx_obj_get_int(args[0]);
        stop = kx_obj_get_int(args[1]);
    }
    if (n_args < 3) {
        if (start >= stop) {
            kx_raise_ValueError(KX_ERROR_TEXT("stop not reachable from start"));
        }
    } else {
        step = kx_obj_get_int(args[2]);
        if (step == 0) {
            kx_raise_ValueError_varg(KX_ERROR_TEXT("%q step cannot be zero"), KX_QSTR_randrange);
        }
        // The step must lead from start towards stop. randrange(10, 0, -3) passes and draws from
        // 10, 7, 4 and 1, while randrange(0, 10, -1) would be an empty range and raises.
        if ((step > 0 && start >= stop) || (step < 0 && start <= stop)) {
            kx_raise_ValueError(KX_ERROR_TEXT("invalid step"));
        }
    }
    return kx_obj_new_int(static_cast<kx_int_t>(shared_module_random_range(start, stop, step)));
}
KX_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(random_randrange_obj, 1, 3, random_randrange);

kx_obj_t random_randint(kx_obj_t a_in, kx_obj_t b_in) {
    const kx_int_t a = kx_obj_get_int(a_in);
    const kx_int_t b = kx_obj_get_int(b_in);
    if (b < a) {
        kx_raise_ValueError(nullptr);
    }
    // randint includes both ends but the range function excludes its stop, so randint(1, 6) asks
    // for 1 up to 7. Widening b before adding 1 keeps the sum from overflowing when kx_int_t is 32
    // bits and b is 2147483647.
    return kx_obj_new_int(
        static_cast<kx_int_t>(shared_module_random_range(a, static_cast<int64_t>(b) + 1, 1)));
}
KX_DEFINE_CONST_FUN_OBJ_2(random_randint_obj, random_randint);

kx_obj_t random_choice(kx_obj_t seq) {
    const kx_int_t len = kx_obj_get_int(kx_obj_len(seq));
    // An empty sequence has no index to draw, and the range function must not be given 0 to 0.
    if (len == 0) {
        kx_raise_IndexError(KX_ERROR_TEXT("empty sequence"));
    }
    // The stop is exclusive, so a length of 3 gives index 0, 1 or 2. The sentinel in the value's
    // place makes this subscript a read.
    return kx_obj_subscr(seq, kx_obj_new_int(static_cast<kx_int_t>(shared_module_random_range(0, len, 1))),
                         KX_OBJ_SENTINEL);
}
KX_DEFINE_CONST_FUN_OBJ_1(random_choice_obj, random_choice);

kx_obj_t random_random() {
    return kx_obj_new_float(shared_module_random_float());
}
KX_DEFINE_CONST_FUN_OBJ_0(random_random_obj, random_random);

kx_obj_t random_uniform(kx_obj_t a_in, kx_obj_t b_in) {
    const kx_float_t a = kx_obj_get_float(a_in);
    const kx_float_t b = kx_obj_get_float(b_in);
    // Scales a draw from [0, 1) onto the span: with a = 2, b = 4 and a draw of 0.25 the result is
    // 2.5. The arguments may come in either order, since b - a is then negative and the result
    // runs down from a.
    return kx_obj_new_float(a + (b - a) * shared_module_random_float());
}
KX_DEFINE_CONST_FUN_OBJ_2(random_uniform_obj, random_uniform);

const kx_rom_map_elem_t random_module_globals_table[] = {
    {KX_ROM_QSTR(KX_QSTR___name__), KX_ROM_QSTR(KX_QSTR_random)},
    {KX_ROM_QSTR(KX_QSTR_seed), KX_ROM_PTR(&random_seed_obj)},
    {KX_ROM_QSTR(KX_QSTR_getrandbits), KX_ROM_PTR(&random_getrandbits_obj)},
    {KX_ROM_QSTR(KX_QSTR_randrange), KX_ROM_PTR(&random_randrange_obj)},
    {KX_ROM_QSTR(KX_QSTR_randint), KX_ROM_PTR(&random_randint_obj)},
    {KX_ROM_QSTR(KX_QSTR_choice), KX_ROM_PTR(&random_choice_obj)},
    {KX_ROM_QSTR(KX_QSTR_random), KX_ROM_PTR(&random_random_obj)},
    {KX_ROM_QSTR(KX_QSTR_uniform), KX_ROM_PTR(&random_uniform_obj)},
};
KX_DEFINE_CONST_DICT(random_module_globals, random_module_globals_table);

} // namespace

KX_DEFINE_CONST_MODULE(kx_module_random, random_module_globals);
