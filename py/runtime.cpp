// Runtime operations: what the interpreter and native code do to objects without knowing their
// types. Operators, name lookup, calls (with * and ** unpacking), attribute and method lookup
// with binding, the iteration protocol, sequence unpacking, the helpers behind import, resuming
// delegates of `yield from`, and delivery of asynchronous exceptions; then the raise helpers.
//
// Small integers are computed inline without allocating or calling a slot; everything else is
// dispatched through the type records, with in-place operations falling back to the plain ones
// and plain arithmetic to the reflected form of the right operand. Method lookup hands back the
// function and the self it binds to separately, so `obj.method(...)` makes no bound method.
#include "py/runtime.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "py/builtin.h"
#include "py/gchelper.h"
#include "py/misc.h"
#include "py/nlr.h"
#include "py/objdict.h"
#include "py/objexcept.h"
#include "py/objfloat.h"
#include "py/objfun.h"
#include "py/objgenerator.h"
#include "py/objgetitemiter.h"
#include "py/objint.h"
#include "py/objlist.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/objtype.h"
#include "py/print.h"
#include "py/pystack.h"
#include "py/qstr.h"
#include "py/stackctrl.h"
#include "py/state.h"
#include "supervisor/shared/interrupts.h"

// ---------------------------------------------------------------------------------------------
// Unary operations.

namespace {

// Null means small ints have no answer for this code, FLOAT_MAYBE for one. kx_unary_op then takes
// it through its common fallback, so this function never raises.
kx_obj_t small_int_unary_op(kx_unary_op_t op, kx_obj_t o) {
    const kx_int_t v = KX_OBJ_SMALL_INT_VALUE(o);
    switch (op) {
    case KX_UNARY_OP_POSITIVE:
    case KX_UNARY_OP_HASH:
    case KX_UNARY_OP_INT_MAYBE:
        return o;
    case KX_UNARY_OP_NEGATIVE:
        return kx_obj_new_int(-v); // -(-2^30) needs a long int
    case KX_UNARY_OP_ABS:
        return v >= 0 ? o : kx_obj_new_int(-v);
    case KX_UNARY_OP_INVERT:
        // No range check is needed: inverting maps the small int range onto itself, -2^30 to 2^30
        // - 1 and back.
        return KX_OBJ_NEW_SMALL_INT(~v);
    case KX_UNARY_OP_BOOL:
        return kx_obj_new_bool(v != 0);
    default:
        return KX_OBJ_NULL;
    }
}

} // namespace

// A null result from the small int code or from a type's slot means "not supported" rather than
// failure. It leads to the second switch, which holds the defaults shared by all types and raises
// the TypeError.
kx_obj_t kx_unary_op(kx_unary_op_t op, kx_obj_t arg) {
    // `not` is defined through truth alone, so no type's slot ever sees this code.
    if (op == KX_UNARY_OP_NOT) {
        return kx_obj_new_bool(!kx_obj_is_true(arg));
    }
    const kx_obj_type_t *type = kx_obj_get_type(arg);
    kx_obj_t result = KX_OBJ_NULL;
    if (kx_obj_is_small_int(arg)) {
        result = small_int_unary_op(op, arg);
    } else if (op == KX_UNARY_OP_HASH && kx_obj_is_str_or_bytes(arg)) {
        // Taken ahead of the slot test, so a str or bytes hash comes from the string's own hash
        // function and never from a unary_op slot.
        result = KX_OBJ_NEW_SMALL_INT(static_cast<kx_int_t>(kx_obj_str_get_hash(arg)));
    } else if (KX_OBJ_TYPE_HAS_SLOT(type, unary_op)) {
        result = KX_OBJ_TYPE_GET_SLOT(type, unary_op)(op, arg);
    } else if (op == KX_UNARY_OP_HASH) {
        // Reached only when the type has no unary_op slot at all. A type that has one and returns
        // null for HASH falls through to the TypeError below instead, which is how a type makes
        // itself unhashable.
        return KX_OBJ_NEW_SMALL_INT(static_cast<kx_int_t>(arg)); // identity hash
    }
    if (result != KX_OBJ_NULL) {
        return result;
    }
    switch (op) {
    case KX_UNARY_OP_BOOL:
        // An object whose type says nothing about truth counts as true.
        return KX_OBJ_TRUE;
    case KX_UNARY_OP_INT_MAYBE:
    case KX_UNARY_OP_FLOAT_MAYBE:
    case KX_UNARY_OP_COMPLEX_MAYBE:
        // The MAYBE conversions report failure as null instead of raising, so callers must test
        // the result before using it.
        return KX_OBJ_NULL;
    default:
        kx_raise_TypeError_varg(KX_ERROR_TEXT("unsupported type for %q: '%s'"),
                                static_cast<qstr>(kx_unary_op_method_name[op]), kx_obj_get_type_str(arg));
    }
}

// ---------------------------------------------------------------------------------------------
// Binary operations.

namespace {

[[noreturn]] void raise_negative_shift() {
    kx_raise_ValueError(KX_ERROR_TEXT("negative shift count"));
}

// Dispatches op again with the left operand turned into a long int.
kx_obj_t promote(kx_binary_op_t op, kx_int_t lhs, kx_obj_t rhs) {
    // The new left operand has to fail kx_obj_is_small_int, or kx_binary_op would come straight
    // back to the small int code with the same values and recurse without end.
    return kx_binary_op(op, kx_obj_new_int_from_ll(lhs), rhs);
}

// Raises by repeated squaring over the bits of the exponent. For 3 ** 5, bit 0 gives result 3, the
// square goes 9 then 81, and bit 2 gives 3 * 81 = 243. An exponent of 0 skips the loop and yields
// 1, also for base 0. rhs is the exponent as an object, kept for the paths that hand the operation
// on.
kx_obj_t small_int_power(kx_binary_op_t op, kx_int_t base, kx_int_t exponent, kx_obj_t rhs) {
    // A negative exponent gives a fraction, as in 2 ** -1 = 0.5, so the float code takes over.
    if (exponent < 0) {
        return kx_obj_float_binary_op(KX_BINARY_OP_POWER, static_cast<kx_float_t>(base), rhs);
    }
    // Both running values are held to 32 bits after each step, so the product of any two of them
    // fits in 64 bits and the range tests see the true value.
    long long result = 1;
    long long square = base;
    for (kx_int_t e = exponent; e != 0; e >>= 1) {
        if (e & 1) {
            result *= square;
            // Once a value leaves 32 bits the partial work is dropped and the whole power is
            // redone with long ints from the untouched base and rhs.
            if (result < INT32_MIN || result > INT32_MAX) {
                return promote(op, base, rhs);
            }
        }
        // The square is not needed after the last bit. Computing it anyway would send results that
        // fit down the long path: 50000 ** 1 would fail on 50000 * 50000 = 2500000000.
        if (e > 1) {
            square *= square;
            if (square < INT32_MIN || square > INT32_MAX) {
                return promote(op, base, rhs);
            }
        }
    }
    // The result fits 32 bits but perhaps not a small int, so kx_obj_new_int has to choose the
    // representation.
    return kx_obj_new_int(static_cast<kx_int_t>(result));
}

// Both operands small ints; null for codes that small ints don't support.
kx_obj_t small_int_binary_op(kx_binary_op_t op, kx_obj_t lhs, kx_obj_t rhs) {
    const kx_int_t a = KX_OBJ_SMALL_INT_VALUE(lhs);
    const kx_int_t b = KX_OBJ_SMALL_INT_VALUE(rhs);
    // Ints are immutable, so `a += b` is the same as `a + b`. The in-place codes lie a fixed
    // distance from the plain ones, in the same order, which lets one addition translate them.
    if (op >= KX_BINARY_OP_INPLACE_OR && op <= KX_BINARY_OP_INPLACE_POWER) {
        op = static_cast<kx_binary_op_t>(op + KX_BINARY_OP_INPLACE_DISTANCE);
    }
    switch (op) {
    case KX_BINARY_OP_LESS:
        return kx_obj_new_bool(a < b);
    case KX_BINARY_OP_MORE:
        return kx_obj_new_bool(a > b);
    case KX_BINARY_OP_LESS_EQUAL:
        return kx_obj_new_bool(a <= b);
    case KX_BINARY_OP_MORE_EQUAL:
        return kx_obj_new_bool(a >= b);
    case KX_BINARY_OP_OR:
        // Bitwise results of two small ints stay in the small int range, because the sign bits
        // above the value combine the same way, so none of these three needs a check.
        return KX_OBJ_NEW_SMALL_INT(a | b);
    case KX_BINARY_OP_XOR:
        return KX_OBJ_NEW_SMALL_INT(a ^ b);
    case KX_BINARY_OP_AND:
        return KX_OBJ_NEW_SMALL_INT(a & b);
    case KX_BINARY_OP_ADD:
        // The sum cannot overflow 32 bits: the extremes are -2^30 + -2^30 = -2^31 and 2^31 - 2. It
        // can leave the small int range, which kx_obj_new_int handles; the same goes for the
        // difference.
        return kx_obj_new_int(a + b);
    case KX_BINARY_OP_SUBTRACT:
        return kx_obj_new_int(a - b);
    case KX_BINARY_OP_MULTIPLY: {
        // Multiplied in 64 bits to keep the exact product. 40000 * 40000 = 1600000000 fits 32 bits
        // and goes to kx_obj_new_int; 50000 * 50000 = 2500000000 doesn't and is redone with long
        // ints.
        long long product = static_cast<long long>(a) * b;
        if (product < INT32_MIN || product > INT32_MAX) {
            return promote(op, a, rhs);
        }
        return kx_obj_new_int(static_cast<kx_int_t>(product));
    }
    case KX_BINARY_OP_LSHIFT:
        if (b < 0) {
            raise_negative_shift();
        }
        // A count of 31 or more never fits a small int (except for 0, which the long path also
        // gets right); below that the bounds check is exact.
        if (b < 31 && a >= (KX_SMALL_INT_MIN >> b) && a <= (KX_SMALL_INT_MAX >> b)) {
            // With b = 28 the upper bound is (2^30 - 1) >> 28 = 3, so 3 << 28 = 805306368 is
            // computed here while 4 << 28 = 2^30 takes the long path.
            return KX_OBJ_NEW_SMALL_INT(a << b);
        }
        return promote(op, a, rhs);
    case KX_BINARY_OP_RSHIFT:
        if (b < 0) {
            raise_negative_shift();
        }
        // Shifting by the word's width or more is undefined in C++. A count of 31 already leaves
        // only the sign, 0 or -1, so larger counts are cut to it: -5 >> 100 gives -1.
        return KX_OBJ_NEW_SMALL_INT(a >> (b > 31 ? 31 : b));
    case KX_BINARY_OP_FLOOR_DIVIDE:
        if (b == 0) {
            kx_raise_ZeroDivisionError();
        }
        // One quotient leaves the small int range, -2^30 // -1 = 2^30, hence kx_obj_new_int
        // instead of the unchecked macro.
        return kx_obj_new_int(kx_small_int_floor_divide(a, b));
    case KX_BINARY_OP_MODULO:
        if (b == 0) {
            kx_raise_ZeroDivisionError();
        }
        // A remainder is smaller in magnitude than b, so it always fits a small int.
        return KX_OBJ_NEW_SMALL_INT(kx_small_int_modulo(a, b));
    case KX_BINARY_OP_TRUE_DIVIDE:
        if (b == 0) {
            kx_raise_ZeroDivisionError();
        }
        // True division gives a float even when it comes out even: 4 / 2 is 2.0.
        return kx_obj_new_float(static_cast<kx_float_t>(a) / static_cast<kx_float_t>(b));
    case KX_BINARY_OP_POWER:
        return small_int_power(op, a, b, rhs);
    case KX_BINARY_OP_DIVMOD: {
        if (b == 0) {
            kx_raise_ZeroDivisionError();
        }
        // Same range reasoning as for the two separate operations: the quotient may need a long
        // int, the remainder can't.
        kx_obj_t items[2] = {kx_obj_new_int(kx_small_int_floor_divide(a, b)),
                             KX_OBJ_NEW_SMALL_INT(kx_small_int_modulo(a, b))};
        return kx_obj_new_tuple(2, items);
    }
    default:
        // Not an error yet. kx_binary_op carries on with the general dispatch, where IN for
        // instance is turned into CONTAINS.
        return KX_OBJ_NULL;
    }
}

// This test and the next two rely on the enum keeping each family contiguous from OR to POWER,
// with the in-place, plain and reverse families in the same order. An operator added to one family
// has to go at the same place in the others, or the distance arithmetic picks the wrong operation.
bool is_inplace(kx_binary_op_t op) {
    return op >= KX_BINARY_OP_INPLACE_OR && op <= KX_BINARY_OP_INPLACE_POWER;
}
bool is_plain_arithmetic(kx_binary_op_t op) {
    return op >= KX_BINARY_OP_OR && op <= KX_BINARY_OP_POWER;
}
bool is_reverse(kx_binary_op_t op) {
    return op >= KX_BINARY_OP_REVERSE_OR && op <= KX_BINARY_OP_REVERSE_POWER;
}

// The result says whether lhs matches; *supported says whether rhs was something an except clause
// can name. They are separate because "no match" is an ordinary false while a bad rhs must become
// a TypeError in the caller.
kx_obj_t exception_match(kx_obj_t lhs, kx_obj_t rhs, bool *supported) {
    *supported = true;
    if (kx_obj_is_exception_type(rhs)) {
        return kx_obj_new_bool(kx_obj_exception_match(lhs, KX_OBJ_TO_PTR<kx_obj_type_t>(rhs)));
    }
    if (kx_obj_is_exact_type(rhs, &kx_type_tuple)) {
        size_t len;
        kx_obj_t *items;
        kx_obj_tuple_get(rhs, &len, &items);
        // Entries are checked left to right and the first match ends the search, so a bad entry is
        // noticed only when reached: (ValueError, 3) matches a ValueError but is unsupported for a
        // KeyError.
        for (size_t i = 0; i < len; ++i) {
            if (!kx_obj_is_exception_type(items[i])) {
                *supported = false;
                return KX_OBJ_NULL;
            }
            if (kx_obj_exception_match(lhs, KX_OBJ_TO_PTR<kx_obj_type_t>(items[i]))) {
                return KX_OBJ_TRUE;
            }
        }
        // An empty tuple also ends here and matches nothing.
        return KX_OBJ_FALSE;
    }
    *supported = false;
    return KX_OBJ_NULL;
}

void swap(kx_obj_t &a, kx_obj_t &b) {
    kx_obj_t t = a;
    a = b;
    b = t;
}

// Names the operand types in the order given, so kx_binary_op undoes its swaps before coming here.
[[noreturn]] void raise_unsupported(kx_binary_op_t op, kx_obj_t lhs, kx_obj_t rhs) {
    kx_raise_TypeError_varg(KX_ERROR_TEXT("unsupported types for %q: '%q', '%q'"),
                            static_cast<qstr>(kx_binary_op_method_name[op]), kx_obj_get_type_qstr(lhs),
                            kx_obj_get_type_qstr(rhs));
}

// An ordering (<, >, <=, >=) the left operand can't answer, asked of the right one mirrored: a < b
// as b > a, so a class with only __lt__ sorts and compares with >. Null when that fails too. Out
// of line: it is the slow way to an error, and keeps kx_binary_op small.
[[gnu::noinline]] kx_obj_t mirrored_ordering(kx_binary_op_t op, kx_obj_t lhs, kx_obj_t rhs) {
    const kx_obj_type_t *type = kx_obj_get_type(rhs);
    if (!KX_OBJ_TYPE_HAS_SLOT(type, binary_op)) {
        return KX_OBJ_NULL;
    }
    // The starting value is the answer for MORE_EQUAL, the one ordering that has no case below.
    kx_binary_op_t mirrored = KX_BINARY_OP_LESS_EQUAL;
    switch (op) {
    case KX_BINARY_OP_LESS:
        mirrored = KX_BINARY_OP_MORE;
        break;
    case KX_BINARY_OP_MORE:
        mirrored = KX_BINARY_OP_LESS;
        break;
    case KX_BINARY_OP_LESS_EQUAL:
        mirrored = KX_BINARY_OP_MORE_EQUAL;
        break;
    default:
        break;
    }
    // Calls the slot directly. Going through kx_binary_op would mirror the mirrored operation back
    // again, and two types that both decline would bounce a < b and b > a for ever.
    return KX_OBJ_TYPE_GET_SLOT(type, binary_op)(mirrored, rhs, lhs);
}

// The last resort for `in`, when the container's type doesn't answer CONTAINS itself. It stops at
// the first equal item, so an iterator passed as container is left standing just after the match.
// A container that can't be iterated makes kx_getiter raise the TypeError.
kx_obj_t contains_by_iteration(kx_obj_t container, kx_obj_t needle) {
    kx_obj_iter_buf_t iter_buf;
    kx_obj_t iter = kx_getiter(container, &iter_buf);
    kx_obj_t item;
    while ((item = kx_iternext(iter)) != KX_OBJ_STOP_ITERATION) {
        if (kx_obj_equal(item, needle)) {
            return KX_OBJ_TRUE;
        }
    }
    return KX_OBJ_FALSE;
}

} // namespace

// Identity, equality and exception matching are settled first without consulting the slots here.
// Then come the small int shortcuts, the slot loop, the mirrored orderings, containment by
// iteration and finally the TypeError. At each stage a null result means "try the next one", so a
// slot must return null, not raise, to let the other operand have its say.
kx_obj_t kx_binary_op(kx_binary_op_t op, kx_obj_t lhs, kx_obj_t rhs) {
    // The compiler writes these two as IN or IS followed by NOT; native callers get the same.
    if (op == KX_BINARY_OP_NOT_IN || op == KX_BINARY_OP_IS_NOT) {
        kx_binary_op_t positive = op == KX_BINARY_OP_NOT_IN ? KX_BINARY_OP_IN : KX_BINARY_OP_IS;
        return kx_obj_new_bool(!kx_obj_is_true(kx_binary_op(positive, lhs, rhs)));
    }
    if (op == KX_BINARY_OP_EQUAL || op == KX_BINARY_OP_NOT_EQUAL) {
        // Equality leaves with its own helper, so it never reaches the reflected lookup or the
        // unsupported types error below.
        return kx_obj_equal_not_equal(op, lhs, rhs);
    }
    if (op == KX_BINARY_OP_IS) {
        // Comparing the words is enough for small ints too, because their value is held in the
        // word itself.
        return kx_obj_new_bool(lhs == rhs);
    }
    if (op == KX_BINARY_OP_EXCEPTION_MATCH) {
        bool supported;
        kx_obj_t result = exception_match(lhs, rhs, &supported);
        if (supported) {
            return result;
        }
        raise_unsupported(op, lhs, rhs);
    }
    // A right operand that is neither a small int nor a float, such as a long int or a class
    // instance, leaves result null and goes to the slot loop.
    if (kx_obj_is_small_int(lhs)) {
        kx_obj_t result = KX_OBJ_NULL;
        if (kx_obj_is_small_int(rhs)) {
            result = small_int_binary_op(op, lhs, rhs);
        } else if (kx_obj_is_float(rhs)) {
            result = kx_obj_float_binary_op(op, static_cast<kx_float_t>(KX_OBJ_SMALL_INT_VALUE(lhs)), rhs);
        }
        if (result != KX_OBJ_NULL) {
            return result;
        }
    }
    if (op == KX_BINARY_OP_IN) {
        // `x in c` is a question for the container, so c becomes the left operand whose type is
        // asked.
        op = KX_BINARY_OP_CONTAINS;
        swap(lhs, rhs);
    }
    // Each round asks one type and then moves op on to the next family, so the loop ends after at
    // most three. For `a += b` they are a's in-place operation, a's plain one, and b's reflected
    // one with the operands swapped. Comparisons and CONTAINS belong to none of these families and
    // get one round.
    for (;;) {
        const kx_obj_type_t *type = kx_obj_get_type(lhs);
        if (KX_OBJ_TYPE_HAS_SLOT(type, binary_op)) {
            kx_obj_t result = KX_OBJ_TYPE_GET_SLOT(type, binary_op)(op, lhs, rhs);
            if (result != KX_OBJ_NULL) {
                return result;
            }
        }
        if (is_inplace(op)) {
            op = static_cast<kx_binary_op_t>(op + KX_BINARY_OP_INPLACE_DISTANCE);
        } else if (is_plain_arithmetic(op)) {
            op = static_cast<kx_binary_op_t>(op + KX_BINARY_OP_REVERSE_DISTANCE);
            swap(lhs, rhs);
        } else {
            break;
        }
    }
    // Both operands declined, so the last swap is undone. A failed `1 + x` arrives as REVERSE_ADD
    // with x on the left and is reported as ADD with 1 first. An in-place operation is reported
    // under its plain code, since that step isn't undone.
    if (is_reverse(op)) {
        op = static_cast<kx_binary_op_t>(op - KX_BINARY_OP_REVERSE_DISTANCE);
        swap(lhs, rhs);
    }
    if (op <= KX_BINARY_OP_MORE_EQUAL && op != KX_BINARY_OP_EQUAL) {
        kx_obj_t result = mirrored_ordering(op, lhs, rhs);
        if (result != KX_OBJ_NULL) {
            return result;
        }
    }
    if (op == KX_BINARY_OP_CONTAINS) {
        // Containment has no reflected form; whatever this returns or raises is final.
        return contains_by_iteration(lhs, rhs);
    }
    raise_unsupported(op, lhs, rhs);
}

// ---------------------------------------------------------------------------------------------
// Names.

namespace {

// Returns a pointer into the map rather than the value, so that a missing name is distinct from
// any stored object. The pointer is for immediate use: a later change to the dictionary may move
// its entries.
kx_obj_t *dict_lookup(kx_obj_dict_t *dict, qstr qst) {
    kx_map_elem_t *elem = kx_map_lookup(&dict->map, KX_OBJ_NEW_QSTR(qst), KX_MAP_LOOKUP);
    return elem != nullptr ? &elem->value : nullptr;
}

[[noreturn]] void raise_name_not_defined(qstr qst) {
    kx_raise_msg_varg(&kx_type_NameError, KX_ERROR_TEXT("name '%q' isn't defined"), qst);
}

// Deleting a name that was never assigned is the NameError loading it would give, not the
// dictionary's KeyError.
void delete_name_from(kx_obj_dict_t *dict, qstr qst) {
    if (dict_lookup(dict, qst) == nullptr) {
        raise_name_not_defined(qst);
    }
    kx_obj_dict_delete(KX_OBJ_FROM_PTR(dict), KX_OBJ_NEW_QSTR(qst));
}

// A name the user assigned to the builtins module, or null.
kx_obj_t builtins_override_lookup(qstr qst) {
    // The dictionary pointer may be null, which means there are no overrides to search.
    kx_obj_dict_t *override = KX_STATE_VM(kx_module_builtins_override_dict);
    if (override == nullptr) {
        return KX_OBJ_NULL;
    }
    kx_obj_t *value = dict_lookup(override, qst);
    return value != nullptr ? *value : KX_OBJ_NULL;
}

} // namespace

kx_obj_t kx_load_name(qstr qst) {
    // At module level both pointers name the same dictionary, and this test saves searching it
    // twice. They differ in a class body, for example, where the body's own names have to win.
    if (KX_STATE_THREAD(dict_locals) != KX_STATE_THREAD(dict_globals)) {
        if (kx_obj_t *value = dict_lookup(KX_STATE_THREAD(dict_locals), qst)) {
            return *value;
        }
    }
    return kx_load_global(qst);
}

// The search order is the module's globals, names assigned to the builtins module, then the fixed
// builtin table. The overrides must come before the table, or assigning to an existing builtin
// name would have no effect.
kx_obj_t kx_load_global(qstr qst) {
    if (kx_obj_t *value = dict_lookup(KX_STATE_THREAD(dict_globals), qst)) {
        return *value;
    }
    kx_obj_t value = builtins_override_lookup(qst);
    if (value != KX_OBJ_NULL) {
        return value;
    }
    if (const kx_map_elem_t *elem = kx_map_lookup(&kx_module_builtins_globals.map, KX_OBJ_NEW_QSTR(qst))) {
        return elem->value;
    }
    raise_name_not_defined(qst);
}

// Looks only at the overrides and then at the builtin object itself. A global that happens to be
// called __build_class__ therefore doesn't change how classes are made, and the lookup can't end
// in a NameError.
kx_obj_t kx_load_build_class() {
    kx_obj_t value = builtins_override_lookup(KX_QSTR___build_class__);
    return value != KX_OBJ_NULL ? value : KX_OBJ_FROM_PTR(&kx_builtin___build_class___obj);
}

void kx_store_name(qstr qst, kx_obj_t obj) {
    kx_obj_dict_store(KX_OBJ_FROM_PTR(KX_STATE_THREAD(dict_locals)), KX_OBJ_NEW_QSTR(qst), obj);
}

// Only the current locals are searched. Unlike loading, deletion does not fall back to globals or
// builtins, so a name visible there still gives a NameError here.
void kx_delete_name(qstr qst) {
    delete_name_from(KX_STATE_THREAD(dict_locals), qst);
}

void kx_store_global(qstr qst, kx_obj_t obj) {
    kx_obj_dict_store(KX_OBJ_FROM_PTR(KX_STATE_THREAD(dict_globals)), KX_OBJ_NEW_QSTR(qst), obj);
}

void kx_delete_global(qstr qst) {
    delete_name_from(KX_STATE_THREAD(dict_globals), qst);
}

// ---------------------------------------------------------------------------------------------
// Calls.

kx_obj_t kx_call_function_0(kx_obj_t fun) {
    return kx_call_function_n_kw(fun, 0, 0, nullptr);
}

kx_obj_t kx_call_function_1(kx_obj_t fun, kx_obj_t arg) {
    // The argument array is the parameter itself, so it exists only until this call returns.
    return kx_call_function_n_kw(fun, 1, 0, &arg);
}

kx_obj_t kx_call_function_2(kx_obj_t fun, kx_obj_t arg1, kx_obj_t arg2) {
    kx_obj_t args[2] = {arg1, arg2};
    return kx_call_function_n_kw(fun, 2, 0, args);
}

// The other call helpers in this section end here. args holds n_args positional values followed by
// n_kw pairs of name and value, n_args + 2 * n_kw words in all; it may be null when both counts
// are 0.
kx_obj_t kx_call_function_n_kw(kx_obj_t fun, size_t n_args, size_t n_kw, const kx_obj_t *args) {
    const kx_obj_type_t *type = kx_obj_get_type(fun);
    if (!KX_OBJ_TYPE_HAS_SLOT(type, call)) {
        kx_raise_TypeError_varg(KX_ERROR_TEXT("'%q' object isn't callable"), static_cast<qstr>(type->name));
    }
    return KX_OBJ_TYPE_GET_SLOT(type, call)(fun, n_args, n_kw, args);
}

// args starts with the pair that kx_load_method fills in: the function, then self or null. For
// `obj.f(7)` it is {f, obj, 7} with n_args 1. With a self, f is called with the two arguments
// {obj, 7}; with null in its place the slot is skipped and f gets {7}.
kx_obj_t kx_call_method_n_kw(size_t n_args, size_t n_kw, const kx_obj_t *args) {
    if (args[1] == KX_OBJ_NULL) {
        return kx_call_function_n_kw(args[0], n_args, n_kw, args + 2);
    }
    return kx_call_function_n_kw(args[0], n_args + 1, n_kw, args + 1);
}

// For callers whose self isn't stored right before the arguments. The call needs one contiguous
// array, so self and the arguments are copied together into a temporary block.
kx_obj_t kx_call_method_self_n_kw(kx_obj_t meth, kx_obj_t self, size_t n_args, size_t n_kw,
                                  const kx_obj_t *args) {
    const size_t n_words = n_args + 2 * n_kw;
    auto *args2 = static_cast<kx_obj_t *>(kx_pystack_alloc((n_words + 1) * sizeof(kx_obj_t)));
    args2[0] = self;
    // args may be null when there is nothing to pass, and memcpy must not be given a null pointer
    // even for 0 bytes.
    if (n_words != 0) {
        std::memcpy(args2 + 1, args, n_words * sizeof(kx_obj_t));
    }
    kx_obj_t result = kx_call_function_n_kw(meth, n_args + 1, n_kw, args2);
    kx_pystack_free(args2);
    return result;
}

namespace {

// The argument array of a call with * and **. It is the topmost block of the Python frame stack
// from start to end: anything called while it is filled (an iterator's __next__, a mapping's
// keys()) releases its own frames before it returns, so growing is freeing the block and taking
// a larger one, which starts at the same address with the contents still in place.
struct var_args_t {
    kx_obj_t *items;
    size_t alloc; // words
    size_t len;   // words filled
};

// A block of n words from the frame stack; a count too large to express in bytes is refused by
// the frame stack like any other request that does not fit.
kx_obj_t *alloc_words(size_t n) {
    // Without the clamp the product could wrap round to a small size, and the copies that follow
    // would run past the block.
    size_t n_bytes = n > SIZE_MAX / sizeof(kx_obj_t) ? SIZE_MAX : n * sizeof(kx_obj_t);
    return static_cast<kx_obj_t *>(kx_pystack_alloc(n_bytes));
}

void var_args_reserve(var_args_t *a, size_t extra) {
    if (a->len + extra <= a->alloc) {
        return;
    }
    // Grows to exactly what is asked for; var_args_push gets its doubling by asking for more.
    size_t alloc = a->len + extra;
    // The free and the new allocation have to stay next to each other: the words already collected
    // survive only because nothing else takes frame stack space in between.
    kx_pystack_free(a->items);
    a->items = alloc_words(alloc);
    a->alloc = alloc;
}

// Room for one more word, doubling (for iterables and mappings of unknown size).
void var_args_push(var_args_t *a, kx_obj_t value) {
    if (a->len == a->alloc) {
        // The block is full here, so the new size is alloc + (alloc + 2): 0, 2, 6, 14 and so on.
        // The 2 gets an empty block growing.
        var_args_reserve(a, a->alloc + 2);
    }
    a->items[a->len++] = value;
}

void var_args_push_array(var_args_t *a, size_t n, const kx_obj_t *items) {
    var_args_reserve(a, n);
    // An empty list or tuple may come with a null item pointer, which memcpy must not receive.
    if (n != 0) {
        std::memcpy(a->items + a->len, items, n * sizeof(kx_obj_t));
    }
    a->len += n;
}

// A tuple or list (exactly): its items, read in place.
bool get_exact_array(kx_obj_t seq, size_t *len, kx_obj_t **items) {
    // Exact types only, because a subclass may define its own __iter__, which has to be honoured.
    // The pointer refers to the object's own storage, so for a list it holds only until the list
    // is changed.
    if (kx_obj_is_exact_type(seq, &kx_type_tuple)) {
        kx_obj_tuple_get(seq, len, items);
        return true;
    }
    if (kx_obj_is_exact_type(seq, &kx_type_list)) {
        kx_obj_list_get(seq, len, items);
        return true;
    }
    return false;
}

void push_starred(var_args_t *a, kx_obj_t seq) {
    size_t len;
    kx_obj_t *items;
    // The items are copied in one go, with no Python code running between reading the pointer and
    // using it.
    if (get_exact_array(seq, &len, &items)) {
        var_args_push_array(a, len, items);
        return;
    }
    kx_obj_iter_buf_t iter_buf;
    kx_obj_t iter = kx_getiter(seq, &iter_buf);
    kx_obj_t item;
    while ((item = kx_iternext(iter)) != KX_OBJ_STOP_ITERATION) {
        var_args_push(a, item);
    }
}

// A ** argument: a dict contributes its entries, any other mapping its keys() and their
// values through __getitem__.
void push_mapping(var_args_t *a, kx_obj_t mapping) {
    if (kx_obj_is_dict_or_ordereddict(mapping)) {
        const kx_map_t *map = kx_obj_dict_get_map(mapping);
        // Each entry takes two words, name and value. Reserving them together keeps the pushes
        // below from growing the block.
        var_args_reserve(a, 2 * map->used);
        size_t cur = 0;
        while (kx_map_elem_t *elem = kx_map_iter_next(map, &cur)) {
            var_args_push(a, kx_obj_str_intern_checked(elem->key));
            var_args_push(a, elem->value);
        }
        return;
    }
    // Both methods are looked up once, before any key is read, and kx_load_method raises if the
    // mapping lacks either. getitem has a third word because kx_call_method_n_kw expects the
    // argument right after function and self; each key is put there in turn.
    kx_obj_t keys[2];
    kx_load_method(mapping, KX_QSTR_keys, keys);
    kx_obj_t getitem[3];
    kx_load_method(mapping, KX_QSTR___getitem__, getitem);
    kx_obj_iter_buf_t iter_buf;
    kx_obj_t iter = kx_getiter(kx_call_method_n_kw(0, 0, keys), &iter_buf);
    kx_obj_t key;
    while ((key = kx_iternext(iter)) != KX_OBJ_STOP_ITERATION) {
        getitem[2] = key;
        kx_obj_t value = kx_call_method_n_kw(1, 0, getitem);
        var_args_push(a, kx_obj_str_intern_checked(key));
        var_args_push(a, value);
    }
}

// The length of a *iterable when it is known without iterating, else 1 (its own slot). Only an
// estimate: the array grows when the iteration yields more.
size_t known_len(kx_obj_t o) {
    kx_obj_t len = kx_obj_len_maybe(o);
    // A missing, oversized or negative length falls back to the single slot. A length of 0 is
    // passed on as it is, since such an argument adds no words at all.
    if (len == KX_OBJ_NULL || !kx_obj_is_small_int(len) || KX_OBJ_SMALL_INT_VALUE(len) < 0) {
        return 1;
    }
    return size_t(KX_OBJ_SMALL_INT_VALUE(len));
}

} // namespace

kx_obj_t kx_call_method_n_kw_var(bool have_self, size_t n_args_n_kw, const kx_obj_t *args) {
    // The counts are packed as positional arguments in the low byte and keyword pairs in the next.
    // args holds the function, self if have_self, the positionals, the pairs, and last an int
    // whose bit i marks positional i as starred. For `f(a, *b, k=1, **d)` the counts are 0x0202
    // and args is {f, a, b, k, 1, null, d, 2}: a null name marks a ** argument, and the 2 is bit
    // 1, for b.
    const size_t n_args = n_args_n_kw & 0xff;
    const size_t n_kw = (n_args_n_kw >> 8) & 0xff;
    const kx_obj_t fun = *args++;
    // A method call gives a self slot, which is null when the lookup bound nothing.
    const kx_obj_t self = have_self ? *args++ : KX_OBJ_NULL;
    const kx_obj_t *pos = args;
    const kx_obj_t *kw = pos + n_args;
    const kx_uint_t star_args = static_cast<kx_uint_t>(kx_obj_get_int_truncated(kw[2 * n_kw]));

    // Estimate the size from the lengths that are known, so that the common cases never grow.
    size_t n_pos_words = (self != KX_OBJ_NULL ? 1 : 0) + n_args;
    // The map covers the first 32 positions; later ones are taken as plain arguments, which also
    // keeps the shift within range. The filling loop below has to apply the same limit.
    for (size_t i = 0; i < n_args && i < 32; ++i) {
        if (star_args & (kx_uint_t(1) << i)) {
            // The argument's own slot is already counted in n_args, hence the - 1. For an empty
            // list the unsigned 0 - 1 wraps, and the addition wraps back, taking that slot off
            // again: `f(*[])` needs 1 - 1 = 0 words.
            n_pos_words += known_len(pos[i]) - 1;
        }
    }
    size_t n_kw_pairs = n_kw;
    for (size_t i = 0; i < n_kw; ++i) {
        // Only dicts are sized ahead. Any other mapping counts as the one pair it occupies in
        // n_kw, and push_mapping grows the block if it yields more.
        if (kw[2 * i] == KX_OBJ_NULL && kx_obj_is_dict_or_ordereddict(kw[2 * i + 1])) {
            n_kw_pairs += kx_obj_dict_len(kw[2 * i + 1]) - 1;
        }
    }
    var_args_t a;
    a.alloc = n_pos_words + 2 * n_kw_pairs;
    a.items = alloc_words(a.alloc);
    a.len = 0;

    if (self != KX_OBJ_NULL) {
        // Stored without a capacity check, since the estimate above always includes a word for
        // self.
        a.items[a.len++] = self;
    }
    // With nothing starred the positionals are already laid out as the callee wants them, so one
    // copy does.
    if (star_args == 0) {
        var_args_push_array(&a, n_args, pos);
    } else {
        for (size_t i = 0; i < n_args; ++i) {
            if (i < 32 && (star_args & (kx_uint_t(1) << i))) {
                push_starred(&a, pos[i]);
            } else {
                var_args_push(&a, pos[i]);
            }
        }
    }
    // The true positional count is known only now that every starred argument has been expanded.
    // All words pushed after this point are name and value pairs, which is why the remainder is
    // halved for the call.
    const size_t n_pos = a.len;

    for (size_t i = 0; i < n_kw; ++i) {
        if (kw[2 * i] != KX_OBJ_NULL) {
            var_args_push_array(&a, 2, kw + 2 * i);
        } else {
            push_mapping(&a, kw[2 * i + 1]);
        }
    }

    // Names given twice, as a keyword and again through **, are not filtered here; both pairs
    // reach the callee.
    kx_obj_t result = kx_call_function_n_kw(fun, n_pos, (a.len - n_pos) / 2, a.items);
    kx_pystack_free(a.items);
    return result;
}

kx_obj_t kx_call_function_1_protected(kx_obj_t fun, kx_obj_t arg) {
    nlr_buf_t nlr;
    // nlr_push returns 0 when it sets up the handler, and control comes back to it with a nonzero
    // value if the call raises. The buffer lives in this frame, so the normal path must pop it
    // before returning; after a raise it has already been taken off.
    if (nlr_push(&nlr) == 0) {
        kx_obj_t result = kx_call_function_1(fun, arg);
        nlr_pop();
        return result;
    }
    // Whatever was raised ends here: it is printed and the caller sees only null, which is thus
    // the one sign of failure.
    kx_obj_print_exception(&kx_plat_print, reinterpret_cast<kx_obj_t>(nlr.ret_val));
    return KX_OBJ_NULL;
}

// ---------------------------------------------------------------------------------------------
// Attributes.

namespace {

bool is_property(kx_obj_t o) {
    return kx_obj_is_exact_type(o, &kx_type_property);
}

// The array holds the getter, setter and deleter at indexes 0, 1 and 2, with None for one that
// wasn't given.
const kx_obj_t *property_accessors(kx_obj_t o) {
    return KX_OBJ_TO_PTR<const kx_obj_property_t>(o)->proxy;
}

const kx_obj_dict_t *locals_dict_of(const kx_obj_type_t *type) {
    return KX_OBJ_TYPE_GET_SLOT_OR_NULL(type, locals_dict);
}

} // namespace

void kx_convert_member_lookup(kx_obj_t self, const kx_obj_type_t *type, kx_obj_t member, kx_obj_t *dest) {
    // Turns what was found in a type's dictionary into the pair a method call uses. self is null
    // when the attribute was looked up on the type itself. dest[1] is written only when something
    // is bound, so the caller must have set it to null beforehand.
    const kx_obj_type_t *member_type = kx_obj_get_type(member);
    if (member_type->flags & KX_TYPE_FLAG_METHOD_BINDS) {
        const bool native_fun = member_type->flags & KX_TYPE_FLAG_NATIVE_FUN;
        if (native_fun && kx_obj_type_is_user_class(type)) {
            // A built-in function stored in a class body stays a plain function.
            dest[0] = member;
        } else if (native_fun && self == KX_OBJ_NULL && type != &kx_type_object) {
            // A native method fetched from its type: guard the self it trusts.
            dest[0] = kx_obj_new_checked_fun(type, member);
        } else {
            // With a null self this leaves the function unbound, so a function fetched from its
            // class is called with exactly the arguments given.
            dest[0] = member;
            dest[1] = self;
        }
    } else if (kx_obj_is_exact_type(member, &kx_type_staticmethod)) {
        dest[0] = KX_OBJ_TO_PTR<kx_obj_static_class_method_t>(member)->fun;
    } else if (kx_obj_is_exact_type(member, &kx_type_classmethod)) {
        dest[0] = KX_OBJ_TO_PTR<kx_obj_static_class_method_t>(member)->fun;
        // A class method binds to a class however it was reached: the type searched when there is
        // no self, self when that is already a class, otherwise the class of the instance.
        if (self == KX_OBJ_NULL) {
            dest[1] = KX_OBJ_FROM_PTR(type);
        } else if (kx_obj_is_type_object(self)) {
            dest[1] = self;
        } else {
            dest[1] = KX_OBJ_FROM_PTR(kx_obj_get_type(self));
        }
    } else if (self != KX_OBJ_NULL && !kx_obj_type_is_user_class(type) && is_property(member)) {
        // The property is run right here and dest[0] receives the value, not a method. Properties
        // found through a run-time class skip this branch and are handed back as property objects.
        kx_obj_t getter = property_accessors(member)[0];
        if (getter == KX_OBJ_NONE) {
            kx_raise_AttributeError(KX_ERROR_TEXT("unreadable attribute"));
        }
        dest[0] = kx_call_function_1(getter, self);
    } else {
        dest[0] = member;
    }
}

void kx_load_method_maybe(kx_obj_t obj, qstr attr, kx_obj_t *dest) {
    // Three outcomes are told apart by the pair: both null for not found, a function with its self
    // for a bound method, and a value with a null second word for anything else. A missing
    // attribute raises nothing, though an attr slot or a property getter that runs on the way
    // still can.
    dest[0] = KX_OBJ_NULL;
    dest[1] = KX_OBJ_NULL;
    const kx_obj_type_t *type = kx_obj_get_type(obj);
    // Answered before the attr slot is asked, so a type's own attribute handler is not consulted
    // for __class__.
    if (attr == KX_QSTR___class__) {
        dest[0] = KX_OBJ_FROM_PTR(type);
        return;
    }
    // Types that iterate natively need no __next__ entry in their dictionary; the builtin next
    // function bound to the object stands in for it.
    if (attr == KX_QSTR___next__ && (type->flags & KX_TYPE_FLAG_ITER_MASK)) {
        dest[0] = KX_OBJ_FROM_PTR(&kx_builtin_next_obj);
        dest[1] = obj;
        return;
    }
    if (KX_OBJ_TYPE_HAS_SLOT(type, attr)) {
        // Two nulls in dest ask the slot for a load; kx_store_attr marks its requests with a
        // sentinel instead. A sentinel coming back in dest[1] means the slot wants the locals
        // dictionary searched as well, and any other value makes its answer final, including "not
        // found".
        KX_OBJ_TYPE_GET_SLOT(type, attr)(obj, attr, dest);
        if (dest[1] != KX_OBJ_SENTINEL) {
            return;
        }
        // The sentinel has to be cleared, or a member that binds nothing would be returned with
        // the sentinel as its self.
        dest[1] = KX_OBJ_NULL;
    }
    const kx_obj_dict_t *locals = locals_dict_of(type);
    if (locals == nullptr) {
        return;
    }
    const kx_map_elem_t *elem = kx_map_lookup(&locals->map, KX_OBJ_NEW_QSTR(attr));
    if (elem == nullptr) {
        return;
    }
    if (is_property(elem->value) && !(type->flags & KX_TYPE_FLAG_SPECIAL_ACCESSORS)) {
        return; // a type without special accessors does not run properties
    }
    kx_convert_member_lookup(obj, type, elem->value, dest);
}

void kx_load_method(kx_obj_t obj, qstr attr, kx_obj_t *dest) {
    kx_load_method_maybe(obj, attr, dest);
    if (dest[0] != KX_OBJ_NULL) {
        return;
    }
    // For a class the message names the class itself; the general message would name only the type
    // of the class object.
    if (kx_obj_is_type_object(obj)) {
        kx_raise_msg_varg(&kx_type_AttributeError, KX_ERROR_TEXT("type object '%q' has no attribute '%q'"),
                          static_cast<qstr>(KX_OBJ_TO_PTR<kx_obj_type_t>(obj)->name), attr);
    }
    kx_raise_msg_varg(&kx_type_AttributeError, KX_ERROR_TEXT("'%s' object has no attribute '%q'"),
                      kx_obj_get_type_str(obj), attr);
}

// Like kx_load_method_maybe, but an AttributeError raised on the way, by a property getter for
// example, counts as not found. With catch_all_exc every other exception does too. Callers then
// have to go by dest[0], which is null from the start of the lookup unless a slot had already
// written to it.
void kx_load_method_protected(kx_obj_t obj, qstr attr, kx_obj_t *dest, bool catch_all_exc) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        kx_load_method_maybe(obj, attr, dest);
        nlr_pop();
        return;
    }
    if (!catch_all_exc &&
        !kx_obj_exception_match(reinterpret_cast<kx_obj_t>(nlr.ret_val), &kx_type_AttributeError)) {
        // Passes the same exception object on to the next handler out.
        nlr_jump(nlr.ret_val);
    }
}

kx_obj_t kx_load_attr(kx_obj_t obj, qstr attr) {
    kx_obj_t dest[2];
    kx_load_method(obj, attr, dest);
    // A null second word means a plain value or an unbound function, returned as it is. Only a
    // bound method needs an object allocated to carry the function and self together, which is
    // what calls through kx_load_method avoid.
    if (dest[1] == KX_OBJ_NULL) {
        return dest[0];
    }
    return kx_obj_new_bound_meth(dest[0], dest[1]);
}

namespace {

// A store or delete through a `property` of a native type's locals; false when there is none or
// it lacks the accessor.
bool store_through_property(kx_obj_t obj, const kx_obj_type_t *type, qstr attr, kx_obj_t value) {
    const kx_obj_dict_t *locals = locals_dict_of(type);
    if (locals == nullptr || obj == KX_OBJ_NULL) {
        return false;
    }
    const kx_map_elem_t *elem = kx_map_lookup(&locals->map, KX_OBJ_NEW_QSTR(attr));
    if (elem == nullptr || !is_property(elem->value)) {
        return false;
    }
    const kx_obj_t *accessors = property_accessors(elem->value);
    // A null value stands for deletion, so it selects the deleter at index 2 and anything else the
    // setter at index 1.
    kx_obj_t accessor = accessors[value == KX_OBJ_NULL ? 2 : 1];
    // A property without this accessor is reported as not handled, and kx_store_attr then raises
    // its "can't set attribute" error.
    if (accessor == KX_OBJ_NONE) {
        return false;
    }
    if (value == KX_OBJ_NULL) {
        kx_call_function_1(accessor, obj);
    } else {
        kx_call_function_2(accessor, obj, value);
    }
    return true;
}

} // namespace

// Stores value, or deletes the attribute when value is null. Properties in the locals dictionary
// are tried only for types without an attr slot; a type that has one must deal with its properties
// there.
void kx_store_attr(kx_obj_t obj, qstr attr, kx_obj_t value) {
    const kx_obj_type_t *type = kx_obj_get_type(obj);
    if (KX_OBJ_TYPE_HAS_SLOT(type, attr)) {
        // The sentinel in dest[0] tells the slot that this is a store or delete, not a load. The
        // slot confirms success by setting dest[0] to null; if it leaves the word alone, the error
        // below is raised.
        kx_obj_t dest[2] = {KX_OBJ_SENTINEL, value};
        KX_OBJ_TYPE_GET_SLOT(type, attr)(obj, attr, dest);
        if (dest[0] == KX_OBJ_NULL) {
            return;
        }
    } else if (store_through_property(obj, type, attr, value)) {
        return;
    }
    kx_raise_msg_varg(&kx_type_AttributeError, KX_ERROR_TEXT("can't set attribute '%q'"), attr);
}

// ---------------------------------------------------------------------------------------------
// Protocols.

const void *kx_proto_get(uint16_t name, kx_obj_t obj) {
    const kx_obj_type_t *type = kx_obj_get_type(obj);
    if (!KX_OBJ_TYPE_HAS_SLOT(type, protocol)) {
        return nullptr;
    }
    // A protocol structure must begin with its 16-bit name, because that is all that is read
    // before the caller casts the pointer to the structure it expects. A type offers one protocol,
    // and asking for another gives null.
    const void *protocol = KX_OBJ_TYPE_GET_SLOT(type, protocol);
    return *static_cast<const uint16_t *>(protocol) == name ? protocol : nullptr;
}

const void *kx_proto_get_or_throw(uint16_t name, kx_obj_t obj) {
    const void *protocol = kx_proto_get(name, obj);
    if (protocol == nullptr) {
        kx_raise_TypeError_varg(KX_ERROR_TEXT("'%q' object does not support '%q'"), kx_obj_get_type_qstr(obj),
                                static_cast<qstr>(name));
    }
    return protocol;
}

// ---------------------------------------------------------------------------------------------
// Iteration.

namespace {

// Streams iterate by lines: each step is readline(), and an empty line ends the iteration.
kx_obj_t stream_line_iternext(kx_obj_t self) {
    kx_obj_t dest[2];
    kx_load_method(self, KX_QSTR_readline, dest);
    kx_obj_t line = kx_call_method_n_kw(0, 0, dest);
    // A blank line within the stream still holds its newline and so has length 1; only a truly
    // empty result ends the loop. Comparing the words works because small ints are held in the
    // word.
    return kx_obj_len(line) == KX_OBJ_NEW_SMALL_INT(0) ? KX_OBJ_STOP_ITERATION : line;
}

// Calls a looked-up method (dest[0], dest[1], room for n_args arguments after them) and turns a
// StopIteration it raises into the end of iteration, keeping its value in stop_iteration_arg.
kx_obj_t call_catching_stop_iteration(size_t n_args, kx_obj_t *dest) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        kx_obj_t result = kx_call_method_n_kw(n_args, 0, dest);
        nlr_pop();
        return result;
    }
    kx_obj_t exc = reinterpret_cast<kx_obj_t>(nlr.ret_val);
    // Only StopIteration means the end; every other exception continues to the outer handler
    // unchanged.
    if (!kx_obj_exception_match(exc, &kx_type_StopIteration)) {
        nlr_jump(nlr.ret_val);
    }
    // The value matters to kx_resume, which makes it the result of `yield from`.
    KX_STATE_THREAD(stop_iteration_arg) = kx_obj_exception_get_value(exc);
    return KX_OBJ_STOP_ITERATION;
}

[[noreturn]] void raise_not_an_iterator(const kx_obj_type_t *type) {
    kx_raise_TypeError_varg(KX_ERROR_TEXT("'%q' object isn't an iterator"), static_cast<qstr>(type->name));
}

} // namespace

// Gives the native step function for a type's kind of iteration, or null for one that has none. In
// the custom kind the slot points to a structure holding both getiter and iternext.
kx_iternext_fun_t type_get_iternext(const kx_obj_type_t *type) {
    switch (type->flags & KX_TYPE_FLAG_ITER_MASK) {
    case KX_TYPE_FLAG_ITER_IS_STREAM:
        return stream_line_iternext;
    case KX_TYPE_FLAG_ITER_IS_ITERNEXT:
        return KX_OBJ_TYPE_GET_ITER_SLOT(type, iternext);
    case KX_TYPE_FLAG_ITER_IS_CUSTOM:
        return KX_OBJ_TYPE_GET_ITER_SLOT(type, iter_custom)->iternext;
    default:
        return nullptr;
    }
}

// Tries three ways in turn: the object is its own iterator, its type has an iter slot, or it has
// __getitem__ and can be read by index. iter_buf is storage the iterator may live in, so a caller
// passing a local buffer must be done with the iterator before that buffer goes out of scope. With
// null the storage comes from the heap.
kx_obj_t kx_getiter(kx_obj_t o, kx_obj_iter_buf_t *iter_buf) {
    const kx_obj_type_t *type = kx_obj_get_type(o);
    const uint16_t kind = type->flags & KX_TYPE_FLAG_ITER_MASK;
    if (kind & KX_TYPE_FLAG_ITER_NEXT) {
        return o; // its own iterator (including streams)
    }
    if (KX_OBJ_TYPE_HAS_SLOT(type, iter)) {
        // A run-time class's iterator makes its own buffer only when it needs one.
        if (iter_buf == nullptr && !kx_obj_type_is_user_class(type)) {
            iter_buf = static_cast<kx_obj_iter_buf_t *>(m_malloc(sizeof(kx_obj_iter_buf_t)));
        }
        kx_getiter_fun_t getiter = kind == KX_TYPE_FLAG_ITER_IS_CUSTOM
                                       ? KX_OBJ_TYPE_GET_ITER_SLOT(type, iter_custom)->getiter
                                       : KX_OBJ_TYPE_GET_ITER_SLOT(type, getiter);
        kx_obj_t iter = getiter(o, iter_buf);
        // Null is not an error here but says the object gave no iterator, which leaves the
        // __getitem__ way open.
        if (iter != KX_OBJ_NULL) {
            return iter;
        }
    }
    kx_obj_t getitem[2];
    kx_load_method_maybe(o, KX_QSTR___getitem__, getitem);
    if (getitem[0] != KX_OBJ_NULL) {
        // Still null when no iter slot was used, or when a run-time class was skipped above; the
        // index iterator always needs somewhere to keep its state.
        if (iter_buf == nullptr) {
            iter_buf = static_cast<kx_obj_iter_buf_t *>(m_malloc(sizeof(kx_obj_iter_buf_t)));
        }
        return kx_obj_new_getitem_iter(getitem, iter_buf);
    }
    kx_raise_TypeError_varg(KX_ERROR_TEXT("'%q' object isn't iterable"), static_cast<qstr>(type->name));
}

// One step of an iterator, with the end reported as the STOP_ITERATION sentinel. For a
// Python-level __next__ that means catching the StopIteration it raises; native types return the
// sentinel themselves. Callers compare against it and need no handler of their own.
kx_obj_t kx_iternext(kx_obj_t iter) {
    // Iterators wrapping other iterators step each other through this function, so a deep chain
    // uses C stack at every level.
    kx_cstack_check();
    const kx_obj_type_t *type = kx_obj_get_type(iter);
    if (type->flags & KX_TYPE_FLAG_ITER_MASK) {
        // Cleared first, so that a value left over from an earlier iteration can't be taken for
        // this one's return value.
        KX_STATE_THREAD(stop_iteration_arg) = KX_OBJ_NULL;
        return type_get_iternext(type)(iter);
    }
    kx_obj_t dest[2];
    kx_load_method_maybe(iter, KX_QSTR___next__, dest);
    if (dest[0] == KX_OBJ_NULL) {
        raise_not_an_iterator(type);
    }
    return call_catching_stop_iteration(0, dest);
}

// The variant for callers that can handle both ways of ending: native types still return the
// sentinel, but a StopIteration raised by a Python-level __next__ propagates, which saves setting
// up a handler on every step.
kx_obj_t kx_iternext_allow_raise(kx_obj_t iter) {
    const kx_obj_type_t *type = kx_obj_get_type(iter);
    if (type->flags & KX_TYPE_FLAG_ITER_MASK) {
        KX_STATE_THREAD(stop_iteration_arg) = KX_OBJ_NULL;
        return type_get_iternext(type)(iter);
    }
    kx_obj_t dest[2];
    kx_load_method_maybe(iter, KX_QSTR___next__, dest);
    if (dest[0] == KX_OBJ_NULL) {
        raise_not_an_iterator(type);
    }
    return kx_call_method_n_kw(0, 0, dest);
}

// ---------------------------------------------------------------------------------------------
// Unpacking.

namespace {

[[noreturn]] void raise_need_more_values(size_t got) {
    kx_raise_ValueError_varg(KX_ERROR_TEXT("need more than %d values to unpack"), int(got));
}

[[noreturn]] void raise_too_many_values(size_t expected) {
    kx_raise_ValueError_varg(KX_ERROR_TEXT("too many values to unpack (expected %d)"), int(expected));
}

} // namespace

// Values are written in reverse, so the first one lands at the highest index: `a, b, c = 1, 2, 3`
// gives items {3, 2, 1}. The number of values must equal num exactly; for lists and tuples this is
// checked before anything is written.
void kx_unpack_sequence(kx_obj_t seq, size_t num, kx_obj_t *items) {
    size_t len;
    kx_obj_t *seq_items;
    if (get_exact_array(seq, &len, &seq_items)) {
        if (len < num) {
            raise_need_more_values(len);
        }
        if (len > num) {
            raise_too_many_values(num);
        }
        for (size_t i = 0; i < num; ++i) {
            items[i] = seq_items[num - 1 - i];
        }
        return;
    }
    kx_obj_iter_buf_t iter_buf;
    kx_obj_t iter = kx_getiter(seq, &iter_buf);
    for (size_t i = 0; i < num; ++i) {
        kx_obj_t item = kx_iternext(iter);
        if (item == KX_OBJ_STOP_ITERATION) {
            raise_need_more_values(i);
        }
        items[num - 1 - i] = item;
    }
    // The only way to notice surplus values is to ask for one more, so an iterator with too many
    // has lost num + 1 items by the time the error is raised.
    if (kx_iternext(iter) != KX_OBJ_STOP_ITERATION) {
        raise_too_many_values(num);
    }
}

void kx_unpack_ex(kx_obj_t seq, size_t num_in, kx_obj_t *items) {
    // num_in packs the number of names before the star in the low byte and of those after it in
    // the next. items is filled in reverse: the trailing names, the list, then the leading names.
    // `a, *b, c = 1, 2, 3, 4` comes with 0x0101 and gives {4, [2, 3], 1}.
    const size_t num_left = num_in & 0xff;
    const size_t num_right = (num_in >> 8) & 0xff;
    size_t len;
    kx_obj_t *seq_items;
    if (get_exact_array(seq, &len, &seq_items)) {
        if (len < num_left + num_right) {
            raise_need_more_values(len);
        }
        for (size_t i = 0; i < num_right; ++i) {
            items[i] = seq_items[len - 1 - i];
        }
        items[num_right] = kx_obj_new_list(len - num_left - num_right, seq_items + num_left);
        for (size_t i = 0; i < num_left; ++i) {
            items[num_right + 1 + i] = seq_items[num_left - 1 - i];
        }
        return;
    }
    kx_obj_iter_buf_t iter_buf;
    kx_obj_t iter = kx_getiter(seq, &iter_buf);
    for (size_t i = 0; i < num_left; ++i) {
        kx_obj_t item = kx_iternext(iter);
        if (item == KX_OBJ_STOP_ITERATION) {
            raise_need_more_values(i);
        }
        // Counts down from the top index, num_right + num_left, to num_right + 1, leaving the
        // places below for the list and the trailing names.
        items[num_right + num_left - i] = item;
    }
    // The iterator's length is unknown, so everything after the leading names is collected first
    // and the trailing names are then taken off the end of the list.
    kx_obj_t rest = kx_obj_new_list(0, nullptr);
    kx_obj_t item;
    while ((item = kx_iternext(iter)) != KX_OBJ_STOP_ITERATION) {
        kx_obj_list_append(rest, item);
    }
    kx_obj_t *rest_items;
    kx_obj_list_get(rest, &len, &rest_items);
    if (len < num_right) {
        // The leading names have already consumed num_left values, which count towards the total
        // reported.
        raise_need_more_values(num_left + len);
    }
    items[num_right] = rest;
    // The trailing values are copied out before the list is shortened below, because rest_items
    // points into the list's own storage.
    for (size_t i = 0; i < num_right; ++i) {
        items[i] = rest_items[len - 1 - i];
    }
    kx_obj_list_set_len(rest, len - num_right);
}

// ---------------------------------------------------------------------------------------------
// Import.

kx_obj_t kx_import_name(qstr name, kx_obj_t fromlist, kx_obj_t level) {
    // The five positional arguments of __import__ in their standard order: name, globals, locals,
    // fromlist, level. Locals are passed as None.
    kx_obj_t args[5] = {KX_OBJ_NEW_QSTR(name), KX_OBJ_FROM_PTR(KX_STATE_THREAD(dict_globals)), KX_OBJ_NONE,
                        fromlist, level};
    // Replacing __import__ in the builtins module redirects every import statement that comes
    // through here; otherwise the default is called directly, without a name lookup.
    kx_obj_t import = builtins_override_lookup(KX_QSTR___import__);
    if (import != KX_OBJ_NULL) {
        return kx_call_function_n_kw(import, 5, 0, args);
    }
    return kx_builtin___import___default(5, args);
}

kx_obj_t kx_import_from(kx_obj_t module, qstr name) {
    kx_obj_t dest[2];
    // The attribute is looked up without raising, since a missing one may still be a sub-module
    // that can be imported.
    kx_load_method_maybe(module, name, dest);
    if (dest[0] != KX_OBJ_NULL) {
        return dest[1] == KX_OBJ_NULL ? dest[0] : kx_obj_new_bound_meth(dest[0], dest[1]);
    }
    // A package's sub-module that has not been imported yet: import "package.name" itself.
    kx_load_method_maybe(module, KX_QSTR___path__, dest);
    // Only a package has __path__, so without it there is nothing further to look for.
    if (dest[0] == KX_OBJ_NULL) {
        kx_raise_msg_varg(&kx_type_ImportError, KX_ERROR_TEXT("can't import name %q"), name);
    }
    kx_obj_t pkg_name = kx_load_attr(module, KX_QSTR___name__);
    // __name__ is an ordinary attribute that a program can rebind to anything, and the code below
    // reads it as string data.
    if (!kx_obj_is_str(pkg_name)) {
        kx_raise_msg_varg(&kx_type_ImportError, KX_ERROR_TEXT("can't import name %q"), name);
    }
    size_t pkg_len;
    const uint8_t *pkg = kx_obj_str_get_data_no_check(pkg_name, &pkg_len);
    size_t name_len;
    const uint8_t *sub = qstr_data(name, &name_len);
    // Room for both names and the dot, with no terminator because the length is passed along:
    // "pkg" and "mod" take 3 + 1 + 3 = 7 bytes.
    const size_t dotted_len = pkg_len + 1 + name_len;
    auto *dotted = static_cast<char *>(kx_pystack_alloc(dotted_len));
    std::memcpy(dotted, pkg, pkg_len);
    dotted[pkg_len] = '.';
    std::memcpy(dotted + pkg_len + 1, sub, name_len);
    qstr dotted_qstr = qstr_from_strn(dotted, dotted_len);
    // Given back before the import runs, so the imported module's code doesn't run with this block
    // still held.
    kx_pystack_free(dotted);
    gc_clear_dead_stack(); // before an import that loads a file (see kx_import_may_load_file)
    // With a true fromlist, __import__ returns the module at the end of the dotted name; with an
    // empty one it would return the top package. Level 0 makes the name absolute.
    return kx_import_name(dotted_qstr, KX_OBJ_TRUE, KX_OBJ_NEW_SMALL_INT(0));
}

void kx_import_all(kx_obj_t module) {
    // A module's own dictionary; anything else that __import__ gave is asked for its __dict__.
    kx_obj_t globals = kx_obj_is_module(module) ? KX_OBJ_FROM_PTR(kx_obj_module_get_globals(module))
                                                : kx_load_attr(module, KX_QSTR___dict__);
    if (!kx_obj_is_dict_or_ordereddict(globals)) {
        kx_raise_msg(&kx_type_TypeError, nullptr);
    }
    const kx_map_t *map = kx_obj_dict_get_map(globals);
    size_t cur = 0;
    while (kx_map_elem_t *elem = kx_map_iter_next(map, &cur)) {
        qstr name = KX_OBJ_QSTR_VALUE(kx_obj_str_intern_checked(elem->key));
        // Names starting with an underscore are private by convention and left out. This is the
        // only filter applied; an __all__ list is not consulted. The rest go into the current
        // locals, which at module level are the globals.
        if (qstr_str(name)[0] != '_') {
            kx_store_name(name, elem->value);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Resuming generator-like objects and raising.

namespace {

// One step of a delegate that is not a generator: its method's result is a yield, a
// StopIteration it raises is its normal return.
kx_vm_return_kind_t resume_by_method(size_t n_args, kx_obj_t *dest, kx_obj_t *ret_val) {
    kx_obj_t result = call_catching_stop_iteration(n_args, dest);
    if (result != KX_OBJ_STOP_ITERATION) {
        *ret_val = result;
        return KX_VM_RETURN_YIELD;
    }
    *ret_val = KX_STATE_THREAD(stop_iteration_arg);
    return KX_VM_RETURN_NORMAL;
}

// GeneratorExit asks the delegate to finish, so it becomes a close() call whose result counts as a
// normal return. Any other exception goes to its throw() method. A delegate lacking the method
// gets no say, and the exception is handed back for the caller to raise.
kx_vm_return_kind_t resume_throw(kx_obj_t self_in, kx_obj_t throw_value, kx_obj_t *ret_val) {
    kx_obj_t dest[3];
    if (kx_obj_exception_match(throw_value, &kx_type_GeneratorExit)) {
        kx_load_method_maybe(self_in, KX_QSTR_close, dest);
        if (dest[0] != KX_OBJ_NULL) {
            *ret_val = kx_call_method_n_kw(0, 0, dest);
            return KX_VM_RETURN_NORMAL;
        }
    } else {
        kx_load_method_maybe(self_in, KX_QSTR_throw, dest);
        if (dest[0] != KX_OBJ_NULL) {
            // The place after function and self, where kx_call_method_n_kw looks for the first
            // argument.
            dest[2] = throw_value;
            return resume_by_method(1, dest, ret_val);
        }
    }
    // A StopIteration leaving a generator would look like its normal end to whoever iterates it,
    // so it is replaced by a RuntimeError, as Python prescribes.
    if (kx_obj_exception_match(throw_value, &kx_type_StopIteration)) {
        *ret_val =
            kx_obj_new_exception_msg(&kx_type_RuntimeError, KX_ERROR_TEXT("generator raised StopIteration"));
    } else {
        *ret_val = kx_make_raise_obj(throw_value);
    }
    return KX_VM_RETURN_EXCEPTION;
}

} // namespace

// The return kind says what *ret_val holds: a yielded value, the final return value, or an
// exception that the caller has to raise. throw_value is null unless an exception is being
// delivered, and when it is set it takes precedence over send_value.
kx_vm_return_kind_t kx_resume(kx_obj_t self_in, kx_obj_t send_value, kx_obj_t throw_value,
                              kx_obj_t *ret_val) {
    if (kx_obj_is_gen_instance(self_in)) {
        return kx_obj_gen_resume(self_in, send_value, throw_value, ret_val);
    }
    if (throw_value != KX_OBJ_NULL) {
        return resume_throw(self_in, throw_value, ret_val);
    }
    const kx_obj_type_t *type = kx_obj_get_type(self_in);
    // Sending None is the same as asking for the next item, so a native iterator can be stepped
    // without any method lookup.
    if (send_value == KX_OBJ_NONE && (type->flags & KX_TYPE_FLAG_ITER_MASK)) {
        kx_obj_t value = kx_iternext(self_in);
        if (value != KX_OBJ_STOP_ITERATION) {
            *ret_val = value;
            return KX_VM_RETURN_YIELD;
        }
        // Must be read right after the step, since the next kx_iternext on any native iterator
        // clears it. Null means the iterator ended without a value, which reads as None.
        kx_obj_t arg = KX_STATE_THREAD(stop_iteration_arg);
        *ret_val = arg != KX_OBJ_NULL ? arg : KX_OBJ_NONE;
        return KX_VM_RETURN_NORMAL;
    }
    kx_obj_t dest[3];
    // An object without __next__ falls through and is offered send(None) instead. A value other
    // than None always goes to send(), and lacking that method is an AttributeError.
    if (send_value == KX_OBJ_NONE) {
        kx_load_method_maybe(self_in, KX_QSTR___next__, dest);
        if (dest[0] != KX_OBJ_NULL) {
            return resume_by_method(0, dest, ret_val);
        }
    }
    kx_load_method(self_in, KX_QSTR_send, dest);
    dest[2] = send_value;
    return resume_by_method(1, dest, ret_val);
}

// Accepts what a raise statement may name: a class is called without arguments to make an
// instance, and an instance is used as it is. For anything else the TypeError is returned, not
// raised, so the caller raises the result in every case.
kx_obj_t kx_make_raise_obj(kx_obj_t o) {
    if (kx_obj_is_exception_type(o)) {
        return kx_call_function_0(o);
    }
    if (kx_obj_is_exception_instance(o)) {
        return o;
    }
    return kx_obj_new_exception_msg(&kx_type_TypeError,
                                    KX_ERROR_TEXT("exceptions must derive from BaseException"));
}

// ---------------------------------------------------------------------------------------------
// Asynchronous exceptions.

void kx_handle_pending_internal(kx_handle_pending_behaviour_t behaviour) {
    // A cheap test without touching interrupts, for the usual case of nothing pending.
    if (behaviour == KX_HANDLE_PENDING_CALLBACKS_ONLY ||
        KX_STATE_THREAD(kx_pending_exception) == KX_OBJ_NULL) {
        return;
    }
    // Take and clear with interrupts off, so a request arriving in between is not lost.
    common_hal_mcu_disable_interrupts();
    // Read again under the lock, because the test above ran with interrupts on and its answer may
    // be out of date.
    kx_obj_t pending = KX_STATE_THREAD(kx_pending_exception);
    KX_STATE_THREAD(kx_pending_exception) = KX_OBJ_NULL;
    common_hal_mcu_enable_interrupts();
    // Raising leaves this function by a jump, so interrupts have to be back on by now. For any
    // other behaviour that gets this far, the exception has been cleared and is dropped.
    if (behaviour == KX_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS && pending != KX_OBJ_NULL) {
        kx_raise_o(pending);
    }
}

// ---------------------------------------------------------------------------------------------
// Raising.

void kx_raise_o(kx_obj_t exc) {
    // The raise helpers below all come through here. Control never returns, and callers depend on
    // that: code after a raise assumes the bad case is gone.
    nlr_raise(exc);
}

void kx_raise_msg(const kx_obj_type_t *exc_type, kx_rom_error_text_t msg) {
    // msg may be null, as in kx_import_all, for an exception raised without a text.
    kx_raise_o(kx_obj_new_exception_msg(exc_type, msg));
}

void kx_raise_msg_varg(const kx_obj_type_t *exc_type, kx_rom_error_text_t fmt, ...) {
    va_list args;
    va_start(args, fmt);
    kx_obj_t exc = kx_obj_new_exception_msg_vlist(exc_type, fmt, args);
    // The argument list has to be ended before raising, because the raise jumps out and nothing
    // after it runs.
    va_end(args);
    kx_raise_o(exc);
}

void kx_raise_msg_vlist(const kx_obj_type_t *exc_type, kx_rom_error_text_t fmt, va_list args) {
    kx_raise_o(kx_obj_new_exception_msg_vlist(exc_type, fmt, args));
}

void kx_raise_msg_str(const kx_obj_type_t *exc_type, const char *text) {
    if (text == nullptr) {
        // The raise does not return, so no else is needed to keep a null text from reaching the
        // line below.
        kx_raise_o(kx_obj_new_exception(exc_type));
    }
    // The text goes through "%s" so that percent signs in it are not taken for format codes.
    kx_raise_msg_varg(exc_type, KX_ERROR_TEXT("%s"), text);
}

// Raises with an object as the exception's single argument, in place of a message text.
void kx_raise_type_arg(const kx_obj_type_t *exc_type, kx_obj_t arg) {
    kx_raise_o(kx_obj_new_exception_args(exc_type, 1, &arg));
}

void kx_raise_ValueError(kx_rom_error_text_t msg) {
    kx_raise_msg(&kx_type_ValueError, msg);
}
void kx_raise_TypeError(kx_rom_error_text_t msg) {
    kx_raise_msg(&kx_type_TypeError, msg);
}
void kx_raise_AttributeError(kx_rom_error_text_t msg) {
    kx_raise_msg(&kx_type_AttributeError, msg);
}
void kx_raise_RuntimeError(kx_rom_error_text_t msg) {
    kx_raise_msg(&kx_type_RuntimeError, msg);
}
void kx_raise_IndexError(kx_rom_error_text_t msg) {
    kx_raise_msg(&kx_type_IndexError, msg);
}
void kx_raise_NotImplementedError(kx_rom_error_text_t msg) {
    kx_raise_msg(&kx_type_NotImplementedError, msg);
}

// Each function builds its exception from its own va_list, because the arguments of one variadic
// function can't be passed on to another such as kx_raise_msg_varg.
#define KX_DEFINE_RAISE_VARG(exc_name)                                                                       \
    void kx_raise_##exc_name##_varg(kx_rom_error_text_t fmt, ...) {                                          \
        va_list args;                                                                                        \
        va_start(args, fmt);                                                                                 \
        kx_obj_t exc = kx_obj_new_exception_msg_vlist(&kx_type_##exc_name, fmt, args);                       \
        va_end(args);                                                                                        \
        kx_raise_o(exc);                                                                                     \
    }

KX_DEFINE_RAISE_VARG(ValueError)
KX_DEFINE_RAISE_VARG(TypeError)
KX_DEFINE_RAISE_VARG(RuntimeError)
KX_DEFINE_RAISE_VARG(IndexError)
KX_DEFINE_RAISE_VARG(NotImplementedError)
KX_DEFINE_RAISE_VARG(OverflowError)

void kx_raise_ZeroDivisionError() {
    kx_raise_msg(&kx_type_ZeroDivisionError, KX_ERROR_TEXT("division by zero"));
}

void kx_raise_TypeError_int_conversion(kx_obj_t arg) {
    kx_raise_TypeError_varg(KX_ERROR_TEXT("can't convert %s to int"), kx_obj_get_type_str(arg));
}

void kx_raise_recursion_depth() {
    kx_raise_msg(&kx_type_RecursionError, KX_ERROR_TEXT("maximum recursion depth exceeded"));
}
