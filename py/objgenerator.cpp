// Generator and coroutine instances: the frame of a generator function kept in a heap object,
// resumed by next(), send(), throw() and close(), and by `yield from` / `await`.
#include "py/objgenerator.h"

#include "py/builtin.h"
#include "py/map.h"
#include "py/objdict.h"
#include "py/objexcept.h"
#include "py/objfun.h"
#include "py/print.h"
#include "py/stackctrl.h"
#include "py/state.h"
#include "py/vm.h"

namespace {

// The code state follows the two fields directly, with its slots and exception stack.
struct gen_instance_t {
    kx_obj_base_t base;
    kx_obj_t pend_exc; // None: paused, nothing pending; null: running; else an exception to throw in
};

kx_code_state_t *gen_code_state(gen_instance_t *gen) { return reinterpret_cast<kx_code_state_t *>(gen + 1); }

gen_instance_t *gen_from(kx_obj_t self) { return KX_OBJ_TO_PTR<gen_instance_t>(self); }

[[noreturn]] void raise_executing() {
    kx_raise_ValueError(KX_ERROR_TEXT("generator already executing"));
}

// Resumes and turns the outcome into the value of send() and throw(): a return becomes
// StopIteration (with the value unless it is None), an exception propagates.
kx_obj_t gen_resume_and_raise(kx_obj_t self, kx_obj_t send_value, kx_obj_t throw_value) {
    kx_obj_t ret;
    switch (kx_obj_gen_resume(self, send_value, throw_value, &ret)) {
    case KX_VM_RETURN_NORMAL:
        if (ret == KX_OBJ_NONE) {
            kx_raise_o(kx_obj_new_exception(&kx_type_StopIteration));
        }
        kx_raise_o(kx_obj_new_exception_args(&kx_type_StopIteration, 1, &ret));
    case KX_VM_RETURN_YIELD:
        return ret;
    default:
        kx_raise_o(ret);
    }
}

kx_obj_t gen_iternext(kx_obj_t self) {
    kx_obj_t ret;
    switch (kx_obj_gen_resume(self, KX_OBJ_NONE, KX_OBJ_NULL, &ret)) {
    case KX_VM_RETURN_NORMAL:
        // The end of the iteration; the return value is what a StopIteration would carry.
        KX_STATE_THREAD(stop_iteration_arg) = ret;
        return KX_OBJ_STOP_ITERATION;
    case KX_VM_RETURN_YIELD:
        return ret;
    default:
        kx_raise_o(ret);
    }
}

kx_obj_t gen_send(kx_obj_t self, kx_obj_t value) { return gen_resume_and_raise(self, value, KX_OBJ_NULL); }
KX_DEFINE_CONST_FUN_OBJ_2(gen_send_obj, gen_send);

// throw(exc) or throw(type, value[, traceback]): the value when given and not None, else the
// first argument.
kx_obj_t gen_throw(size_t n_args, const kx_obj_t *args) {
    kx_obj_t exc = args[1];
    if (n_args > 2 && args[2] != KX_OBJ_NONE) {
        exc = args[2];
    }
    return gen_resume_and_raise(args[0], KX_OBJ_NULL, exc);
}
KX_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(gen_throw_obj, 2, 4, gen_throw);

kx_obj_t gen_close(kx_obj_t self) {
    // A fresh GeneratorExit each time: it collects traceback entries while the generator's
    // handlers run, so it must be a heap object the collector can see.
    kx_obj_t exit_exc = kx_obj_new_exception(&kx_type_GeneratorExit);
    kx_obj_t ret;
    switch (kx_obj_gen_resume(self, KX_OBJ_NULL, exit_exc, &ret)) {
    case KX_VM_RETURN_YIELD:
        kx_raise_RuntimeError(KX_ERROR_TEXT("generator ignored GeneratorExit"));
    case KX_VM_RETURN_EXCEPTION:
        if (kx_obj_exception_match(ret, &kx_type_GeneratorExit)) {
            return KX_OBJ_NONE;
        }
        kx_raise_o(ret);
    default:
        return KX_OBJ_NONE;
    }
}
KX_DEFINE_CONST_FUN_OBJ_1(gen_close_obj, gen_close);

kx_obj_t gen_pend_throw(kx_obj_t self, kx_obj_t exc) {
    gen_instance_t *gen = gen_from(self);
    if (gen->pend_exc == KX_OBJ_NULL) {
        raise_executing();
    }
    kx_obj_t prev = gen->pend_exc;
    gen->pend_exc = exc;
    return prev;
}
KX_DEFINE_CONST_FUN_OBJ_2(gen_pend_throw_obj, gen_pend_throw);

kx_obj_t coro_await(kx_obj_t self) { return self; }
KX_DEFINE_CONST_FUN_OBJ_1(coro_await_obj, coro_await);

void gen_print(const kx_print_t *print, kx_obj_t self, kx_print_kind_t kind) {
    gen_instance_t *gen = gen_from(self);
    kx_obj_t fun = KX_OBJ_FROM_PTR(gen_code_state(gen)->fun_bc);
    if (gen->base.type == &kx_type_coro_instance) {
        kx_printf(print, "<coroutine object '%q' at %p>", kx_obj_fun_get_name(fun), KX_OBJ_TO_PTR(self));
    } else {
        kx_printf(print, "<generator object '%q' at %p>", kx_obj_fun_get_name(fun), KX_OBJ_TO_PTR(self));
    }
}

constexpr kx_rom_map_elem_t gen_locals_table[] = {
    {KX_ROM_QSTR(KX_QSTR_close), KX_ROM_PTR(&gen_close_obj)},
    {KX_ROM_QSTR(KX_QSTR_send), KX_ROM_PTR(&gen_send_obj)},
    {KX_ROM_QSTR(KX_QSTR_throw), KX_ROM_PTR(&gen_throw_obj)},
    {KX_ROM_QSTR(KX_QSTR_pend_throw), KX_ROM_PTR(&gen_pend_throw_obj)},
};
KX_DEFINE_CONST_DICT(gen_locals_dict, gen_locals_table);

constexpr kx_rom_map_elem_t coro_locals_table[] = {
    {KX_ROM_QSTR(KX_QSTR_close), KX_ROM_PTR(&gen_close_obj)},
    {KX_ROM_QSTR(KX_QSTR_send), KX_ROM_PTR(&gen_send_obj)},
    {KX_ROM_QSTR(KX_QSTR_throw), KX_ROM_PTR(&gen_throw_obj)},
    {KX_ROM_QSTR(KX_QSTR_pend_throw), KX_ROM_PTR(&gen_pend_throw_obj)},
    {KX_ROM_QSTR(KX_QSTR___await__), KX_ROM_PTR(&coro_await_obj)},
};
KX_DEFINE_CONST_DICT(coro_locals_dict, coro_locals_table);

} // namespace

KX_DEFINE_CONST_OBJ_TYPE(kx_type_gen_instance, KX_QSTR_generator, KX_TYPE_FLAG_ITER_IS_ITERNEXT, print, gen_print,
                         iternext, gen_iternext, locals_dict, &gen_locals_dict);
KX_DEFINE_CONST_OBJ_TYPE(kx_type_coro_instance, KX_QSTR_coroutine, KX_TYPE_FLAG_ITER_IS_ITERNEXT, print, gen_print,
                         iternext, gen_iternext, locals_dict, &coro_locals_dict);

kx_vm_return_kind_t kx_obj_gen_resume(kx_obj_t self_in, kx_obj_t send_value, kx_obj_t throw_value, kx_obj_t *ret) {
    kx_cstack_check();
    gen_instance_t *gen = gen_from(self_in);
    kx_code_state_t *code_state = gen_code_state(gen);
    if (code_state->ip == nullptr) {
        *ret = KX_OBJ_NONE; // finished
        return KX_VM_RETURN_NORMAL;
    }
    if (gen->pend_exc == KX_OBJ_NULL) {
        raise_executing();
    }
    if (code_state->sp == &code_state->state[0] - 1) {
        if (send_value != KX_OBJ_NULL && send_value != KX_OBJ_NONE) {
            kx_raise_TypeError(KX_ERROR_TEXT("can't send non-None value to a just-started generator"));
        }
    } else {
        *code_state->sp = send_value != KX_OBJ_NULL ? send_value : KX_OBJ_NONE;
    }

    kx_obj_t inject = gen->pend_exc != KX_OBJ_NONE ? gen->pend_exc : throw_value;
    gen->pend_exc = KX_OBJ_NULL;
    code_state->old_globals = KX_STATE_THREAD(dict_globals);
    KX_STATE_THREAD(dict_globals) = kx_obj_fun_bc_globals(code_state->fun_bc);
    kx_vm_return_kind_t kind = kx_execute_bytecode(code_state, inject);
    KX_STATE_THREAD(dict_globals) = code_state->old_globals;
    gen->pend_exc = KX_OBJ_NONE;

    switch (kind) {
    case KX_VM_RETURN_YIELD:
        *ret = *code_state->sp;
        *code_state->sp = KX_OBJ_NONE;
        break;
    case KX_VM_RETURN_NORMAL:
        code_state->ip = nullptr;
        *ret = *code_state->sp;
        break;
    default:
        code_state->ip = nullptr;
        *ret = code_state->state[0];
        if (kx_obj_exception_match(*ret, &kx_type_StopIteration)) {
            *ret = kx_obj_new_exception_msg(&kx_type_RuntimeError, KX_ERROR_TEXT("generator raised StopIteration"));
        }
        break;
    }
    return kind;
}
