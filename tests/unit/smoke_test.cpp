/*
 * Checks that the handle KX_OBJ_NONE has the value 14.
 */
#include <gtest/gtest.h>
#include "py/obj.h"
TEST(Handles, none_is_fourteen) { EXPECT_EQ(KX_OBJ_NONE, 14u); }
