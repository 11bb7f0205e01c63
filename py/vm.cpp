// The bytecode interpreter.
//
// kx_execute_bytecode runs one frame. Instructions are dispatched through a 256-entry table of
// label addresses; locals are read straight from the frame; errors raised anywhere below jump
// back to the one non-local-return buffer of this activation, whose handler finds the frame's
// innermost try/with/finally block and restarts dispatch there with a fresh buffer.
//
// Because a jump can arrive at any point, the state that the exception path needs lives in the
// code state, not in locals: `ip` is stored before every instruction runs, `sp` before every
// instruction whose exception is handled specially (FOR_ITER, YIELD_FROM), and the number of
// active blocks whenever it changes.
//
// Finally and with handlers run "in line": an unwinding jump (break/continue through them) or a
// return leaves its state on the value stack (a destination and a non-negative count, or a
// return value and -1) and continues at the handler; END_FINALLY (or WITH_CLEANUP followed by
// it) picks the unwinding up again.
#include "py/vm.h"

#include "py/bc.h"
#include "py/builtin.h"
#include "py/emitglue.h"
#include "py/gchelper.h"
#include "py/nlr.h"
#include "py/objdict.h"
#include "py/objexcept.h"
#include "py/objlist.h"
#include "py/objset.h"
#include "py/objslice.h"
#include "py/objtuple.h"
#include "py/objtype.h"
#include "py/pystack.h"
#include "py/runtime.h"
#include "py/state.h"
#include "supervisor/shared/background_callback.h"

namespace {

// A for loop whose iterator is kept on the value stack takes this many slots. FOR_ITER reaches the
// first of them as sp[-3], so the assertion below guards that literal index too.
constexpr size_t ITER_BUF_SLOTS = sizeof(kx_obj_iter_buf_t) / sizeof(kx_obj_t);
static_assert(ITER_BUF_SLOTS == 4);

// The block kind is a tag in the saved stack pointer, which must be aligned enough to leave that
// bit free. Use block_sp to get the pointer itself, since val_sp can't be dereferenced while
// tagged.
inline bool is_finally_block(const kx_exc_stack_t *e) {
    return (reinterpret_cast<uintptr_t>(e->val_sp) & KX_EXC_STACK_FINALLY_BIT) != 0;
}
inline kx_obj_t *block_sp(const kx_exc_stack_t *e) {
    return reinterpret_cast<kx_obj_t *>(reinterpret_cast<uintptr_t>(e->val_sp) & ~KX_EXC_STACK_FINALLY_BIT);
}

[[noreturn]] void raise_unbound_local() {
    kx_raise_msg(&kx_type_UnboundLocalError, KX_ERROR_TEXT("local variable referenced before assignment"));
}

// The exception being handled by the innermost running handler, or null.
kx_obj_t current_handled_exception(kx_exc_stack_t *exc_stack, kx_exc_stack_t *exc_sp) {
    // The search goes from the innermost block outwards. SETUP_* clears prev_exc and the exception
    // path sets it on entering a handler, so blocks whose body is still running are passed over.
    for (kx_exc_stack_t *e = exc_sp; e >= exc_stack; --e) {
        if (e->prev_exc != KX_OBJ_NULL) {
            return e->prev_exc;
        }
    }
    return KX_OBJ_NULL;
}

// Links exc to the exception that was being handled when it was raised. An existing context is
// kept, and an exception is never made its own context, which would turn the chain into a loop.
void set_context(kx_obj_t exc, kx_obj_t context) {
    if (context != KX_OBJ_NULL && context != exc) {
        kx_obj_exception_t *native = kx_obj_exception_get_native(exc);
        if (native != nullptr && native->context == KX_OBJ_NULL) {
            native->context = context;
        }
    }
}

// The pending-event check point: background work, then a pending exception (Ctrl-C, reload).
inline void check_pending() {
    // Callbacks run before the test, so an exception that one of them leaves pending is seen at
    // this check point and not at the next.
    background_callback_run_all();
    if (KX_STATE_THREAD(kx_pending_exception) != KX_OBJ_NULL) {
        kx_handle_pending_internal(KX_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS);
    }
}

// A finally or with handler that is already running when an unwinding jump or a return passes
// through it: drop the value it left below the value on top (None or an exception, or an
// unwinding marker with the slot below it). Returns the new stack top.
kx_obj_t *drop_running_handler_value(kx_obj_t *sp) {
    // A small int below the top is a marker with one more slot under it, so two slots go;
    // otherwise one goes. [destination, count, top] and [None, top] both end as [top].
    const size_t n = kx_obj_is_small_int(sp[-1]) ? 2 : 1;
    sp[-static_cast<kx_int_t>(n)] = sp[0];
    return sp - n;
}

// Clears the stack slots above sp up to and including top.
inline void clear_slots(kx_obj_t *sp, kx_obj_t *top) {
    for (kx_obj_t *slot = sp + 1; slot <= top; ++slot) {
        *slot = KX_OBJ_NULL;
    }
}

// Ends a frame that was called from another frame of the same activation: the caller's globals
// come back, the frame's memory is released, and the caller's frame is returned.
kx_code_state_t *leave_frame(kx_code_state_t *code_state) {
    KX_STATE_THREAD(dict_globals) = code_state->old_globals;
    kx_code_state_t *caller = code_state->prev;
    kx_pystack_free(code_state);
    return caller;
}

// The instruction after the call instruction (CALL_FUNCTION or CALL_METHOD) at ip.
const uint8_t *after_call(const uint8_t *ip) {
    ip += 1;
    kx_bc_decode_uint(&ip);
    return ip;
}

} // namespace

// code_state changes while the activation's non-local-return buffer is pushed; a jump back finds
// the frame in current_frame instead, which the compiler cannot see, so it warns.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wclobbered"
kx_vm_return_kind_t kx_execute_bytecode(kx_code_state_t *code_state, kx_obj_t inject_exc_in) {
    // Read again after a jump back into this activation, so they must not live in registers.
    volatile kx_obj_t inject_exc = inject_exc_in;
    // The frame being run: code_state at first, or a frame of a Python function called from it
    // (linked back through prev). Calls and returns between such frames switch it without
    // leaving the buffer's protection; they move the buffer's frame-stack mark with them.
    kx_code_state_t *volatile current_frame = code_state;

    static const void *const dispatch_table[256] = {
#include "py/vmentrytable.h"
    };

run_code_state:;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        kx_obj_t *fastn;
        kx_exc_stack_t *exc_stack;
        const uint8_t *ip;
        kx_obj_t *sp;
        kx_exc_stack_t *exc_sp;
        const kx_obj_fun_bc_t *fun;
        const uint16_t *qstr_table;
        const kx_obj_t *obj_table;
        kx_obj_t obj, obj2;
        kx_uint_t unum;
        kx_int_t off;
        kx_code_state_t *callee;
        kx_obj_t *call_top; // the top of the stack before a call took its arguments off it

#define SAVE_EXC_SP() (code_state->exc_sp_idx = static_cast<uint16_t>(exc_sp - exc_stack + 1))
#define PUSH(v) (*++sp = (v))
#define POP() (*sp--)
#define TOP() (*sp)
#define SET_TOP(v) (*sp = (v))
#define DECODE_UINT() (unum = kx_bc_decode_uint(&ip))
#define DECODE_QSTR() static_cast<qstr>(qstr_table[kx_bc_decode_uint(&ip)])
#define DECODE_SLABEL() (off = kx_bc_decode_jump_offset(&ip, true))
#define DECODE_ULABEL() (off = kx_bc_decode_jump_offset(&ip, false))
#define DISPATCH()                                                                                           \
    do {                                                                                                     \
        code_state->ip = ip;                                                                                 \
        goto *dispatch_table[*ip++];                                                                         \
    } while (0)
#define DISPATCH_WITH_PEND_EXC_CHECK()                                                                       \
    do {                                                                                                     \
        code_state->ip = ip;                                                                                 \
        check_pending();                                                                                     \
        goto *dispatch_table[*ip++];                                                                         \
    } while (0)
#define RAISE(o) nlr_raise(o)

    load_frame:
        current_frame = code_state;
        fastn = &code_state->state[code_state->n_state - 1];
        exc_stack = kx_code_state_exc_stack(code_state);
        ip = code_state->ip;
        sp = code_state->sp;
        exc_sp = exc_stack + code_state->exc_sp_idx - 1;
        fun = code_state->fun_bc;
        qstr_table = fun->context->constants.qstr_table;
        obj_table = fun->context->constants.obj_table;
        if (inject_exc != KX_OBJ_NULL && *ip != KX_BC_YIELD_FROM) {
            obj = inject_exc;
            inject_exc = KX_OBJ_NULL;
            RAISE(kx_make_raise_obj(obj));
        }

        DISPATCH();

    entry_LOAD_CONST_FALSE:
        PUSH(KX_OBJ_FALSE);
        DISPATCH();
    entry_LOAD_CONST_NONE:
        PUSH(KX_OBJ_NONE);
        DISPATCH();
    entry_LOAD_CONST_TRUE:
        PUSH(KX_OBJ_TRUE);
        DISPATCH();
    entry_LOAD_CONST_SMALL_INT_MULTI:
        PUSH(KX_OBJ_NEW_SMALL_INT(static_cast<kx_int_t>(ip[-1]) - 0x80));
        DISPATCH();
    entry_LOAD_CONST_SMALL_INT:
        PUSH(KX_OBJ_NEW_SMALL_INT(kx_bc_decode_int(&ip)));
        DISPATCH();
    entry_LOAD_CONST_STRING:
        PUSH(KX_OBJ_NEW_QSTR(DECODE_QSTR()));
        DISPATCH();
    entry_LOAD_CONST_OBJ:
        DECODE_UINT();
        PUSH(obj_table[unum]);
        DISPATCH();
    entry_LOAD_NULL:
        PUSH(KX_OBJ_NULL);
        DISPATCH();

    entry_LOAD_FAST_N:
        DECODE_UINT();
        obj = fastn[-static_cast<kx_int_t>(unum)];
    load_check:
        if (obj == KX_OBJ_NULL) {
            raise_unbound_local();
        }
        PUSH(obj);
        DISPATCH();
    entry_LOAD_FAST_MULTI:
        obj = fastn[-static_cast<kx_int_t>(ip[-1] - KX_BC_LOAD_FAST_MULTI)];
        goto load_check;
    entry_LOAD_DEREF:
        DECODE_UINT();
        obj = kx_obj_cell_get(fastn[-static_cast<kx_int_t>(unum)]);
        goto load_check;

    entry_STORE_FAST_N:
        DECODE_UINT();
        fastn[-static_cast<kx_int_t>(unum)] = POP();
        DISPATCH();
    entry_STORE_FAST_MULTI:
        fastn[-static_cast<kx_int_t>(ip[-1] - KX_BC_STORE_FAST_MULTI)] = POP();
        DISPATCH();
    entry_STORE_DEREF:
        DECODE_UINT();
        kx_obj_cell_set(fastn[-static_cast<kx_int_t>(unum)], POP());
        DISPATCH();

    entry_DELETE_FAST:
        DECODE_UINT();
        if (fastn[-static_cast<kx_int_t>(unum)] == KX_OBJ_NULL) {
            raise_unbound_local();
        }
        fastn[-static_cast<kx_int_t>(unum)] = KX_OBJ_NULL;
        DISPATCH();
    entry_DELETE_DEREF:
        DECODE_UINT();
        if (kx_obj_cell_get(fastn[-static_cast<kx_int_t>(unum)]) == KX_OBJ_NULL) {
            raise_unbound_local();
        }
        kx_obj_cell_set(fastn[-static_cast<kx_int_t>(unum)], KX_OBJ_NULL);
        DISPATCH();

    entry_LOAD_NAME:
        PUSH(kx_load_name(DECODE_QSTR()));
        DISPATCH();
    entry_LOAD_GLOBAL:
        PUSH(kx_load_global(DECODE_QSTR()));
        DISPATCH();
    entry_STORE_NAME : {
        qstr q = DECODE_QSTR();
        kx_store_name(q, POP());
        DISPATCH();
    }
    entry_STORE_GLOBAL : {
        qstr q = DECODE_QSTR();
        kx_store_global(q, POP());
        DISPATCH();
    }
    entry_DELETE_NAME:
        kx_delete_name(DECODE_QSTR());
        DISPATCH();
    entry_DELETE_GLOBAL:
        kx_delete_global(DECODE_QSTR());
        DISPATCH();

    entry_LOAD_ATTR : {
        qstr q = DECODE_QSTR();
        SET_TOP(kx_load_attr(TOP(), q));
        DISPATCH();
    }
    entry_STORE_ATTR : {
        qstr q = DECODE_QSTR();
        // The object is on top with the value below it; both are dropped once the store has
        // returned.
        kx_store_attr(sp[0], q, sp[-1]);
        sp -= 2;
        DISPATCH();
    }
    entry_LOAD_METHOD : {
        qstr q = DECODE_QSTR();
        // The object's slot and the one above it are overwritten with the method and its self, the
        // pair that CALL_METHOD expects under the arguments. The stack grows by one.
        kx_load_method(*sp, q, sp);
        sp += 1;
        DISPATCH();
    }
    entry_LOAD_SUPER_METHOD : {
        // [super, class, self] -> [method, self]
        qstr q = DECODE_QSTR();
        sp -= 2;
        kx_load_super_method(q, sp);
        sp += 1;
        DISPATCH();
    }
    entry_LOAD_BUILD_CLASS:
        PUSH(kx_load_build_class());
        DISPATCH();

    entry_LOAD_SUBSCR:
        obj = POP();
        // KX_OBJ_SENTINEL in place of a value asks kx_obj_subscr for a load; STORE_SUBSCR passes
        // the value to store there.
        SET_TOP(kx_obj_subscr(TOP(), obj, KX_OBJ_SENTINEL));
        DISPATCH();
    entry_STORE_SUBSCR:
        // value, object, index
        kx_obj_subscr(sp[-1], sp[0], sp[-2]);
        sp -= 3;
        DISPATCH();

    entry_DUP_TOP:
        obj = TOP();
        PUSH(obj);
        DISPATCH();
    entry_DUP_TOP_TWO:
        sp += 2;
        sp[0] = sp[-2];
        sp[-1] = sp[-3];
        DISPATCH();
    entry_POP_TOP:
        sp -= 1;
        DISPATCH();
    entry_ROT_TWO:
        obj = sp[0];
        sp[0] = sp[-1];
        sp[-1] = obj;
        DISPATCH();
    entry_ROT_THREE:
        obj = sp[0];
        sp[0] = sp[-1];
        sp[-1] = sp[-2];
        sp[-2] = obj;
        DISPATCH();

    entry_BUILD_TUPLE:
        DECODE_UINT();
        // After the subtraction the items start at sp[1], and the result takes the place of the
        // first. With a count of 0 nothing is removed and the empty tuple is pushed.
        sp -= unum;
        sp[1] = kx_obj_new_tuple(unum, sp + 1);
        sp += 1;
        DISPATCH();
    entry_BUILD_LIST:
        DECODE_UINT();
        sp -= unum;
        sp[1] = kx_obj_new_list(unum, sp + 1);
        sp += 1;
        DISPATCH();
    entry_BUILD_MAP:
        DECODE_UINT();
        // The pairs are added by STORE_MAP, which leaves the dict on top for the next pair.
        PUSH(kx_obj_new_dict(unum));
        DISPATCH();
    entry_STORE_MAP:
        // dict, value, key
        sp -= 2;
        // The value and the key are already popped but can still be read above sp, because nothing
        // has been pushed since.
        kx_obj_dict_store(sp[0], sp[2], sp[1]);
        DISPATCH();
    entry_BUILD_SET:
        DECODE_UINT();
        sp -= unum;
        sp[1] = kx_obj_new_set(unum, sp + 1);
        sp += 1;
        DISPATCH();
    entry_BUILD_SLICE : {
        DECODE_UINT();
        kx_obj_t step = KX_OBJ_NONE;
        if (unum == 3) {
            step = POP();
        }
        obj2 = POP();
        obj = TOP();
        if (*ip == KX_BC_LOAD_SUBSCR || *ip == KX_BC_STORE_SUBSCR) {
            // The object being indexed is below the slice (and the value below that for a store).
            // (Read from the value stack at the call: a copy kept in a local of this native
            // frame would keep a big sliced object alive until that local is next written.)
            if (kx_obj_get_type(sp[-1])->flags & KX_TYPE_FLAG_STACK_SLICE) {
                kx_obj_slice_t slice = {{&kx_type_slice}, obj, obj2, step};
                kx_obj_t slice_obj = KX_OBJ_FROM_PTR(&slice);
                code_state->ip = ip;
                if (*ip++ == KX_BC_LOAD_SUBSCR) {
                    sp -= 1;
                    SET_TOP(kx_obj_subscr(TOP(), slice_obj, KX_OBJ_SENTINEL));
                } else {
                    kx_obj_subscr(sp[-1], slice_obj, sp[-2]);
                    sp -= 3;
                }
                DISPATCH();
            }
        }
        SET_TOP(kx_obj_new_slice(obj, obj2, step));
        DISPATCH();
    }
    entry_STORE_COMP : {
        // The operand packs the collection's distance below the top with a kind in the low two
        // bits. An operand of 21 is distance 5 and kind 1: a dict at sp[-5], with the key on top
        // and the value below it. The distance counts the items that are still on the stack.
        DECODE_UINT();
        kx_obj_t collection = sp[-static_cast<kx_int_t>(unum >> 2)];
        switch (unum & 3) {
        case 0:
            kx_obj_list_append(collection, sp[0]);
            sp -= 1;
            break;
        case 1:
            kx_obj_dict_store(collection, sp[0], sp[-1]);
            sp -= 2;
            break;
        default:
            kx_obj_set_store(collection, sp[0]);
            sp -= 1;
            break;
        }
        DISPATCH();
    }

    entry_UNPACK_SEQUENCE:
        DECODE_UINT();
        kx_unpack_sequence(sp[0], unum, sp);
        // The sequence's slot is reused for an item, so three items add two slots, and unpacking
        // into nothing just drops the sequence.
        sp += unum - 1;
        DISPATCH();
    entry_UNPACK_EX:
        DECODE_UINT();
        kx_unpack_ex(sp[0], unum, sp);
        // The two low bytes count the plain targets on either side of the starred one. For a, *b,
        // c they are 1 and 1: three values replace one sequence, so the stack grows by 2.
        sp += (unum & 0xff) + ((unum >> 8) & 0xff);
        DISPATCH();

    entry_MAKE_FUNCTION:
        DECODE_UINT();
        PUSH(kx_make_function_from_proto_fun(fun->child_table[unum], fun->context, nullptr));
        DISPATCH();
    entry_MAKE_FUNCTION_DEFARGS:
        DECODE_UINT();
        // defaults tuple, keyword defaults dict
        sp -= 1;
        SET_TOP(kx_make_function_from_proto_fun(fun->child_table[unum], fun->context, sp));
        DISPATCH();
    entry_MAKE_CLOSURE : {
        DECODE_UINT();
        kx_uint_t n_closed = *ip++;
        // sp ends at the first closed-over value, where the new closure is stored. n_closed is a
        // raw byte after the encoded operand, so it has to be read second.
        sp -= n_closed - 1;
        SET_TOP(kx_make_closure_from_proto_fun(fun->child_table[unum], fun->context, n_closed, sp));
        DISPATCH();
    }
    entry_MAKE_CLOSURE_DEFARGS : {
        DECODE_UINT();
        kx_uint_t n_closed = *ip++;
        // The two default-argument objects are consumed along with the closed-over values. With
        // n_closed = 3 there are five slots, and sp moves down 4 to the lowest. The 0x100 bit in
        // the call tells the callee that the defaults are present.
        sp -= 2 + n_closed - 1;
        SET_TOP(kx_make_closure_from_proto_fun(fun->child_table[unum], fun->context, 0x100 | n_closed, sp));
        DISPATCH();
    }

    // A call leaves the slots of its arguments cleared: a value that stayed there would keep
    // whatever it refers to alive until the stack grows that high again.
    entry_CALL_FUNCTION:
        DECODE_UINT();
        call_top = sp;
        sp -= (unum & 0xff) + 2 * ((unum >> 8) & 0xff);
        callee = kx_obj_fun_prepare_code_state(*sp, unum & 0xff, (unum >> 8) & 0xff, sp + 1);
        if (callee != nullptr) {
            goto enter_callee;
        }
        SET_TOP(kx_call_function_n_kw(*sp, unum & 0xff, (unum >> 8) & 0xff, sp + 1));
        clear_slots(sp, call_top);
        DISPATCH();
    entry_CALL_FUNCTION_VAR_KW:
        DECODE_UINT();
        call_top = sp;
        // function, positional values, keyword pairs, star bitmap
        sp -= (unum & 0xff) + 2 * ((unum >> 8) & 0xff) + 1;
        SET_TOP(kx_call_method_n_kw_var(false, unum, sp));
        clear_slots(sp, call_top);
        DISPATCH();
    entry_CALL_METHOD:
        DECODE_UINT();
        call_top = sp;
        sp -= (unum & 0xff) + 2 * ((unum >> 8) & 0xff) + 1;
        // [method, self or null, arguments]: self, when there is one, is the first argument.
        callee = sp[1] == KX_OBJ_NULL
                     ? kx_obj_fun_prepare_code_state(sp[0], unum & 0xff, (unum >> 8) & 0xff, sp + 2)
                     : kx_obj_fun_prepare_code_state(sp[0], (unum & 0xff) + 1, (unum >> 8) & 0xff, sp + 1);
        if (callee != nullptr) {
            goto enter_callee;
        }
        SET_TOP(kx_call_method_n_kw(unum & 0xff, (unum >> 8) & 0xff, sp));
        clear_slots(sp, call_top);
        DISPATCH_WITH_PEND_EXC_CHECK();

    enter_callee:
        // A Python function called from here runs in this activation. This frame keeps the call
        // instruction as its position (an exception from the callee is raised there) and the
        // slot of the function as its stack top (the result goes there).
        clear_slots(sp, call_top); // the arguments are in the callee's frame now
        code_state->sp = sp;
        callee->prev = code_state;
        callee->old_globals = KX_STATE_THREAD(dict_globals);
        KX_STATE_THREAD(dict_globals) = kx_obj_fun_bc_globals(callee->fun_bc);
        code_state = callee;
        nlr.pystack = KX_STATE_THREAD(pystack_cur); // a jump keeps the new frame
        goto load_frame;
    entry_CALL_METHOD_VAR_KW:
        DECODE_UINT();
        call_top = sp;
        sp -= (unum & 0xff) + 2 * ((unum >> 8) & 0xff) + 2;
        SET_TOP(kx_call_method_n_kw_var(true, unum, sp));
        clear_slots(sp, call_top);
        DISPATCH();

    entry_JUMP:
        // Offsets count from the byte after the operand, so ip must be past it before off is
        // added. The signed form lets loops jump back, and the check at each jump lets a pending
        // exception stop a loop that makes no calls.
        DECODE_SLABEL();
        ip += off;
        DISPATCH_WITH_PEND_EXC_CHECK();
    entry_POP_JUMP_IF_TRUE:
        DECODE_SLABEL();
        if (kx_obj_is_true(POP())) {
            ip += off;
        }
        DISPATCH_WITH_PEND_EXC_CHECK();
    entry_POP_JUMP_IF_FALSE:
        DECODE_SLABEL();
        if (!kx_obj_is_true(POP())) {
            ip += off;
        }
        DISPATCH_WITH_PEND_EXC_CHECK();
    entry_JUMP_IF_TRUE_OR_POP:
        DECODE_ULABEL();
        if (kx_obj_is_true(TOP())) {
            ip += off;
        } else {
            sp -= 1;
        }
        DISPATCH_WITH_PEND_EXC_CHECK();
    entry_JUMP_IF_FALSE_OR_POP:
        DECODE_ULABEL();
        if (kx_obj_is_true(TOP())) {
            sp -= 1;
        } else {
            ip += off;
        }
        DISPATCH_WITH_PEND_EXC_CHECK();

    entry_SETUP_EXCEPT:
    entry_SETUP_FINALLY : {
        const bool finally = ip[-1] == KX_BC_SETUP_FINALLY;
        DECODE_ULABEL();
        ++exc_sp;
        exc_sp->handler = ip + off;
        exc_sp->val_sp = reinterpret_cast<kx_obj_t *>(reinterpret_cast<uintptr_t>(sp) |
                                                      (finally ? KX_EXC_STACK_FINALLY_BIT : 0));
        exc_sp->prev_exc = KX_OBJ_NULL;
        SAVE_EXC_SP();
        DISPATCH();
    }
    entry_SETUP_WITH : {
        DECODE_ULABEL();
        obj = TOP();
        // [manager] -> [__exit__, self, result of __enter__]
        kx_load_method(obj, KX_QSTR___exit__, sp);
        kx_load_method(obj, KX_QSTR___enter__, sp + 2);
        kx_obj_t ret = kx_call_method_n_kw(0, 0, sp + 2);
        sp += 1;
        ++exc_sp;
        exc_sp->handler = ip + off;
        exc_sp->val_sp =
            reinterpret_cast<kx_obj_t *>(reinterpret_cast<uintptr_t>(sp) | KX_EXC_STACK_FINALLY_BIT);
        exc_sp->prev_exc = KX_OBJ_NULL;
        SAVE_EXC_SP();
        PUSH(ret);
        DISPATCH();
    }
    entry_WITH_CLEANUP : {
        // [__exit__, self, X]; X is None, an unwinding marker (with its extra slot below), or an
        // exception.
        obj = TOP();
        // The body ended normally. The None on top is the first of three None arguments, so the
        // call can be made in place from sp - 2. One None is left for END_FINALLY to drop.
        if (obj == KX_OBJ_NONE) {
            sp[1] = KX_OBJ_NONE;
            sp[2] = KX_OBJ_NONE;
            kx_call_method_n_kw(3, 0, sp - 2);
            sp -= 2;
            SET_TOP(KX_OBJ_NONE);
        } else if (kx_obj_is_small_int(obj)) {
            // [__exit__, self, extra, marker]
            kx_obj_t exit_call[5] = {sp[-3], sp[-2], KX_OBJ_NONE, KX_OBJ_NONE, KX_OBJ_NONE};
            // The slots above self are taken by the pending unwinding, so the call is made from a
            // copy and the return value of __exit__ is ignored.
            kx_call_method_n_kw(3, 0, exit_call);
            // The extra slot and the marker move down over __exit__ and self: [__exit__, self,
            // extra, marker] becomes [extra, marker], the layout END_FINALLY reads.
            sp[-3] = sp[-1];
            sp[-2] = sp[0];
            sp -= 2;
        } else {
            kx_obj_t exit_call[5] = {sp[-2], sp[-1], KX_OBJ_FROM_PTR(kx_obj_get_type(obj)), obj, KX_OBJ_NONE};
            kx_obj_t ret = kx_call_method_n_kw(3, 0, exit_call);
            sp -= 2;
            // A true result from __exit__ swallows the exception: None makes END_FINALLY carry on
            // with the next instruction. Otherwise the exception stays on top, and END_FINALLY
            // raises it again.
            SET_TOP(kx_obj_is_true(ret) ? KX_OBJ_NONE : obj);
        }
        DISPATCH();
    }
    entry_END_FINALLY:
        // The block ends here whichever way execution goes on, so it is removed before the value
        // on top is looked at.
        exc_sp -= 1;
        SAVE_EXC_SP();
        obj = TOP();
        if (obj == KX_OBJ_NONE) {
            sp -= 1;
            DISPATCH();
        }
        if (kx_obj_is_small_int(obj)) {
            kx_int_t cause = KX_OBJ_SMALL_INT_VALUE(obj);
            sp -= 1;
            // A negative marker is a return with its value now on top. Any other marker is the
            // remaining operand of an UNWIND_JUMP with the destination now on top. Both match what
            // the shared labels expect.
            if (cause < 0) {
                goto unwind_return;
            }
            unum = static_cast<kx_uint_t>(cause);
            goto unwind_jump;
        }
        if (kx_obj_is_exception_instance(obj)) {
            RAISE(obj);
        }
        kx_raise_RuntimeError(KX_ERROR_TEXT("internal error: bad END_FINALLY value"));

    entry_POP_EXCEPT_JUMP:
        DECODE_ULABEL();
        // Leaving the block also takes its exception out of reach of a bare raise, since the
        // search for one starts at exc_sp.
        exc_sp -= 1;
        SAVE_EXC_SP();
        ip += off;
        DISPATCH_WITH_PEND_EXC_CHECK();

    entry_UNWIND_JUMP:
        DECODE_SLABEL();
        // The destination goes on the stack as a small int offset from the code start, so the
        // collector never sees a raw code pointer in a value slot.
        PUSH(KX_OBJ_NEW_SMALL_INT(ip + off - fun->bytecode));
        // An operand of 0x82 means two blocks to leave and then an iterator to drop: the loop
        // below counts it down to 0x80, and the bit that remains causes the drop.
        unum = *ip; // count of blocks, bit 7: drop a for iterator
        ip += 1;
    unwind_jump:
        while ((unum & 0x7f) > 0) {
            unum -= 1;
            if (is_finally_block(exc_sp)) {
                // Handlers lie after the code they protect, so a handler address above the current
                // instruction means that it hasn't started. At or below it, the jump comes from
                // inside the handler.
                if (exc_sp->handler > code_state->ip) {
                    // A finally handler that hasn't run: run it, with the remaining count above
                    // the destination so END_FINALLY can resume.
                    PUSH(KX_OBJ_NEW_SMALL_INT(static_cast<kx_int_t>(unum)));
                    // The block stays active while its handler runs, because END_FINALLY removes
                    // it. The count was lowered before it was pushed, so the resumed unwinding
                    // goes on with the next block out.
                    ip = exc_sp->handler;
                    DISPATCH();
                }
                sp = drop_running_handler_value(sp); // below the destination
            }
            exc_sp -= 1;
            SAVE_EXC_SP();
        }
        // The destination is back on top by now, since each marker above it was taken off by
        // END_FINALLY.
        ip = fun->bytecode + KX_OBJ_SMALL_INT_VALUE(POP());
        if (unum != 0) {
            sp -= ITER_BUF_SLOTS;
        }
        DISPATCH_WITH_PEND_EXC_CHECK();

    entry_GET_ITER:
        SET_TOP(kx_getiter(TOP(), nullptr));
        DISPATCH();
    entry_GET_ITER_STACK : {
        obj = TOP();
        // The iterator buffer overlays the value stack from the object's own slot upwards, so obj
        // must be read out first: kx_getiter may overwrite that slot.
        kx_obj_iter_buf_t *iter_buf = reinterpret_cast<kx_obj_iter_buf_t *>(sp);
        kx_obj_t iter = kx_getiter(obj, iter_buf);
        if (iter != KX_OBJ_FROM_PTR(iter_buf)) {
            // The iterator lives elsewhere and not in the buffer. Null in the first slot tells
            // FOR_ITER to take it from the second; the full four slots are reserved either way, so
            // that leaving the loop always drops the same amount.
            sp[0] = KX_OBJ_NULL;
            sp[1] = iter;
        }
        sp += ITER_BUF_SLOTS - 1;
        DISPATCH();
    }
    entry_FOR_ITER : {
        DECODE_ULABEL();
        // If the iterator raises StopIteration, the exception path ends the loop itself and needs
        // the stack level from before the call.
        code_state->sp = sp;
        kx_obj_t iter = sp[-3] == KX_OBJ_NULL ? sp[-2] : KX_OBJ_FROM_PTR(&sp[-3]);
        obj = kx_iternext_allow_raise(iter);
        // The iterator may signal its end by this return value as well as by raising; both ways
        // drop the iterator slots and skip the loop body.
        if (obj == KX_OBJ_STOP_ITERATION) {
            sp -= ITER_BUF_SLOTS;
            ip += off;
        } else {
            PUSH(obj);
        }
        DISPATCH();
    }

    entry_UNARY_OP_MULTI:
        SET_TOP(kx_unary_op(static_cast<kx_unary_op_t>(ip[-1] - KX_BC_UNARY_OP_MULTI), TOP()));
        DISPATCH();
    entry_BINARY_OP_MULTI : {
        kx_binary_op_t op = static_cast<kx_binary_op_t>(ip[-1] - KX_BC_BINARY_OP_MULTI);
        // Only the right operand is popped; the left one's slot receives the result.
        obj2 = POP();
        obj = TOP();
        // The commonest small-int cases inline; everything else through the runtime.
        if (kx_obj_is_small_int(obj) && kx_obj_is_small_int(obj2)) {
            kx_int_t a = KX_OBJ_SMALL_INT_VALUE(obj);
            kx_int_t b = KX_OBJ_SMALL_INT_VALUE(obj2);
            switch (op) {
            case KX_BINARY_OP_ADD:
            case KX_BINARY_OP_INPLACE_ADD: {
                kx_int_t r = a + b;
                // A sum outside the small-int range leaves the switch and is computed again by
                // kx_binary_op from obj and obj2, which haven't been changed.
                if (KX_SMALL_INT_FITS(r)) {
                    SET_TOP(KX_OBJ_NEW_SMALL_INT(r));
                    DISPATCH();
                }
                break;
            }
            case KX_BINARY_OP_SUBTRACT:
            case KX_BINARY_OP_INPLACE_SUBTRACT: {
                kx_int_t r = a - b;
                if (KX_SMALL_INT_FITS(r)) {
                    SET_TOP(KX_OBJ_NEW_SMALL_INT(r));
                    DISPATCH();
                }
                break;
            }
            case KX_BINARY_OP_LESS:
                SET_TOP(kx_obj_new_bool(a < b));
                DISPATCH();
            case KX_BINARY_OP_MORE:
                SET_TOP(kx_obj_new_bool(a > b));
                DISPATCH();
            case KX_BINARY_OP_LESS_EQUAL:
                SET_TOP(kx_obj_new_bool(a <= b));
                DISPATCH();
            case KX_BINARY_OP_MORE_EQUAL:
                SET_TOP(kx_obj_new_bool(a >= b));
                DISPATCH();
            case KX_BINARY_OP_EQUAL:
                SET_TOP(kx_obj_new_bool(a == b));
                DISPATCH();
            default:
                break;
            }
        }
        SET_TOP(kx_binary_op(op, obj, obj2));
        DISPATCH();
    }

    entry_IMPORT_NAME : {
        qstr q = DECODE_QSTR();
        obj = POP(); // from-list
        if (kx_import_may_load_file(q, TOP())) {
            gc_clear_dead_stack();
        }
        SET_TOP(kx_import_name(q, obj, TOP()));
        DISPATCH();
    }
    entry_IMPORT_FROM : {
        qstr q = DECODE_QSTR();
        // The module stays on the stack below the imported name, so that further names can be
        // taken from it.
        obj = kx_import_from(TOP(), q);
        PUSH(obj);
        DISPATCH();
    }
    entry_IMPORT_STAR:
        kx_import_all(POP());
        DISPATCH();

    entry_RETURN_VALUE:
    unwind_return:
        // Run the finally handlers that haven't started, dropping what running ones left.
        while (exc_sp >= exc_stack) {
            if (is_finally_block(exc_sp)) {
                if (exc_sp->handler > code_state->ip) {
                    kx_obj_t *finally_sp = block_sp(exc_sp);
                    finally_sp[1] = sp[0];
                    sp = &finally_sp[1];
                    PUSH(KX_OBJ_NEW_SMALL_INT(-1));
                    ip = exc_sp->handler;
                    DISPATCH();
                }
                sp = drop_running_handler_value(sp); // below the return value
            }
            exc_sp -= 1;
            SAVE_EXC_SP();
        }
        code_state->sp = sp;
        if (code_state->prev != nullptr) {
            // Back to the calling frame, which goes on after its call instruction.
            background_callback_run_all();
            // The result goes straight into the call's slot: a copy in a local of this native
            // frame would keep it alive until the local is next written.
            *code_state->prev->sp = *sp;
            code_state = leave_frame(code_state);
            nlr.pystack = KX_STATE_THREAD(pystack_cur);
            code_state->ip = after_call(code_state->ip);
            goto load_frame;
        }
        nlr_pop();
        background_callback_run_all();
        return KX_VM_RETURN_NORMAL;

    entry_RAISE_LAST:
        // A bare raise takes the exception of the innermost running handler, even when it stands
        // in a try body nested inside that handler.
        obj = current_handled_exception(exc_stack, exc_sp);
        if (obj == KX_OBJ_NULL) {
            kx_raise_RuntimeError(KX_ERROR_TEXT("no active exception to reraise"));
        }
        RAISE(obj);
    entry_RAISE_OBJ:
        obj = kx_make_raise_obj(TOP());
        set_context(obj, current_handled_exception(exc_stack, exc_sp));
        RAISE(obj);
    entry_RAISE_FROM : {
        obj2 = POP(); // the cause
        obj = kx_make_raise_obj(TOP());
        kx_obj_exception_t *native = kx_obj_exception_get_native(obj);
        if (native != nullptr) {
            // `raise X from None` stores no cause but still sets suppress_context. The context
            // itself is recorded below in either case.
            native->cause = obj2 == KX_OBJ_NONE ? KX_OBJ_NULL : kx_make_raise_obj(obj2);
            native->suppress_context = true;
        }
        set_context(obj, current_handled_exception(exc_stack, exc_sp));
        RAISE(obj);
    }

    entry_YIELD_VALUE:
        nlr_pop();
        // ip is already past this instruction, so the next call goes on behind it. The yielded
        // value stays on top of the saved stack, where the caller reads it.
        code_state->ip = ip;
        code_state->sp = sp;
        SAVE_EXC_SP();
        return KX_VM_RETURN_YIELD;

    entry_YIELD_FROM : {
        // [sub-iterator, value to send]
        code_state->sp = sp;
        kx_obj_t send_value = TOP();
        // Taken and cleared before the call, because kx_resume may raise: the injected exception
        // must not be delivered again when this activation restarts.
        kx_obj_t t_exc = inject_exc;
        inject_exc = KX_OBJ_NULL;
        kx_obj_t ret_value;
        kx_vm_return_kind_t ret_kind;
        if (t_exc != KX_OBJ_NULL) {
            ret_kind = kx_resume(sp[-1], KX_OBJ_NULL, t_exc, &ret_value);
        } else {
            ret_kind = kx_resume(sp[-1], send_value, KX_OBJ_NULL, &ret_value);
        }
        if (ret_kind == KX_VM_RETURN_YIELD) {
            // Yield the sub-iterator's value; the next resume repeats this instruction.
            SET_TOP(ret_value);
            nlr_pop();
            // The instruction is a single byte, so ip - 1 is its own opcode. The yielded value
            // keeps the slot that is read as the value to send next time.
            code_state->ip = ip - 1;
            code_state->sp = sp;
            SAVE_EXC_SP();
            return KX_VM_RETURN_YIELD;
        }
        // The sub-iterator is finished: its slot takes the result of the whole expression, and the
        // send slot is dropped.
        if (ret_kind == KX_VM_RETURN_NORMAL) {
            sp -= 1;
            SET_TOP(ret_value == KX_OBJ_NULL ? KX_OBJ_NONE : ret_value);
            // A GeneratorExit is meant for this generator too. If the sub-iterator takes it by
            // simply finishing, it is raised here as well so that this frame also ends.
            if (t_exc != KX_OBJ_NULL && kx_obj_exception_match(t_exc, &kx_type_GeneratorExit)) {
                RAISE(t_exc);
            }
            DISPATCH();
        }
        // A StopIteration raised here doesn't leave the frame: the exception path sees that the
        // current opcode is YIELD_FROM and turns it into the result.
        RAISE(ret_value);
    }

    entry_invalid:
        // Not handled by this frame's blocks: the code itself is broken. A frame that called this
        // one in this activation gets it at its call, as from a call of its own.
        obj = kx_obj_new_exception_msg(&kx_type_NotImplementedError, KX_ERROR_TEXT("opcode"));
        if (code_state->prev != nullptr) {
            code_state = leave_frame(code_state);
            nlr.pystack = KX_STATE_THREAD(pystack_cur);
            inject_exc = obj;
            goto load_frame;
        }
        nlr_pop();
        code_state->state[0] = obj;
        return KX_VM_RETURN_EXCEPTION;

#undef PUSH
#undef POP
#undef TOP
#undef SET_TOP
    }

    // ---- exception path ---------------------------------------------------------------------
    {
        code_state = current_frame;
        kx_obj_t exc = reinterpret_cast<kx_obj_t>(nlr.ret_val);
    exception_in_frame:
        const uint8_t *ip = code_state->ip;
        kx_exc_stack_t *const exc_stack = kx_code_state_exc_stack(code_state);
        kx_exc_stack_t *exc_sp = exc_stack + code_state->exc_sp_idx - 1;

        if (kx_obj_exception_match(exc, &kx_type_StopIteration)) {
            if (*ip == KX_BC_FOR_ITER) {
                // The iterator's __next__ raised StopIteration: the loop ends.
                const uint8_t *p = ip + 1;
                // FOR_ITER's own operand is decoded again, starting after the opcode, to find
                // where the loop ends. The result is the same as when the iterator returns
                // KX_OBJ_STOP_ITERATION.
                kx_int_t skip = kx_bc_decode_jump_offset(&p, false);
                code_state->ip = p + skip;
                code_state->sp -= ITER_BUF_SLOTS;
                goto run_code_state;
            }
            if (*ip == KX_BC_YIELD_FROM) {
                // The value carried by StopIteration becomes the result of the YIELD_FROM: it
                // replaces the sub-iterator, the send slot goes, and execution continues after the
                // one-byte instruction.
                kx_obj_t value = kx_obj_exception_get_value(exc);
                code_state->sp -= 1;
                *code_state->sp = value;
                code_state->ip = ip + 1;
                goto run_code_state;
            }
        }

        // These two instructions raise an exception again that this frame has seen before, so a
        // new traceback entry would list the frame twice.
        if (*ip != KX_BC_END_FINALLY && *ip != KX_BC_RAISE_LAST) {
            kx_bytecode_prelude_t prelude;
            kx_bytecode_prelude_decode(code_state->fun_bc->bytecode, &prelude);
            const uint16_t *qstr_table = code_state->fun_bc->context->constants.qstr_table;
            size_t line = kx_bytecode_get_source_line(prelude.line_info, prelude.line_info_top,
                                                      static_cast<kx_uint_t>(ip - prelude.opcodes));
            kx_obj_exception_add_traceback(exc, qstr_table[0], line, qstr_table[prelude.name_index]);
        }

        // An exception raised while another is being handled is chained to it.
        set_context(exc, current_handled_exception(exc_stack, exc_sp));

        // Blocks whose handler is already running (it raised) are finished.
        while (exc_sp >= exc_stack && exc_sp->handler <= ip) {
            // The same address order as in unwinding applies: a handler at or below ip has already
            // been entered, and sending the exception back to it would run it again.
            exc_sp -= 1;
        }
        code_state->exc_sp_idx = static_cast<uint16_t>(exc_sp - exc_stack + 1);

        if (exc_sp < exc_stack) {
            if (code_state->prev != nullptr) {
                // Not handled here: it goes on in the calling frame, at its call instruction.
                code_state = leave_frame(code_state);
                goto exception_in_frame;
            }
            code_state->state[0] = exc;
            return KX_VM_RETURN_EXCEPTION;
        }

        // Marks the handler as running and keeps the exception for a bare raise and for chaining,
        // until the block is removed.
        exc_sp->prev_exc = exc;
        // Cuts the value stack back to its level at the block's setup and puts the exception just
        // above it, which is where the handler code, WITH_CLEANUP and END_FINALLY look for it.
        kx_obj_t *sp = block_sp(exc_sp) + 1;
        *sp = exc;
        code_state->ip = exc_sp->handler;
        code_state->sp = sp;
        goto run_code_state;
    }
}
#pragma GCC diagnostic pop
