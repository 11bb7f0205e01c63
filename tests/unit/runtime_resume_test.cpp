// Resuming delegates of `yield from` that are not generators, turning raised objects into
// exceptions, and delivery of pending asynchronous exceptions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "py/objmodule.h"
#include "py/objtype.h"
#include "py/runtime_init.h"
#include "py/scheduler.h"
#include "runtime_test_support.h"

// Runs kx_resume on small native delegates and compares the return kind and the value's repr. One
// delegate has an iternext slot, one has send, throw and close methods, and one has only __next__,
// so each leads kx_resume down a different path. The later tests make an exception pending through
// the scheduler and check where it is raised, kept or dropped. Delivery uses a request up, so a
// test has to make a new one for every delivery it expects.
KX_DECLARE_CONST_MODULE(kx_module_math);

namespace {

using namespace runtime_test;

class RuntimeResume : public Runtime {};

// Allocates just the object header, which is enough for types whose instances carry no data; two_t
// has a field and is allocated by its own size.
kx_obj_t new_of(const kx_obj_type_t *type) {
    return KX_OBJ_FROM_PTR(kx_obj_malloc(kx_obj_base_t, type));
}

struct resumed {
    kx_vm_return_kind_t kind;
    std::string value;
};
// The kind and the repr of the value; an exception that escapes shows as "raised: ...".
resumed resume(kx_obj_t obj, kx_obj_t send, kx_obj_t throw_value) {
    kx_obj_t ret = KX_OBJ_NULL;
    kx_vm_return_kind_t kind = KX_VM_RETURN_EXCEPTION;
    // kx_resume can fail in two ways: it returns KX_VM_RETURN_EXCEPTION with the exception in ret,
    // or it lets one escape. The "raised: " prefix keeps the second apart from the first.
    kx_obj_t exc = raised_by([&] { kind = kx_resume(obj, send, throw_value, &ret); });
    if (exc != KX_OBJ_NULL) {
        return {KX_VM_RETURN_EXCEPTION, "raised: " + describe(exc)};
    }
    return {kind, ret == KX_OBJ_NULL ? "(null)" : repr(ret)};
}

// ---------------------------------------------------------------------------------------------
// Delegates.

// A native iterator over 1, 2.
struct two_t {
    kx_obj_base_t base;
    int n;
};
kx_obj_t two_iternext(kx_obj_t self_in) {
    auto *self = KX_OBJ_TO_PTR<two_t>(self_in);
    // From n = 0 the calls give 1 and 2; at n = 2 the stop marker is returned, not raised, and n
    // no longer changes, so further calls stop too.
    return self->n < 2 ? small(++self->n) : KX_OBJ_STOP_ITERATION;
}
KX_DEFINE_CONST_OBJ_TYPE(two_type, KX_QSTR_iterator, KX_TYPE_FLAG_ITER_IS_ITERNEXT, iternext, two_iternext);

// An object with send, throw and close methods (and no iterator kind): send(x) answers x * 10,
// send(None) 'none', and send(0) ends the delegate with StopIteration(7); throw(e) answers
// 'thrown'; close() answers 'closed'.
kx_obj_t delegate_send(kx_obj_t self, kx_obj_t value) {
    // None has to be tested first, since None * 10 would be a TypeError.
    if (value == KX_OBJ_NONE) {
        return qstr_obj("none");
    }
    // A small int is held in the object word itself, so == compares its value.
    if (value == small(0)) {
        kx_obj_t seven = small(7);
        kx_raise_o(kx_obj_new_exception_args(&kx_type_StopIteration, 1, &seven));
    }
    return kx_binary_op(KX_BINARY_OP_MULTIPLY, value, small(10));
}
kx_obj_t delegate_throw(kx_obj_t self, kx_obj_t exc) {
    return qstr_obj("thrown");
}
kx_obj_t delegate_close(kx_obj_t self) {
    return qstr_obj("closed");
}
KX_DEFINE_CONST_FUN_OBJ_2(delegate_send_obj, delegate_send);
KX_DEFINE_CONST_FUN_OBJ_2(delegate_throw_obj, delegate_throw);
KX_DEFINE_CONST_FUN_OBJ_1(delegate_close_obj, delegate_close);
const kx_rom_map_elem_t delegate_locals_table[] = {
    {KX_ROM_QSTR(KX_QSTR_send), KX_ROM_PTR(&delegate_send_obj)},
    {KX_ROM_QSTR(KX_QSTR_throw), KX_ROM_PTR(&delegate_throw_obj)},
    {KX_ROM_QSTR(KX_QSTR_close), KX_ROM_PTR(&delegate_close_obj)},
};
KX_DEFINE_CONST_DICT(delegate_locals, delegate_locals_table);
// There is neither an iternext slot nor __next__ here, so even a None has to go through send.
KX_DEFINE_CONST_OBJ_TYPE(delegate_type, KX_QSTR_kestrix, KX_TYPE_FLAG_NONE, locals_dict, &delegate_locals);

// Only a __next__ method, which gives 4.
kx_obj_t four(kx_obj_t self) {
    return small(4);
}
KX_DEFINE_CONST_FUN_OBJ_1(four_obj, four);
const kx_rom_map_elem_t next_only_locals_table[] = {
    {KX_ROM_QSTR(KX_QSTR___next__), KX_ROM_PTR(&four_obj)},
};
KX_DEFINE_CONST_DICT(next_only_locals, next_only_locals_table);
KX_DEFINE_CONST_OBJ_TYPE(next_only_type, KX_QSTR_kestrix, KX_TYPE_FLAG_NONE, locals_dict, &next_only_locals);

kx_obj_t exc_of(const kx_obj_type_t *type) {
    return kx_obj_new_exception(type);
}

TEST_F(RuntimeResume, native_iterator_yields_then_returns_none) {
    auto *two = kx_obj_malloc(two_t, &two_type);
    kx_obj_t it = KX_OBJ_FROM_PTR(two);
    EXPECT_EQ(resume(it, KX_OBJ_NONE, KX_OBJ_NULL).value, "1");
    resumed second = resume(it, KX_OBJ_NONE, KX_OBJ_NULL);
    EXPECT_EQ(second.kind, KX_VM_RETURN_YIELD);
    EXPECT_EQ(second.value, "2");
    // The stop marker carries no value, so the end of a native iterator becomes a normal return of
    // None.
    resumed end = resume(it, KX_OBJ_NONE, KX_OBJ_NULL);
    EXPECT_EQ(end.kind, KX_VM_RETURN_NORMAL);
    EXPECT_EQ(end.value, "None");
}

TEST_F(RuntimeResume, sending_and_throwing_use_the_delegates_methods) {
    kx_obj_t d = new_of(&delegate_type);
    // Each row sets either send or throw_value and leaves the other KX_OBJ_NULL, meaning not
    // given. For send(0) the raised StopIteration(7) must become a normal return of 7.
    // GeneratorExit must reach close and not throw, hence 'closed' and not 'thrown'.
    const struct {
        const char *what;
        kx_obj_t send;
        kx_obj_t throw_value;
        kx_vm_return_kind_t kind;
        const char *value;
    } cases[] = {
        {"send(3)", small(3), KX_OBJ_NULL, KX_VM_RETURN_YIELD, "30"},
        {"send(None) without __next__", KX_OBJ_NONE, KX_OBJ_NULL, KX_VM_RETURN_YIELD, "'none'"},
        {"send ending with StopIteration", small(0), KX_OBJ_NULL, KX_VM_RETURN_NORMAL, "7"},
        {"throw", KX_OBJ_NULL, exc_of(&kx_type_ValueError), KX_VM_RETURN_YIELD, "'thrown'"},
        {"GeneratorExit closes", KX_OBJ_NULL, exc_of(&kx_type_GeneratorExit), KX_VM_RETURN_NORMAL,
         "'closed'"},
    };
    for (const auto &c : cases) {
        resumed r = resume(d, c.send, c.throw_value);
        EXPECT_EQ(r.kind, c.kind) << c.what;
        EXPECT_EQ(r.value, c.value) << c.what;
    }
}

TEST_F(RuntimeResume, delegate_without_the_methods) {
    kx_obj_t n = new_of(&next_only_type);
    EXPECT_EQ(resume(n, KX_OBJ_NONE, KX_OBJ_NULL).value, "4") << "__next__ for None";
    // Only None can be served by __next__. A real value needs send, and its absence is raised out
    // of kx_resume instead of being returned in ret.
    EXPECT_EQ(resume(n, small(1), KX_OBJ_NULL).value,
              "raised: AttributeError: 'kestrix' object has no attribute 'send'");

    // Without a throw method the exception comes back in ret. A thrown StopIteration is replaced
    // by RuntimeError, as it could otherwise be taken for the delegate's normal end.
    const struct {
        const char *what;
        kx_obj_t thrown;
        const char *exception;
    } cases[] = {
        {"an instance is reported as it is", exc_of(&kx_type_ValueError), "ValueError"},
        {"a type is instantiated", KX_OBJ_FROM_PTR(&kx_type_KeyError), "KeyError"},
        {"GeneratorExit without close", exc_of(&kx_type_GeneratorExit), "GeneratorExit"},
        {"StopIteration", exc_of(&kx_type_StopIteration), "RuntimeError: generator raised StopIteration"},
    };
    for (const auto &c : cases) {
        kx_obj_t ret = KX_OBJ_NULL;
        EXPECT_EQ(kx_resume(n, KX_OBJ_NULL, c.thrown, &ret), KX_VM_RETURN_EXCEPTION) << c.what;
        EXPECT_TRUE(kx_obj_is_exception_instance(ret)) << c.what;
        // rfind with position 0 tests only the start of the text, so a message after the expected
        // prefix doesn't matter.
        EXPECT_EQ(describe(ret).rfind(c.exception, 0), 0u) << c.what << ": " << describe(ret);
    }
}

TEST_F(RuntimeResume, raise_object_must_be_an_exception) {
    kx_obj_t instance = exc_of(&kx_type_ValueError);
    EXPECT_EQ(kx_make_raise_obj(instance), instance);
    EXPECT_TRUE(kx_obj_is_exact_type(kx_make_raise_obj(KX_OBJ_FROM_PTR(&kx_type_OSError)), &kx_type_OSError));
    // The TypeError is returned as an object, not raised, so describe can take the result
    // directly. The int type below shows that being a type isn't enough; it must be an exception
    // type.
    EXPECT_EQ(describe(kx_make_raise_obj(small(1))), "TypeError: exceptions must derive from BaseException");
    EXPECT_EQ(describe(kx_make_raise_obj(KX_OBJ_FROM_PTR(&kx_type_int))),
              "TypeError: exceptions must derive from BaseException");
}

// ---------------------------------------------------------------------------------------------
// Pending exceptions.

TEST_F(RuntimeResume, pending_interrupt_is_raised_once_at_a_check_point) {
    // Nothing should be pending yet; a leftover exception would surface here and not blur the
    // checks below.
    kx_handle_pending(true);
    kx_sched_keyboard_interrupt();
    kx_handle_pending_internal(KX_HANDLE_PENDING_CALLBACKS_ONLY);
    EXPECT_NE(KX_STATE_THREAD(kx_pending_exception), KX_OBJ_NULL) << "callbacks only: kept for later";
    kx_obj_t raised = raised_by([] { kx_handle_pending(true); });
    // The interrupt is one object held in the VM state, so comparing addresses identifies it.
    EXPECT_EQ(raised, KX_OBJ_FROM_PTR(&KX_STATE_VM(kx_kbd_exception)));
    EXPECT_EQ(KX_STATE_THREAD(kx_pending_exception), KX_OBJ_NULL);
    EXPECT_EQ(raised_by([] { kx_handle_pending(true); }), KX_OBJ_NULL) << "delivered only once";
}

TEST_F(RuntimeResume, long_integer_work_in_math_and_pow_takes_a_pending_ctrl_c) {
    // 2**4000 and 3**2000: operands whose work takes more than one step of each loop.
    const kx_obj_t big = kx_binary_op(KX_BINARY_OP_POWER, small(2), small(4000));
    const kx_obj_t other = kx_binary_op(KX_BINARY_OP_POWER, small(3), small(2000));
    // Takes the function straight from the module's globals table, so no import has to run first.
    auto math = [](const char *name) {
        return kx_obj_dict_get(KX_OBJ_FROM_PTR(kx_module_math.globals), qstr_obj(name));
    };
    const struct {
        const char *what;
        kx_obj_t fun;
        std::vector<kx_obj_t> args;
    } cases[] = {
        {"factorial", math("factorial"), {small(3000)}},
        {"isqrt", math("isqrt"), {big}},
        {"gcd", math("gcd"), {big, other}},
        {"comb", math("comb"), {small(3000), small(1500)}},
        {"pow with a modulus", kx_load_global(qstr_from_str("pow")), {small(3), big, other}},
    };
    for (const auto &c : cases) {
        // Raising uses up the request, so every case needs a new one. A function that never
        // checked would finish normally, and raised would be null.
        kx_sched_keyboard_interrupt();
        kx_obj_t raised = raised_by([&] { kx_call_function_n_kw(c.fun, c.args.size(), 0, c.args.data()); });
        EXPECT_EQ(raised, KX_OBJ_FROM_PTR(&KX_STATE_VM(kx_kbd_exception))) << c.what;
    }
    kx_obj_t arg = small(5);
    // 5! = 120 also shows that the last case left no interrupt behind.
    EXPECT_EQ(kx_call_function_n_kw(math("factorial"), 1, 0, &arg), small(120)) << "nothing pending";
}

TEST_F(RuntimeResume, pending_request_can_be_discarded) {
    kx_sched_reload();
    // With false the request is dropped without raising. The later call with true shows that it is
    // gone and not merely postponed.
    EXPECT_EQ(raised_by([] { kx_handle_pending(false); }), KX_OBJ_NULL);
    EXPECT_EQ(KX_STATE_THREAD(kx_pending_exception), KX_OBJ_NULL);
    EXPECT_EQ(raised_by([] { kx_handle_pending(true); }), KX_OBJ_NULL);
}

} // namespace
