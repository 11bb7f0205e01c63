// Helpers for the runtime tests: an interpreter set up as for a program run (heap, frame stack,
// namespaces), a native function that reports how it was called, and small builders.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "obj_test_support.h"
#include "py/objdict.h"
#include "py/objfun.h"
#include "py/objlist.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/pystack.h"
#include "py/runtime.h"
#include "py/runtime_init.h"

namespace runtime_test {

using obj_test::describe;
using obj_test::printed;
using obj_test::qstr_obj;
using obj_test::raised_by;

inline kx_obj_t small(kx_int_t v) {
    return KX_OBJ_NEW_SMALL_INT(v);
}

inline kx_obj_t tuple_of(std::vector<kx_obj_t> items) {
    return kx_obj_new_tuple(items.size(), items.data());
}

inline kx_obj_t list_of(std::vector<kx_obj_t> items) {
    return kx_obj_new_list(items.size(), items.data());
}

// A str on the heap, not interned.
inline kx_obj_t heap_str(const char *s) {
    return kx_obj_new_str_copy(&kx_type_str, reinterpret_cast<const uint8_t *>(s), std::strlen(s));
}

inline std::string repr(kx_obj_t o) {
    return printed(o, PRINT_REPR);
}

// "1, 2, k=3": the positional values and keywords a native function received, as reprs. A
// keyword whose name is not an interned string shows as "!name".
inline kx_obj_t describe_call(size_t n_args, const kx_obj_t *args, kx_map_t *kw_args) {
    std::string text;
    for (size_t i = 0; i < n_args; ++i) {
        text += (text.empty() ? "" : ", ") + repr(args[i]);
    }
    for (size_t i = 0; i < kw_args->alloc; ++i) {
        const kx_map_elem_t &elem = kw_args->table[i];
        if (!kx_map_key_is_filled(elem.key)) {
            continue;
        }
        std::string name =
            kx_obj_is_qstr(elem.key) ? qstr_str(KX_OBJ_QSTR_VALUE(elem.key)) : "!" + repr(elem.key);
        text += (text.empty() ? "" : ", ") + name + "=" + repr(elem.value);
    }
    return heap_str(text.c_str());
}
KX_DEFINE_CONST_FUN_OBJ_KW(describe_call_obj, 0, describe_call);
inline kx_obj_t describe_call_fun() {
    return KX_OBJ_FROM_PTR(&describe_call_obj);
}

// The text of a str result.
inline std::string text_of(kx_obj_t s) {
    return printed(s, PRINT_STR);
}

// The interpreter as a program run finds it: a heap, a frame stack and fresh namespaces.
class Runtime : public obj_test::InterpreterOf<256 * 1024> {
  protected:
    void SetUp() override {
        InterpreterOf::SetUp();
        kx_pystack_init(pystack_, pystack_ + sizeof pystack_);
        kx_init();
    }

    alignas(8) static inline uint8_t pystack_[8 * 1024];
};

} // namespace runtime_test
