// raise_zephyr_error: the line on the operating system's console and the OSError it raises.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "obj_test_support.h"
#include "py/objexcept.h"
#include "py/objtype.h"
#include "zephyr_error.h"

namespace {

using obj_test::Interpreter;
using obj_test::raised_by;

TEST_F(Interpreter, zephyr_errors_print_their_name_or_number_and_raise_oserror_with_the_errno) {
    const struct {
        int err;
        const char *line;
    } cases[] = {
        {-ENOTSUP, "ENOTSUP\n"},
        {-ENOTCONN, "ENOTCONN\n"},
        {-EISCONN, "EISCONN\n"},
        {-ENETRESET, "ENETRESET\n"},
        {-EADDRNOTAVAIL, "EADDRNOTAVAIL\n"},
        {-EPROTONOSUPPORT, "EPROTONOSUPPORT\n"},
        {-EMSGSIZE, "EMSGSIZE\n"},
        {-EDESTADDRREQ, "EDESTADDRREQ\n"},
        {-EALREADY, "EALREADY\n"},
        {-EADDRINUSE, "EADDRINUSE\n"},
        {-ENOSYS, "ENOSYS\n"},
        {-EINVAL, "EINVAL\n"},
        {-EIO, "EIO\n"},
        {-EBUSY, "Zephyr error -16\n"},
        {-1234, "Zephyr error -1234\n"},
        {7, "Zephyr error 7\n"},
    };
    for (const auto &c : cases) {
        testing::internal::CaptureStderr();
        kx_obj_t exc = raised_by([&] { raise_zephyr_error(c.err); });
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
        ASSERT_TRUE(
            kx_obj_is_subclass_fast(KX_OBJ_FROM_PTR(kx_obj_get_type(exc)), KX_OBJ_FROM_PTR(&kx_type_OSError)))
            << c.line;
        EXPECT_EQ(kx_obj_exception_get_value(exc), KX_OBJ_NEW_SMALL_INT(-c.err)) << c.line;
    }
}

TEST_F(Interpreter, zephyr_success_raises_nothing) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(raised_by([] { raise_zephyr_error(0); }), KX_OBJ_NULL);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

} // namespace
