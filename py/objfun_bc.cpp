// Functions compiled from Python source, closures and cells: calling them binds the arguments
// into a fresh frame on the Python frame stack and runs the interpreter on it.
#include <cstring>

#include "py/bc.h"
#include "py/emitglue.h"
#include "py/gc.h"
#include "py/misc.h"
#include "py/objdict.h"
#include "py/objfun.h"
#include "py/objgenerator.h"
#include "py/objtuple.h"
#include "py/print.h"
#include "py/pystack.h"
#include "py/runtime.h"
#include "py/stackctrl.h"
#include "py/state.h"
#include "py/vm.h"

namespace {

// Creates function, closure and cell objects and turns a call on them into a running frame. A
// plain call takes a frame from the Python frame stack, binds the arguments with
// kx_setup_code_state, switches the thread's current globals to those of the function, runs the
// interpreter and then undoes both. A generator or coroutine function goes through the same
// binding, but into a heap object that is returned without being run. Closures add their captured
// cells in front of the arguments and pass the call on to the function they wrap. Binding reads
// the bytecode prelude, so the prelude, the defaults stored by kx_obj_new_fun_bc and the frame's
// slot order have to agree.
const kx_obj_fun_bc_t *fun_bc(kx_obj_t self) { return KX_OBJ_TO_PTR<const kx_obj_fun_bc_t>(self); }

// Names in the bytecode are stored as indices into this table, which belongs to the module context
// and not to the single function.
const uint16_t *fun_qstr_table(const kx_obj_fun_bc_t *fun) { return fun->context->constants.qstr_table; }

void fun_bc_print(const kx_print_t *print, kx_obj_t self, kx_print_kind_t kind) {
    kx_printf(print, "<function %q at %p>", kx_obj_fun_get_name(self), KX_OBJ_TO_PTR(self));
}

void fun_bc_attr(kx_obj_t self, qstr attr, kx_obj_t *dest) {
    // A null dest[0] on entry marks a load. Leaving dest as it was tells the caller that the
    // request was not handled, which is also the outcome for unknown names.
    if (dest[0] != KX_OBJ_NULL) {
        return; // stores and deletes are not supported
    }
    if (attr == KX_QSTR___name__) {
        dest[0] = KX_OBJ_NEW_QSTR(kx_obj_fun_get_name(self));
    } else if (attr == KX_QSTR___globals__) {
        dest[0] = KX_OBJ_FROM_PTR(kx_obj_fun_bc_globals(fun_bc(self)));
    }
}

void decode_state_size(const uint8_t *bytecode, size_t *n_state, size_t *n_exc_stack) {
    kx_bc_prelude_sig_t sig;
    // The decoder advances the pointer it is given. Here that is the by-value parameter, so the
    // function's own bytecode pointer stays at the start of the prelude.
    kx_bc_decode_prelude_sig(&bytecode, &sig);
    *n_state = sig.n_state;
    *n_exc_stack = sig.n_exc_stack;
}

// A frame for fun on the Python frame stack, its arguments not bound yet.
kx_code_state_t *alloc_frame(kx_obj_fun_bc_t *fun) {
    size_t n_state, n_exc_stack;
    decode_state_size(fun->bytecode, &n_state, &n_exc_stack);
    auto *code_state = static_cast<kx_code_state_t *>(kx_pystack_alloc(kx_code_state_size(n_state, n_exc_stack)));
    // Both fields must be set before kx_setup_code_state runs: it finds the prelude through fun_bc
    // and the top argument slot through n_state.
    code_state->fun_bc = fun;
    code_state->n_state = static_cast<uint16_t>(n_state);
    return code_state;
}

// A frame for fun on the Python frame stack with the arguments bound into it.
kx_code_state_t *new_frame(kx_obj_fun_bc_t *fun, size_t n_args, size_t n_kw, const kx_obj_t *args) {
    kx_code_state_t *code_state = alloc_frame(fun);
    kx_setup_code_state(code_state, n_args, n_kw, args);
    return code_state;
}

kx_obj_t fun_bc_call(kx_obj_t self, size_t n_args, size_t n_kw, const kx_obj_t *args) {
    // Each call through here nests another interpreter run on the C stack, so the depth is checked
    // before a frame is taken.
    kx_cstack_check();
    auto *fun = KX_OBJ_TO_PTR<kx_obj_fun_bc_t>(self);
    kx_code_state_t *code_state = new_frame(fun, n_args, n_kw, args);

    // The switch comes after binding for two reasons: binding can raise, which would leave the
    // wrong globals in place, and it also resets old_globals to null.
    code_state->old_globals = KX_STATE_THREAD(dict_globals);
    KX_STATE_THREAD(dict_globals) = kx_obj_fun_bc_globals(fun);
    // An exception in the body comes back as a return kind instead of unwinding past this point,
    // so the globals are restored on both outcomes.
    kx_vm_return_kind_t kind = kx_execute_bytecode(code_state, KX_OBJ_NULL);
    KX_STATE_THREAD(dict_globals) = code_state->old_globals;

    // A normal return leaves its value on top of the value stack, an exception leaves its object
    // in state[0]. Either one has to be read before the frame is released.
    kx_obj_t result = kind == KX_VM_RETURN_NORMAL ? *code_state->sp : code_state->state[0];
    kx_pystack_free(code_state);
    // Raising does not return, so it waits until the frame has been given back.
    if (kind != KX_VM_RETURN_NORMAL) {
        kx_raise_o(result);
    }
    return result;
}

// Calling a generator function makes the generator; its body runs on the first resume.
struct gen_instance_head_t {
    // The layout must stay the same as gen_instance_t in py/objgenerator.cpp, which looks for the
    // code state directly behind these two fields.
    kx_obj_base_t base;
    kx_obj_t pend_exc;
};

kx_obj_t gen_wrap_call(kx_obj_t self, size_t n_args, size_t n_kw, const kx_obj_t *args) {
    auto *fun = KX_OBJ_TO_PTR<kx_obj_fun_bc_t>(self);
    size_t n_state, n_exc_stack;
    // The frame has to survive between resumes, after this call has returned, so it is sized here
    // and placed in the heap object instead of on the frame stack.
    decode_state_size(fun->bytecode, &n_state, &n_exc_stack);
    auto *gen = static_cast<gen_instance_head_t *>(
        m_malloc(sizeof(gen_instance_head_t) + kx_code_state_size(n_state, n_exc_stack)));
    gen->base.type = fun->base.type == &kx_type_coro_wrap ? &kx_type_coro_instance : &kx_type_gen_instance;
    // None means paused with nothing pending. Null would mean running, and the first resume would
    // then fail with "generator already executing".
    gen->pend_exc = KX_OBJ_NONE;
    auto *code_state = reinterpret_cast<kx_code_state_t *>(gen + 1);
    code_state->fun_bc = fun;
    code_state->n_state = static_cast<uint16_t>(n_state);
    // Binding happens at the call, so wrong arguments raise here and not at the first resume. It
    // also leaves sp just below state[0], which the resume code recognises as not yet started.
    kx_setup_code_state(code_state, n_args, n_kw, args);
    return KX_OBJ_FROM_PTR(gen);
}

// ---- closures -----------------------------------------------------------------------------

void closure_attr(kx_obj_t self, qstr attr, kx_obj_t *dest) {
    // Loads are answered by the wrapped function, so __name__ and __globals__ work on a closure
    // too.
    if (dest[0] == KX_OBJ_NULL) {
        kx_load_method_maybe(KX_OBJ_TO_PTR<kx_obj_closure_t>(self)->fun, attr, dest);
    }
}

// The captured cells go before the positional arguments.
kx_obj_t closure_call(kx_obj_t self, size_t n_args, size_t n_kw, const kx_obj_t *args) {
    const auto *closure = KX_OBJ_TO_PTR<kx_obj_closure_t>(self);
    constexpr size_t STACK_WORDS = 5;
    // A keyword argument takes two words, name and value. Two cells, one positional and one
    // keyword make 2 + 1 + 2 = 5 words and fit the local array; one more positional makes 6 and
    // goes to the heap.
    const size_t n_total = closure->n_closed + n_args + 2 * n_kw;
    if (n_total <= STACK_WORDS) {
        kx_obj_t words[STACK_WORDS];
        std::memcpy(words, closure->closed, closure->n_closed * sizeof(kx_obj_t));
        std::memcpy(words + closure->n_closed, args, (n_args + 2 * n_kw) * sizeof(kx_obj_t));
        // The cells are counted as positional arguments, while n_kw is unchanged because the name
        // and value pairs still follow the last positional.
        return kx_call_function_n_kw(closure->fun, closure->n_closed + n_args, n_kw, words);
    }
    auto *words = static_cast<kx_obj_t *>(m_malloc(n_total * sizeof(kx_obj_t)));
    std::memcpy(words, closure->closed, closure->n_closed * sizeof(kx_obj_t));
    std::memcpy(words + closure->n_closed, args, (n_args + 2 * n_kw) * sizeof(kx_obj_t));
    kx_obj_t result = kx_call_function_n_kw(closure->fun, closure->n_closed + n_args, n_kw, words);
    m_free(words);
    return result;
}

[[noreturn]] void raise_positional_count(size_t expected, size_t given) {
    kx_raise_TypeError_varg(KX_ERROR_TEXT("function takes %d positional arguments but %d were given"),
                            static_cast<int>(expected), static_cast<int>(given));
}

} // namespace

KX_DEFINE_CONST_OBJ_TYPE(kx_type_fun_bc, KX_QSTR_function, KX_TYPE_FLAG_METHOD_BINDS, print, fun_bc_print, attr,
                         fun_bc_attr, call, fun_bc_call);
KX_DEFINE_CONST_OBJ_TYPE(kx_type_gen_wrap, KX_QSTR_function, KX_TYPE_FLAG_METHOD_BINDS, print, fun_bc_print, attr,
                         fun_bc_attr, call, gen_wrap_call);
// Has the same handlers as kx_type_gen_wrap; the separate type object is what gen_wrap_call tests
// to choose between a coroutine and a generator instance.
KX_DEFINE_CONST_OBJ_TYPE(kx_type_coro_wrap, KX_QSTR_function, KX_TYPE_FLAG_METHOD_BINDS, print, fun_bc_print, attr,
                         fun_bc_attr, call, gen_wrap_call);
KX_DEFINE_CONST_OBJ_TYPE(kx_type_closure, KX_QSTR_closure, KX_TYPE_FLAG_METHOD_BINDS, call, closure_call, attr,
                         closure_attr);
KX_DEFINE_CONST_OBJ_TYPE(kx_type_cell, KX_QSTRX_empty, KX_TYPE_FLAG_NONE);

kx_obj_t kx_obj_new_fun_bc(const kx_obj_t *def_args, const uint8_t *code, const kx_module_context_t *context,
                           const void *const *child_table) {
    // def_args is either null or two words: a tuple of positional defaults and a dict of
    // keyword-only defaults, each of which may be null. For def f(a, b=1, *, c=2), n_def is 1 and
    // n_extra is 2, so extra_args holds 1 and then the dict with c.
    size_t n_def = 0;
    size_t n_extra = 0;
    kx_obj_t kw_defaults = KX_OBJ_NULL;
    if (def_args != nullptr) {
        if (def_args[0] != KX_OBJ_NULL) {
            n_def = KX_OBJ_TO_PTR<kx_obj_tuple_t>(def_args[0])->len;
        }
        kw_defaults = def_args[1];
        n_extra = n_def + (kw_defaults != KX_OBJ_NULL ? 1 : 0);
    }
    auto *fun = static_cast<kx_obj_fun_bc_t *>(m_malloc(sizeof(kx_obj_fun_bc_t) + n_extra * sizeof(kx_obj_t)));
    fun->base.type = &kx_type_fun_bc;
    fun->context = context;
    fun->child_table = child_table;
    fun->bytecode = code;
    if (n_def > 0) {
        std::memcpy(fun->extra_args, KX_OBJ_TO_PTR<kx_obj_tuple_t>(def_args[0])->items, n_def * sizeof(kx_obj_t));
    }
    // The dict sits right after the positional defaults. Binding finds it at the default count
    // taken from the prelude, so the tuple length must equal that count.
    if (kw_defaults != KX_OBJ_NULL) {
        fun->extra_args[n_def] = kw_defaults;
    }
    return KX_OBJ_FROM_PTR(fun);
}

kx_obj_t kx_make_function_from_proto_fun(kx_proto_fun_t proto_fun, const kx_module_context_t *context,
                                         const kx_obj_t *def_args) {
    const auto *rc = static_cast<const kx_raw_code_t *>(proto_fun);
    kx_obj_t fun = kx_obj_new_fun_bc(def_args, rc->fun_data, context,
                                     reinterpret_cast<const void *const *>(rc->children));
    // The three function types share one object layout, so changing the type pointer is enough to
    // make a call create a generator. is_async matters only when is_generator is set.
    if (rc->is_generator) {
        KX_OBJ_TO_PTR<kx_obj_fun_bc_t>(fun)->base.type = rc->is_async ? &kx_type_coro_wrap : &kx_type_gen_wrap;
    }
    return fun;
}

kx_obj_t kx_make_closure_from_proto_fun(kx_proto_fun_t proto_fun, const kx_module_context_t *context,
                                        kx_uint_t n_closed_over, const kx_obj_t *args) {
    // The low byte of n_closed_over is the number of cells, and bit 0x100 says that two default
    // words precede them. With 0x102, args[0] and args[1] are the defaults and args[2] and args[3]
    // the cells.
    const bool has_defaults = (n_closed_over & 0x100) != 0;
    kx_obj_t fun = kx_make_function_from_proto_fun(proto_fun, context, has_defaults ? args : nullptr);
    return kx_obj_new_closure(fun, n_closed_over & 0xff, args + (has_defaults ? 2 : 0));
}

qstr kx_obj_fun_get_name(kx_obj_t fun) {
    // The cast is unchecked, so fun must have the bytecode function layout; a closure has to be
    // unwrapped first. The signature and sizes are decoded mainly to move ip to the info section,
    // whose first entry is the index of the name.
    const kx_obj_fun_bc_t *f = fun_bc(fun);
    const uint8_t *ip = f->bytecode;
    kx_bc_prelude_sig_t sig;
    kx_bc_decode_prelude_sig(&ip, &sig);
    kx_uint_t n_info, n_cell;
    kx_bc_decode_prelude_size(&ip, &n_info, &n_cell);
    return fun_qstr_table(f)[kx_bc_decode_uint(&ip)];
}

kx_obj_dict_t *kx_obj_fun_bc_globals(const kx_obj_fun_bc_t *fun) { return fun->context->module.globals; }

kx_obj_t kx_obj_new_closure(kx_obj_t fun, size_t n_closed, const kx_obj_t *closed) {
    auto *o = static_cast<kx_obj_closure_t *>(m_malloc(sizeof(kx_obj_closure_t) + n_closed * sizeof(kx_obj_t)));
    o->base.type = &kx_type_closure;
    o->fun = fun;
    o->n_closed = n_closed;
    // The references are copied but the cells stay shared, so an assignment through one holder of
    // a cell is seen by the others.
    std::memcpy(o->closed, closed, n_closed * sizeof(kx_obj_t));
    return KX_OBJ_FROM_PTR(o);
}

kx_obj_t kx_obj_new_cell(kx_obj_t obj) {
    auto *o = kx_obj_malloc(kx_obj_cell_t, &kx_type_cell);
    // obj may be null: binding also wraps captured locals that have no value yet.
    o->obj = obj;
    return KX_OBJ_FROM_PTR(o);
}

kx_code_state_t *kx_obj_fun_prepare_code_state(kx_obj_t fun, size_t n_args, size_t n_kw,
                                               const kx_obj_t *args) {
    // The type test is exact because generator functions share the layout, yet calling one must
    // create an object and not run a frame. They get null here, as does a closure around one. With
    // a returned frame, switching globals, running and freeing are left to the caller.
    if (kx_obj_is_exact_type(fun, &kx_type_fun_bc)) {
        return new_frame(KX_OBJ_TO_PTR<kx_obj_fun_bc_t>(fun), n_args, n_kw, args);
    }
    if (!kx_obj_is_exact_type(fun, &kx_type_closure)) {
        return nullptr;
    }
    const auto *closure = KX_OBJ_TO_PTR<kx_obj_closure_t>(fun);
    if (!kx_obj_is_exact_type(closure->fun, &kx_type_fun_bc)) {
        return nullptr;
    }
    // The captured cells go before the positional arguments, in a scratch copy above the frame
    // that is dropped once the arguments are bound.
    kx_code_state_t *code_state = alloc_frame(KX_OBJ_TO_PTR<kx_obj_fun_bc_t>(closure->fun));
    const size_t n_words = n_args + 2 * n_kw;
    // Taken after the frame because the stack is released from the top: the scratch words can go
    // while the frame below them stays.
    auto *words = static_cast<kx_obj_t *>(kx_pystack_alloc((closure->n_closed + n_words) * sizeof(kx_obj_t)));
    std::memcpy(words, closure->closed, closure->n_closed * sizeof(kx_obj_t));
    std::memcpy(words + closure->n_closed, args, n_words * sizeof(kx_obj_t));
    kx_setup_code_state(code_state, closure->n_closed + n_args, n_kw, words);
    kx_pystack_free(words);
    return code_state;
}

// ---- argument binding ---------------------------------------------------------------------

void kx_setup_code_state(kx_code_state_t *code_state, size_t n_args, size_t n_kw, const kx_obj_t *args) {
    const kx_obj_fun_bc_t *fun = code_state->fun_bc;
    const uint8_t *ip = fun->bytecode;
    kx_bc_prelude_sig_t sig;
    kx_bc_decode_prelude_sig(&ip, &sig);
    kx_uint_t n_info, n_cell;
    kx_bc_decode_prelude_size(&ip, &n_info, &n_cell);
    // Kept because the parameter names are rescanned from here and the list of captured locals
    // starts n_info bytes further on.
    const uint8_t *const info = ip;

    const size_t n_state = code_state->n_state;
    // Frame memory can hold leftovers. Clearing makes each slot KX_OBJ_NULL, which the checks
    // below take to mean an argument not yet supplied.
    std::memset(code_state->state, 0, n_state * sizeof(kx_obj_t));
    code_state->sp = &code_state->state[0] - 1;
    code_state->exc_sp_idx = 0;
    code_state->old_globals = nullptr;
    code_state->prev = nullptr;

    // Arguments fill the slots from the top down while the value stack grows up from state[0]. For
    // def f(a, b, *args, c, **kw) with 8 slots, a is state[7], b state[6], c state[5], args
    // state[4] and kw state[3].
    kx_obj_t *const fastn = &code_state->state[n_state - 1];
    const size_t n_pos = sig.n_pos_args;
    const size_t n_kwonly = sig.n_kwonly_args;
    const size_t n_def = sig.n_def_pos_args;
    const kx_uint_t flags = sig.scope_flags;
    kx_obj_t *var_slot = fastn - (n_pos + n_kwonly); // *args, then **kwargs below it
    // Must be computed from the original n_args, before it is cut down to n_pos below.
    const kx_obj_t *const kw_pairs = args + n_args;

    if (n_args > n_pos) {
        if (!(flags & KX_SCOPE_HAS_VARARGS)) {
            raise_positional_count(n_pos, n_args);
        }
        *var_slot-- = kx_obj_new_tuple(n_args - n_pos, args + n_pos);
        // Limits the copy loop to the named parameters. With n_pos 2 and five arguments, three go
        // into the tuple and two are copied.
        n_args = n_pos;
    } else {
        if (flags & KX_SCOPE_HAS_VARARGS) {
            *var_slot-- = KX_OBJ_EMPTY_TUPLE;
        }
        // With keywords present a gap may still be filled by name, and filling defaults now would
        // make that keyword look like a duplicate. Those calls get their defaults after keyword
        // matching.
        if (n_kw == 0 && !(flags & KX_SCOPE_HAS_DEFKWARGS)) {
            if (n_args + n_def < n_pos) {
                raise_positional_count(n_pos - n_def, n_args);
            }
            // With n_pos 3, n_def 2 and one argument, parameter 1 gets extra_args[0] and parameter
            // 2 gets extra_args[1].
            for (size_t i = n_args; i < n_pos; ++i) {
                fastn[-static_cast<kx_int_t>(i)] = fun->extra_args[i - (n_pos - n_def)];
            }
        }
    }
    for (size_t i = 0; i < n_args; ++i) {
        fastn[-static_cast<kx_int_t>(i)] = args[i];
    }

    // Keyword-only defaults need this path even when the call passes no keywords.
    if (n_kw > 0 || (flags & KX_SCOPE_HAS_DEFKWARGS)) {
        kx_obj_t dict = KX_OBJ_NULL;
        if (flags & KX_SCOPE_HAS_VARKEYWORDS) {
            dict = kx_obj_new_dict(n_kw);
            *var_slot = dict;
        }
        const uint16_t *qstr_table = fun_qstr_table(fun);
        const size_t n_named = n_pos + n_kwonly;
        for (size_t k = 0; k < n_kw; ++k) {
            kx_obj_t name = kw_pairs[2 * k];
            kx_obj_t value = kw_pairs[2 * k + 1];
            // The entries vary in length and can only be walked forwards, so each keyword starts
            // again from the first parameter name.
            const uint8_t *names = kx_bc_skip_varint(info); // past the function's own name
            bool matched = false;
            for (size_t j = 0; j < n_named; ++j) {
                qstr arg_name = qstr_table[kx_bc_decode_uint(&names)];
                if (name == KX_OBJ_NEW_QSTR(arg_name)) {
                    // A filled slot was supplied by position or by an earlier keyword, as in f(1,
                    // a=2) when a is the first parameter.
                    if (fastn[-static_cast<kx_int_t>(j)] != KX_OBJ_NULL) {
                        kx_raise_TypeError_varg(KX_ERROR_TEXT("function got multiple values for argument '%q'"),
                                                arg_name);
                    }
                    fastn[-static_cast<kx_int_t>(j)] = value;
                    matched = true;
                    break;
                }
            }
            if (matched) {
                continue;
            }
            // dict is still null when the function has no **kwargs, so an unmatched name has
            // nowhere to go.
            if (dict == KX_OBJ_NULL) {
                kx_raise_TypeError_varg(KX_ERROR_TEXT("unexpected keyword argument '%q'"), KX_OBJ_QSTR_VALUE(name));
            }
            kx_map_t *map = kx_obj_dict_get_map(dict);
            // Storing directly would let a repeated keyword silently replace the earlier value.
            if (kx_map_lookup(map, name, KX_MAP_LOOKUP) != nullptr) {
                kx_raise_TypeError_varg(KX_ERROR_TEXT("function got multiple values for argument '%q'"),
                                        KX_OBJ_QSTR_VALUE(name));
            }
            kx_obj_dict_store(dict, name, value);
        }

        // Defaults fill the still-empty positional parameters, the last default the last one.
        for (size_t d = 0; d < n_def; ++d) {
            // With n_pos 3 and n_def 2, parameter 2 is offered extra_args[1] first, then parameter
            // 1 is offered extra_args[0].
            kx_obj_t *slot = &fastn[-static_cast<kx_int_t>(n_pos - 1 - d)];
            if (*slot == KX_OBJ_NULL) {
                *slot = fun->extra_args[n_def - 1 - d];
            }
        }
        // The decrement inside the condition lets the unsigned index reach 0 without wrapping. If
        // several arguments are absent, the last of them is reported.
        for (size_t i = n_pos; i-- > 0;) {
            if (fastn[-static_cast<kx_int_t>(i)] == KX_OBJ_NULL) {
                kx_raise_TypeError_varg(KX_ERROR_TEXT("function missing required positional argument #%d"),
                                        static_cast<int>(i));
            }
        }
        if (n_kwonly > 0) {
            const uint8_t *names = kx_bc_skip_varint(info);
            // Names are stored with the positional parameters first, so these are passed over to
            // reach the keyword-only ones.
            for (size_t j = 0; j < n_pos; ++j) {
                names = kx_bc_skip_varint(names);
            }
            for (size_t j = n_pos; j < n_named; ++j) {
                qstr arg_name = qstr_table[kx_bc_decode_uint(&names)];
                kx_obj_t *slot = &fastn[-static_cast<kx_int_t>(j)];
                if (*slot != KX_OBJ_NULL) {
                    continue;
                }
                // Without this flag the word at extra_args[n_def] may not exist, so it must not be
                // read.
                if (flags & KX_SCOPE_HAS_DEFKWARGS) {
                    kx_map_elem_t *elem = kx_map_lookup(kx_obj_dict_get_map(fun->extra_args[n_def]),
                                                        KX_OBJ_NEW_QSTR(arg_name), KX_MAP_LOOKUP);
                    // The dict need not cover each keyword-only parameter; one it lacks is
                    // required and falls through to the error.
                    if (elem != nullptr) {
                        *slot = elem->value;
                        continue;
                    }
                }
                kx_raise_TypeError_varg(KX_ERROR_TEXT("function missing required keyword argument '%q'"), arg_name);
            }
        }
    } else {
        // No keywords were passed and no defaults exist here, so a keyword-only parameter cannot
        // have a value.
        if (n_kwonly > 0) {
            kx_raise_TypeError(KX_ERROR_TEXT("function missing keyword-only argument"));
        }
        if (flags & KX_SCOPE_HAS_VARKEYWORDS) {
            *var_slot = kx_obj_new_dict(0);
        }
    }

    // Locals that inner functions capture become cells holding their initial value.
    ip = info + n_info;
    // Each byte is the index of a captured local. This has to follow binding: wrapping earlier
    // would make empty slots look filled, and a later argument would overwrite the cell.
    for (kx_uint_t i = 0; i < n_cell; ++i) {
        kx_obj_t *slot = &fastn[-static_cast<kx_int_t>(*ip++)];
        *slot = kx_obj_new_cell(*slot);
    }
    // The first instruction follows the list of captured locals, so ip is already where execution
    // starts.
    code_state->ip = ip;
}
