// digitalinout_protocol_from_pin, which display buses use to drive their control pins.
#include <gtest/gtest.h>

#include "obj_test_support.h"
#include "shared-bindings/digitalio/DigitalInOut.h"

namespace {

using obj_test::describe;
using obj_test::Interpreter;
using obj_test::raised_by;

// Checks how a pin argument is turned into a digital input object, and who has to release it
// afterwards. The owns flag is the second result: it becomes true only when a new object was made
// from a pin, and false for an accepted None and for a refused value.
TEST_F(Interpreter, a_pin_becomes_an_input_the_caller_owns_and_none_is_allowed_when_asked) {
    bool owns = true;
    EXPECT_EQ(digitalinout_protocol_from_pin(KX_OBJ_NONE, KX_QSTR_reset, true, false, &owns), nullptr);
    EXPECT_FALSE(owns);
    digitalio_digitalinout_obj_t *pin = digitalinout_protocol_from_pin(KX_OBJ_FROM_PTR(&mcu_pin_table[7]),
                                                                       KX_QSTR_reset, false, false, &owns);
    ASSERT_NE(pin, nullptr);
    EXPECT_TRUE(owns);
    EXPECT_EQ(pin->base.type, &digitalio_digitalinout_type);
    EXPECT_EQ(pin->pin, &mcu_pin_table[7]);
    EXPECT_EQ(common_hal_digitalio_digitalinout_get_direction(pin), DIRECTION_INPUT);
}

TEST_F(Interpreter, anything_but_a_pin_is_refused) {
    // Starts as true, so the first refusal has to write false before raising. None appears in the
    // list because it is refused when the caller does not allow it.
    bool owns = true;
    for (kx_obj_t bad : {KX_OBJ_NEW_SMALL_INT(7), KX_OBJ_NONE}) {
        kx_obj_t exc =
            raised_by([&] { digitalinout_protocol_from_pin(bad, KX_QSTR_reset, false, false, &owns); });
        EXPECT_EQ(describe(exc).substr(0, 10), "TypeError:");
        EXPECT_NE(describe(exc).find("object does not support 'DigitalInOut'"), std::string::npos)
            << describe(exc);
        EXPECT_FALSE(owns);
    }
}

} // namespace
