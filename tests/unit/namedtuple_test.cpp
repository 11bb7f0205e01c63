// Named tuples at the native level: a constant record type built at compile time (as the
// firmware's own records are) behaves like a class made by namedtuple(): construction by
// position and keyword, field access, printing, tuple equality and the tuple methods.
#include <gtest/gtest.h>

#include <string>

#include "obj_test_support.h"
#include "py/objnamedtuple.h"
#include "py/objtuple.h"
#include "py/objtype.h"
#include "py/runtime.h"

namespace {

using obj_test::describe;
using obj_test::printed;
using obj_test::qstr_obj;
using obj_test::raised_by;

class NamedTupleTest : public obj_test::Interpreter {};

// The order gives each field its tuple index: start is 0 and stop is 1. The length must agree with
// the 2 in the type below.
constexpr qstr point_fields[] = {KX_QSTR_start, KX_QSTR_stop};
constexpr kx_rom_namedtuple_type_t<2> point_type = kx_rom_namedtuple_type(KX_QSTR_slice, point_fields);

kx_obj_t small(kx_int_t v) {
    return KX_OBJ_NEW_SMALL_INT(v);
}

// The list is flat: positional values, then a name and a value for each keyword. With three items
// and n_kw = 1, 3 - 2 * 1 leaves one positional argument.
kx_obj_t make_point(std::initializer_list<kx_obj_t> args, size_t n_kw = 0) {
    const kx_obj_type_t *type = kx_obj_namedtuple_as_type(&point_type);
    return kx_call_function_n_kw(KX_OBJ_FROM_PTR(type), args.size() - 2 * n_kw, n_kw, args.begin());
}

TEST_F(NamedTupleTest, constant_record_types_construct_print_and_compare_as_tuples) {
    kx_obj_t p = make_point({small(1), small(2)});
    kx_obj_t q = make_point({small(1), qstr_obj("stop"), small(2)}, 1);
    EXPECT_EQ(printed(p, PRINT_REPR), "slice(start=1, stop=2)");
    EXPECT_TRUE(kx_obj_equal(p, q));
    const kx_obj_t items[] = {small(1), small(2)};
    kx_obj_t plain = kx_obj_new_tuple(2, items);
    // Equality is tried both ways because either type may be the one that handles the comparison.
    // Equal objects also need equal hashes, or one could not find the other as a dictionary key.
    EXPECT_TRUE(kx_obj_equal(p, plain));
    EXPECT_TRUE(kx_obj_equal(plain, p));
    EXPECT_EQ(kx_obj_hash(p), kx_obj_hash(plain));
    EXPECT_EQ(kx_load_attr(p, KX_QSTR_stop), small(2));
    // Index -2 counts from the end of two items, so it is the first; the sentinel asks for a load.
    EXPECT_EQ(kx_obj_subscr(p, small(-2), KX_OBJ_SENTINEL), small(1));
    kx_obj_t count[2];
    // Fills two slots, function and self, which have to precede the real argument in args; the
    // count of 1 in the call leaves self out.
    kx_load_method(p, KX_QSTR_count, count);
    const kx_obj_t args[] = {count[0], count[1], small(2)};
    EXPECT_EQ(kx_call_method_n_kw(1, 0, args), small(1));
    EXPECT_TRUE(kx_obj_is_true(kx_builtin_isinstance(p, KX_OBJ_FROM_PTR(&kx_type_tuple))));
}

TEST_F(NamedTupleTest, constant_record_types_check_their_arguments_and_refuse_stores) {
    // In the third row start is filled by position and then named again, while step in the fourth
    // is no field of the type at all.
    const struct {
        std::initializer_list<kx_obj_t> args;
        size_t n_kw;
        const char *error;
    } cases[] = {
        {{small(1)}, 0, "TypeError: function takes 2 positional arguments but 1 were given"},
        {{small(1), small(2), small(3)},
         0,
         "TypeError: function takes 2 positional arguments but 3 were given"},
        {{small(1), qstr_obj("start"), small(2)},
         1,
         "TypeError: function got multiple values for argument 'start'"},
        {{small(1), qstr_obj("step"), small(2)}, 1, "TypeError: unexpected keyword argument 'step'"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(describe(raised_by([&] { make_point(c.args, c.n_kw); })), c.error);
    }
    kx_obj_t p = make_point({small(1), small(2)});
    // Fields are set only by construction: storing to an existing one raises, and the message
    // differs from that for an unknown field.
    EXPECT_EQ(describe(raised_by([&] { kx_store_attr(p, KX_QSTR_start, small(5)); })),
              "AttributeError: can't set attribute");
    EXPECT_EQ(describe(raised_by([&] { kx_load_attr(p, KX_QSTR_step); })),
              "AttributeError: 'slice' object has no attribute 'step'");
}

} // namespace
