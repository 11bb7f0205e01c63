// The bytecode emitter: passes, labels and jumps, the prelude, the line table, stack accounting
// and one function per operation the compiler asks for (interface and pass behaviour in
// py/emit.h, the byte layout in py/bc.h).
//
// The output buffer holds the code-info part (signature, size, names, line table, cells) and
// then the instructions. The two parts are counted separately: `code_info_offset` and
// `bytecode_offset` run during a pass, `code_info_size` and `bytecode_size` hold what the
// previous pass measured, which is also the buffer's layout in the emit pass. Label offsets are
// instruction offsets, so the prelude's length never moves a label.
#include <cstring>

#include "py/emit.h"
#include "py/misc.h"
#include "py/runtime.h"
#include "py/state.h"

namespace {

// Programming errors of the compiler (a negative stack depth, a label that moves forward, an
// unknown label, a cell slot beyond a byte) stop the machine rather than produce bad code.
#define KX_EMIT_ASSERT(cond)                                                                                 \
    do {                                                                                                     \
        if (!(cond)) {                                                                                       \
            __builtin_trap();                                                                                \
        }                                                                                                    \
    } while (0)

constexpr size_t LABEL_UNASSIGNED = SIZE_MAX;

static_assert(KX_BC_LOAD_CONST_FALSE == KX_TOKEN_KW_FALSE + 66 &&
              KX_BC_LOAD_CONST_TRUE == KX_TOKEN_KW_TRUE + 66);

// Limits of the n_state word of a frame and of the byte operands.
constexpr kx_uint_t MAX_STATE_SLOTS = 0xffff;
constexpr kx_uint_t MAX_BYTE_OPERAND = 0xff;
constexpr kx_uint_t MAX_UNWIND_DEPTH = 0x7f;

// ---- writing ----------------------------------------------------------------------------

uint8_t *code_info_cur(emit_t *emit, size_t n) {
    uint8_t *c = emit->dummy_data;
    if (emit->pass == KX_PASS_EMIT && emit->code_info_offset + n <= emit->code_info_size) {
        c = emit->code_base + emit->code_info_offset;
    }
    emit->code_info_offset += n;
    return c;
}

void write_code_info_bytes(emit_t *emit, const uint8_t *bytes, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        *code_info_cur(emit, 1) = bytes[i];
    }
}

void write_code_info_qstr(emit_t *emit, qstr qst) {
    uint8_t buf[KX_BC_VARINT_MAX_BYTES];
    size_t n = kx_bc_encode_uint(buf, kx_emit_common_use_qstr(emit->emit_common, qst));
    write_code_info_bytes(emit, buf, n);
}

// Room for n instruction bytes (at most the 5 scratch bytes): scratch bytes while suppressed
// (the offset stays), in the counting passes, or beyond the measured size.
uint8_t *bytecode_cur(emit_t *emit, size_t n) {
    if (emit->suppress) {
        return emit->dummy_data;
    }
    uint8_t *c = emit->dummy_data;
    if (emit->pass == KX_PASS_EMIT && emit->bytecode_offset + n <= emit->bytecode_size) {
        c = emit->code_base + emit->code_info_size + emit->bytecode_offset;
    }
    emit->bytecode_offset += n;
    return c;
}

void adjust_stack(emit_t *emit, int delta) {
    if (emit->pass == KX_PASS_SCOPE) {
        return;
    }
    emit->stack_size += delta;
    KX_EMIT_ASSERT(emit->stack_size >= 0);
    if (kx_uint_t(emit->stack_size) > MAX_STATE_SLOTS) {
        emit->overflow = true; // the frame's slot count is a 16-bit number
    } else if (emit->stack_size > emit->scope->stack_size) {
        emit->scope->stack_size = static_cast<uint16_t>(emit->stack_size);
    }
}

// The operand does not fit its encoding: the scope cannot be compiled.
void operand_overflow(emit_t *emit) {
    emit->overflow = true;
}

void write_byte(emit_t *emit, int stack_adj, uint8_t b) {
    adjust_stack(emit, stack_adj);
    if (emit->pass == KX_PASS_SCOPE) {
        return;
    }
    *bytecode_cur(emit, 1) = b;
}

void write_byte_uint(emit_t *emit, int stack_adj, uint8_t b, kx_uint_t value) {
    adjust_stack(emit, stack_adj);
    if (emit->pass == KX_PASS_SCOPE) {
        return;
    }
    *bytecode_cur(emit, 1) = b;
    uint8_t buf[KX_BC_VARINT_MAX_BYTES];
    size_t n = kx_bc_encode_uint(buf, value);
    std::memcpy(bytecode_cur(emit, n), buf, n);
}

void write_byte_int(emit_t *emit, int stack_adj, uint8_t b, kx_int_t value) {
    adjust_stack(emit, stack_adj);
    if (emit->pass == KX_PASS_SCOPE) {
        return;
    }
    *bytecode_cur(emit, 1) = b;
    uint8_t buf[KX_BC_VARINT_MAX_BYTES];
    size_t n = kx_bc_encode_int(buf, value);
    std::memcpy(bytecode_cur(emit, n), buf, n);
}

// Qstr and constant operands are registered only from the stack-size pass on, so indices are
// given in the order the code uses them and every later pass sees the same operand sizes.
void write_byte_qstr(emit_t *emit, int stack_adj, uint8_t b, qstr qst) {
    kx_uint_t index = 0;
    if (emit->pass != KX_PASS_SCOPE) {
        index = kx_emit_common_use_qstr(emit->emit_common, qst);
    }
    write_byte_uint(emit, stack_adj, b, index);
}

void write_byte_obj(emit_t *emit, int stack_adj, uint8_t b, kx_obj_t obj) {
    kx_uint_t index = 0;
    if (emit->pass != KX_PASS_SCOPE) {
        index = kx_emit_common_use_const_obj(emit->emit_common, obj);
    }
    write_byte_uint(emit, stack_adj, b, index);
}

// Writes an opcode with the next child index; the code-size and emit passes record the child.
void write_byte_child(emit_t *emit, int stack_adj, uint8_t b, scope_t *child) {
    kx_uint_t index = 0;
    if (emit->pass != KX_PASS_SCOPE) {
        kx_emit_common_t *common = emit->emit_common;
        if (common->ct_cur_child == UINT16_MAX) {
            operand_overflow(emit);
        } else {
            index = common->ct_cur_child++;
        }
        if (emit->pass >= KX_PASS_CODE_SIZE && index < emit->children_alloc) {
            common->children[index] = child->raw_code;
        }
    }
    write_byte_uint(emit, stack_adj, b, index);
}

bool jump_fits(int64_t offset, bool is_signed, bool is_long) {
    return offset >= INT32_MIN && offset <= INT32_MAX &&
           kx_bc_jump_offset_fits(static_cast<kx_int_t>(offset), is_signed, is_long);
}

// Writes a jump to label. The stack-size pass counts every jump as its long form. Later passes
// choose the short form when it reaches: a backward label (already assigned in this pass: its
// offset is not after this jump) by its exact distance; a forward label by its distance in the
// stack-size pass, measured from the end of this jump's long form there. That bound holds
// because the code can only have shrunk since, by at least the byte this jump saves.
void write_byte_label(emit_t *emit, int stack_adj, uint8_t b, kx_uint_t label) {
    adjust_stack(emit, stack_adj);
    if (emit->pass == KX_PASS_SCOPE || emit->suppress) {
        return;
    }
    KX_EMIT_ASSERT(label < emit->max_num_labels);
    bool is_signed = kx_bc_is_signed_jump(b);
    bool is_long = true;
    int64_t offset = 0;
    if (emit->pass >= KX_PASS_CODE_SIZE) {
        int64_t start = static_cast<int64_t>(emit->bytecode_offset);
        size_t dest = emit->label_offsets[label];
        if (dest != LABEL_UNASSIGNED && dest <= emit->bytecode_offset) {
            is_long = !jump_fits(static_cast<int64_t>(dest) - (start + 2), is_signed, false);
        } else {
            size_t sizing_dest = emit->label_offsets_sizing[label];
            is_long = sizing_dest == LABEL_UNASSIGNED ||
                      !jump_fits(static_cast<int64_t>(sizing_dest) - (start + 3), is_signed, false);
        }
        offset =
            dest == LABEL_UNASSIGNED ? INT64_MAX : static_cast<int64_t>(dest) - (start + (is_long ? 3 : 2));
        if (emit->pass == KX_PASS_EMIT && !jump_fits(offset, is_signed, is_long)) {
            operand_overflow(emit);
            offset = 0;
        }
    }
    uint8_t buf[3];
    buf[0] = b;
    size_t n = 1 + kx_bc_encode_jump_offset(buf + 1, static_cast<kx_int_t>(offset), is_signed, is_long);
    std::memcpy(bytecode_cur(emit, n), buf, n);
}

// ---- the prelude and the cell list ------------------------------------------------------

qstr arg_name(const scope_t *scope, kx_uint_t slot) {
    for (size_t i = 0; i < scope->id_info_len; ++i) {
        const id_info_t *id = &scope->id_info[i];
        if ((id->flags & ID_FLAG_IS_PARAM) && id->local_num == slot) {
            return id->qst;
        }
    }
    return KX_QSTRX_star; // a closed-over cell passed in front of the parameters
}

void write_prelude(emit_t *emit) {
    const scope_t *scope = emit->scope;
    kx_bc_prelude_sig_t sig;
    sig.n_state = kx_uint_t(scope->num_locals) + scope->stack_size;
    sig.n_exc_stack = scope->exc_stack_size;
    sig.scope_flags = scope->scope_flags;
    sig.n_pos_args = scope->num_pos_args;
    sig.n_kwonly_args = scope->num_kwonly_args;
    sig.n_def_pos_args = scope->num_def_pos_args;
    uint8_t buf[KX_BC_PRELUDE_SIG_MAX_BYTES];
    write_code_info_bytes(emit, buf, kx_bc_encode_prelude_sig(buf, sig));
    if (emit->pass >= KX_PASS_CODE_SIZE) {
        write_code_info_bytes(emit, buf, kx_bc_encode_prelude_size(buf, emit->n_info, emit->n_cell));
    }
    emit->code_info_name_offset = emit->code_info_offset;
    write_code_info_qstr(emit, scope->simple_name);
    for (kx_uint_t slot = 0; slot < kx_uint_t(scope->num_pos_args) + scope->num_kwonly_args; ++slot) {
        write_code_info_qstr(emit, arg_name(scope, slot));
    }
}

// Ends the names and line table and appends one byte per cell: the local's slot.
void write_cells(emit_t *emit) {
    const scope_t *scope = emit->scope;
    emit->n_info = emit->code_info_offset - emit->code_info_name_offset;
    size_t n_cell = 0;
    for (size_t i = 0; i < scope->id_info_len; ++i) {
        const id_info_t *id = &scope->id_info[i];
        if (id->kind == ID_INFO_KIND_CELL) {
            KX_EMIT_ASSERT(id->local_num <= MAX_BYTE_OPERAND);
            *code_info_cur(emit, 1) = static_cast<uint8_t>(id->local_num);
            ++n_cell;
        }
    }
    emit->n_cell = n_cell;
}

// ---- end of a pass ----------------------------------------------------------------------

void allocate_code(emit_t *emit) {
    emit->code_info_size = emit->code_info_offset;
    emit->bytecode_size = emit->bytecode_offset;
    emit->code_alloc = emit->code_info_size + emit->bytecode_size;
    // The function data holds no pointers: the collector never scans it.
    emit->code_base = static_cast<uint8_t *>(m_malloc_without_collect(emit->code_alloc));
}

// The emit pass measured other sizes than the buffer's layout: take them for the next run.
bool resize_code(emit_t *emit) {
    if (emit->code_info_offset == emit->code_info_size && emit->bytecode_offset == emit->bytecode_size) {
        return false;
    }
    size_t total = emit->code_info_offset + emit->bytecode_offset;
    if (total > emit->code_alloc) {
        emit->code_base = static_cast<uint8_t *>(m_realloc(emit->code_base, total));
        emit->code_alloc = total;
    }
    emit->code_info_size = emit->code_info_offset;
    emit->bytecode_size = emit->bytecode_offset;
    return true;
}

void finish_scope(emit_t *emit) {
    scope_t *scope = emit->scope;
    if (emit->overflow || kx_uint_t(scope->num_locals) + scope->stack_size > MAX_STATE_SLOTS) {
        kx_raise_msg(&kx_type_RuntimeError, KX_ERROR_TEXT("bytecode overflow"));
    }
    kx_emit_common_t *common = emit->emit_common;
    kx_emit_glue_assign_bytecode(scope->raw_code, emit->code_base, emit->code_info_size + emit->bytecode_size,
                                 common->children, common->ct_cur_child, scope->scope_flags);
}

// ---- small helpers of the operations ----------------------------------------------------

void suppress_unreachable(emit_t *emit) {
    if (emit->pass != KX_PASS_SCOPE) {
        emit->suppress = true;
    }
}

// CALL_FUNCTION / CALL_METHOD and their _VAR_KW forms.
void write_call(emit_t *emit, int stack_adj, uint8_t opcode, kx_uint_t n_positional, kx_uint_t n_keyword,
                kx_uint_t star_flags) {
    if (n_positional > MAX_BYTE_OPERAND || n_keyword > MAX_BYTE_OPERAND) {
        operand_overflow(emit); // the operand packs both counts into one byte each
    }
    if (star_flags != 0) {
        stack_adj -= 1; // the star bitmap on top
        opcode += 1;    // the _VAR_KW form follows each plain form
    }
    write_byte_uint(emit, stack_adj, opcode, n_positional | n_keyword << 8);
}

} // namespace

// ---- life and passes --------------------------------------------------------------------

emit_t *kx_emit_bc_new(kx_emit_common_t *emit_common) {
    auto *emit = static_cast<emit_t *>(m_malloc(sizeof(emit_t)));
    emit->emit_common = emit_common;
    emit->last_source_line = 1;
    return emit;
}

void kx_emit_bc_set_max_num_labels(emit_t *emit, size_t max_num_labels) {
    if (max_num_labels <= emit->max_num_labels && emit->label_offsets != nullptr) {
        return;
    }
    m_free(emit->label_offsets);
    m_free(emit->label_offsets_sizing);
    emit->label_offsets = nullptr;
    emit->label_offsets_sizing = nullptr;
    emit->max_num_labels = 0;
    size_t bytes = (max_num_labels == 0 ? 1 : max_num_labels) * sizeof(size_t);
    emit->label_offsets = static_cast<size_t *>(m_malloc_without_collect(bytes));
    emit->label_offsets_sizing = static_cast<size_t *>(m_malloc_without_collect(bytes));
    emit->max_num_labels = max_num_labels;
}

void kx_emit_bc_free(emit_t *emit) {
    m_free(emit->label_offsets);
    m_free(emit->label_offsets_sizing);
    m_free(emit);
}

void kx_emit_bc_start_pass(emit_t *emit, pass_kind_t pass, scope_t *scope) {
    kx_emit_common_t *common = emit->emit_common;
    emit->pass = pass;
    emit->scope = scope;
    common->pass = pass;
    if (pass == KX_PASS_SCOPE) {
        return;
    }
    emit->stack_size = 0;
    emit->suppress = false;
    emit->overflow = false;
    emit->last_source_line_offset = 0;
    emit->last_source_line = 1;
    emit->code_info_offset = 0;
    emit->bytecode_offset = 0;

    if (pass == KX_PASS_STACK_SIZE) {
        scope->stack_size = 0;
        for (size_t i = 0; i < emit->max_num_labels; ++i) {
            emit->label_offsets[i] = LABEL_UNASSIGNED;
        }
    } else if (pass == KX_PASS_CODE_SIZE) {
        std::memcpy(emit->label_offsets_sizing, emit->label_offsets, emit->max_num_labels * sizeof(size_t));
        // The stack-size pass counted the children.
        emit->children_alloc = common->ct_cur_child;
        common->children = nullptr;
        if (emit->children_alloc != 0) {
            common->children =
                static_cast<kx_raw_code_t **>(m_malloc(emit->children_alloc * sizeof(kx_raw_code_t *)));
        }
    }
    common->ct_cur_child = 0;
    write_prelude(emit);
}

bool kx_emit_bc_end_pass(emit_t *emit) {
    if (emit->pass == KX_PASS_SCOPE) {
        return true;
    }
    write_cells(emit);
    if (emit->pass == KX_PASS_STACK_SIZE) {
        emit->code_info_size = emit->code_info_offset;
        emit->bytecode_size = emit->bytecode_offset;
        return true;
    }
    if (emit->pass == KX_PASS_CODE_SIZE) {
        allocate_code(emit);
        return true;
    }
    if (resize_code(emit)) {
        return false;
    }
    finish_scope(emit);
    return true;
}

void kx_emit_bc_adjust_stack_size(emit_t *emit, int delta) {
    adjust_stack(emit, delta);
}

// Appends line-table entries for the bytes and lines since the last recorded line. Lines only
// move forward: a lower line (the test of a loop at its end) keeps the previous entry.
void kx_emit_bc_set_source_line(emit_t *emit, kx_uint_t line) {
    if (emit->pass == KX_PASS_SCOPE || KX_STATE_VM(kx_optimise_value) >= 3 ||
        line <= emit->last_source_line) {
        return;
    }
    kx_uint_t bytes = emit->bytecode_offset - emit->last_source_line_offset;
    kx_uint_t lines = line - emit->last_source_line;
    while (bytes != 0 || lines != 0) {
        uint8_t buf[KX_BC_LINE_ENTRY_MAX_BYTES];
        write_code_info_bytes(emit, buf, kx_bc_encode_line_entry(buf, &bytes, &lines));
    }
    emit->last_source_line_offset = emit->bytecode_offset;
    emit->last_source_line = line;
}

void kx_emit_bc_label_assign(emit_t *emit, kx_uint_t label) {
    if (emit->pass == KX_PASS_SCOPE) {
        return;
    }
    emit->suppress = false;
    KX_EMIT_ASSERT(label < emit->max_num_labels);
    if (emit->pass > KX_PASS_STACK_SIZE) {
        // Code only shrinks after the stack-size pass and is stable after the code-size pass.
        KX_EMIT_ASSERT(emit->bytecode_offset <= emit->label_offsets[label]);
    }
    emit->label_offsets[label] = emit->bytecode_offset;
}

// ---- constants --------------------------------------------------------------------------

void kx_emit_bc_load_const_tok(emit_t *emit, kx_token_kind_t tok) {
    switch (tok) {
    case KX_TOKEN_KW_FALSE:
    case KX_TOKEN_KW_NONE:
    case KX_TOKEN_KW_TRUE:
        write_byte(emit, 1, static_cast<uint8_t>(tok + (KX_BC_LOAD_CONST_FALSE - KX_TOKEN_KW_FALSE)));
        break;
    default:
        KX_EMIT_ASSERT(tok == KX_TOKEN_ELLIPSIS);
        write_byte_obj(emit, 1, KX_BC_LOAD_CONST_OBJ, KX_OBJ_ELLIPSIS);
        break;
    }
}

void kx_emit_bc_load_const_small_int(emit_t *emit, kx_int_t value) {
    if (value >= KX_BC_LOAD_CONST_SMALL_INT_MULTI_MIN && value <= KX_BC_LOAD_CONST_SMALL_INT_MULTI_MAX) {
        write_byte(emit, 1,
                   static_cast<uint8_t>(KX_BC_LOAD_CONST_SMALL_INT_MULTI +
                                        KX_BC_LOAD_CONST_SMALL_INT_MULTI_EXCESS + value));
    } else {
        write_byte_int(emit, 1, KX_BC_LOAD_CONST_SMALL_INT, value);
    }
}

void kx_emit_bc_load_const_str(emit_t *emit, qstr qst) {
    write_byte_qstr(emit, 1, KX_BC_LOAD_CONST_STRING, qst);
}

void kx_emit_bc_load_const_obj(emit_t *emit, kx_obj_t obj) {
    write_byte_obj(emit, 1, KX_BC_LOAD_CONST_OBJ, obj);
}

void kx_emit_bc_load_null(emit_t *emit) {
    write_byte(emit, 1, KX_BC_LOAD_NULL);
}

void kx_emit_bc_load_build_class(emit_t *emit) {
    write_byte(emit, 1, KX_BC_LOAD_BUILD_CLASS);
}

// ---- names ------------------------------------------------------------------------------

void kx_emit_bc_load_local(emit_t *emit, qstr qst, kx_uint_t local_num, int kind) {
    if (kind == KX_EMIT_IDOP_LOCAL_DEREF) {
        write_byte_uint(emit, 1, KX_BC_LOAD_DEREF, local_num);
    } else if (local_num < KX_BC_FAST_MULTI_SLOTS) {
        write_byte(emit, 1, static_cast<uint8_t>(KX_BC_LOAD_FAST_MULTI + local_num));
    } else {
        write_byte_uint(emit, 1, KX_BC_LOAD_FAST_N, local_num);
    }
}

void kx_emit_bc_store_local(emit_t *emit, qstr qst, kx_uint_t local_num, int kind) {
    if (kind == KX_EMIT_IDOP_LOCAL_DEREF) {
        write_byte_uint(emit, -1, KX_BC_STORE_DEREF, local_num);
    } else if (local_num < KX_BC_FAST_MULTI_SLOTS) {
        write_byte(emit, -1, static_cast<uint8_t>(KX_BC_STORE_FAST_MULTI + local_num));
    } else {
        write_byte_uint(emit, -1, KX_BC_STORE_FAST_N, local_num);
    }
}

void kx_emit_bc_delete_local(emit_t *emit, qstr qst, kx_uint_t local_num, int kind) {
    write_byte_uint(emit, 0, kind == KX_EMIT_IDOP_LOCAL_DEREF ? KX_BC_DELETE_DEREF : KX_BC_DELETE_FAST,
                    local_num);
}

void kx_emit_bc_load_global(emit_t *emit, qstr qst, int kind) {
    write_byte_qstr(emit, 1, kind == KX_EMIT_IDOP_GLOBAL_GLOBAL ? KX_BC_LOAD_GLOBAL : KX_BC_LOAD_NAME, qst);
}

void kx_emit_bc_store_global(emit_t *emit, qstr qst, int kind) {
    write_byte_qstr(emit, -1, kind == KX_EMIT_IDOP_GLOBAL_GLOBAL ? KX_BC_STORE_GLOBAL : KX_BC_STORE_NAME,
                    qst);
}

void kx_emit_bc_delete_global(emit_t *emit, qstr qst, int kind) {
    write_byte_qstr(emit, 0, kind == KX_EMIT_IDOP_GLOBAL_GLOBAL ? KX_BC_DELETE_GLOBAL : KX_BC_DELETE_NAME,
                    qst);
}

// Deleting stores a null value: LOAD_NULL goes under the object (and the index).
void kx_emit_bc_attr(emit_t *emit, qstr qst, int kind) {
    if (kind == KX_EMIT_ATTR_LOAD) {
        write_byte_qstr(emit, 0, KX_BC_LOAD_ATTR, qst);
        return;
    }
    if (kind == KX_EMIT_ATTR_DELETE) {
        kx_emit_bc_load_null(emit);
        kx_emit_bc_rot_two(emit);
    }
    write_byte_qstr(emit, -2, KX_BC_STORE_ATTR, qst);
}

void kx_emit_bc_subscr(emit_t *emit, int kind) {
    if (kind == KX_EMIT_SUBSCR_LOAD) {
        write_byte(emit, -1, KX_BC_LOAD_SUBSCR);
        return;
    }
    if (kind == KX_EMIT_SUBSCR_DELETE) {
        kx_emit_bc_load_null(emit);
        kx_emit_bc_rot_three(emit);
    }
    write_byte(emit, -3, KX_BC_STORE_SUBSCR);
}

void kx_emit_bc_load_method(emit_t *emit, qstr qst, bool is_super) {
    write_byte_qstr(emit, is_super ? -1 : 1, is_super ? KX_BC_LOAD_SUPER_METHOD : KX_BC_LOAD_METHOD, qst);
}

void kx_emit_bc_import(emit_t *emit, qstr qst, int kind) {
    switch (kind) {
    case KX_EMIT_IMPORT_NAME:
        write_byte_qstr(emit, -1, KX_BC_IMPORT_NAME, qst);
        break;
    case KX_EMIT_IMPORT_FROM:
        write_byte_qstr(emit, 1, KX_BC_IMPORT_FROM, qst);
        break;
    default:
        write_byte(emit, -1, KX_BC_IMPORT_STAR);
        break;
    }
}

// ---- stack shuffles ---------------------------------------------------------------------

void kx_emit_bc_dup_top(emit_t *emit) {
    write_byte(emit, 1, KX_BC_DUP_TOP);
}

void kx_emit_bc_dup_top_two(emit_t *emit) {
    write_byte(emit, 2, KX_BC_DUP_TOP_TWO);
}

void kx_emit_bc_pop_top(emit_t *emit) {
    write_byte(emit, -1, KX_BC_POP_TOP);
}

void kx_emit_bc_rot_two(emit_t *emit) {
    write_byte(emit, 0, KX_BC_ROT_TWO);
}

void kx_emit_bc_rot_three(emit_t *emit) {
    write_byte(emit, 0, KX_BC_ROT_THREE);
}

// ---- control flow -----------------------------------------------------------------------

void kx_emit_bc_jump(emit_t *emit, kx_uint_t label) {
    write_byte_label(emit, 0, KX_BC_JUMP, label);
    suppress_unreachable(emit);
}

void kx_emit_bc_pop_jump_if(emit_t *emit, bool cond, kx_uint_t label) {
    write_byte_label(emit, -1, cond ? KX_BC_POP_JUMP_IF_TRUE : KX_BC_POP_JUMP_IF_FALSE, label);
}

void kx_emit_bc_jump_if_or_pop(emit_t *emit, bool cond, kx_uint_t label) {
    write_byte_label(emit, -1, cond ? KX_BC_JUMP_IF_TRUE_OR_POP : KX_BC_JUMP_IF_FALSE_OR_POP, label);
}

void kx_emit_bc_unwind_jump(emit_t *emit, kx_uint_t label, kx_uint_t except_depth) {
    bool from_for = (label & KX_EMIT_BREAK_FROM_FOR) != 0;
    label &= ~KX_EMIT_BREAK_FROM_FOR;
    if (except_depth == 0) {
        // The iterator's slots are dropped without touching the stack count: the code after
        // the jump is unreachable, and the loop's own exit accounts for them.
        if (from_for && emit->pass != KX_PASS_SCOPE) {
            for (int i = 0; i < 4; ++i) {
                *bytecode_cur(emit, 1) = KX_BC_POP_TOP;
            }
        }
        kx_emit_bc_jump(emit, label);
        return;
    }
    if (except_depth > MAX_UNWIND_DEPTH) {
        operand_overflow(emit);
    }
    write_byte_label(emit, 0, KX_BC_UNWIND_JUMP, label);
    if (emit->pass != KX_PASS_SCOPE) {
        *bytecode_cur(emit, 1) = static_cast<uint8_t>((except_depth & MAX_UNWIND_DEPTH) |
                                                      (from_for ? KX_BC_UNWIND_JUMP_POP_FOR_ITER : 0));
    }
    suppress_unreachable(emit);
}

void kx_emit_bc_setup_block(emit_t *emit, kx_uint_t label, int kind) {
    switch (kind) {
    case KX_EMIT_SETUP_BLOCK_WITH:
        // The context manager becomes __exit__, its self and the result of __enter__.
        write_byte_label(emit, 2, KX_BC_SETUP_WITH, label);
        break;
    case KX_EMIT_SETUP_BLOCK_EXCEPT:
        write_byte_label(emit, 0, KX_BC_SETUP_EXCEPT, label);
        break;
    default:
        write_byte_label(emit, 0, KX_BC_SETUP_FINALLY, label);
        break;
    }
}

// WITH_CLEANUP calls __exit__ with up to three arguments above __exit__ and its self (two
// slots more than the three it starts from) and leaves one value in place of the three.
void kx_emit_bc_with_cleanup(emit_t *emit, kx_uint_t label) {
    write_byte(emit, 1, KX_BC_LOAD_CONST_NONE);
    kx_emit_bc_label_assign(emit, label);
    adjust_stack(emit, 2);
    write_byte(emit, -4, KX_BC_WITH_CLEANUP);
}

void kx_emit_bc_end_finally(emit_t *emit) {
    write_byte(emit, -1, KX_BC_END_FINALLY);
}

void kx_emit_bc_pop_except_jump(emit_t *emit, kx_uint_t label) {
    write_byte_label(emit, 0, KX_BC_POP_EXCEPT_JUMP, label);
    suppress_unreachable(emit);
}

// The stack form takes four slots for the iterator, so that common iterators need no heap.
void kx_emit_bc_get_iter(emit_t *emit, bool use_stack) {
    if (use_stack) {
        write_byte(emit, 3, KX_BC_GET_ITER_STACK);
    } else {
        write_byte(emit, 0, KX_BC_GET_ITER);
    }
}

void kx_emit_bc_for_iter(emit_t *emit, kx_uint_t label) {
    write_byte_label(emit, 1, KX_BC_FOR_ITER, label);
}

void kx_emit_bc_for_iter_end(emit_t *emit) {
    adjust_stack(emit, -4);
}

// A handler starts with the exception pushed, and room for the three slots an unwinding jump
// through a finally block can leave.
void kx_emit_bc_start_except_handler(emit_t *emit) {
    adjust_stack(emit, 4);
}

void kx_emit_bc_end_except_handler(emit_t *emit) {
    adjust_stack(emit, -3);
}

// ---- operators --------------------------------------------------------------------------

void kx_emit_bc_unary_op(emit_t *emit, kx_unary_op_t op) {
    KX_EMIT_ASSERT(op < KX_BC_UNARY_OP_MULTI_NUM);
    write_byte(emit, 0, static_cast<uint8_t>(KX_BC_UNARY_OP_MULTI + op));
}

void kx_emit_bc_binary_op(emit_t *emit, kx_binary_op_t op) {
    bool invert = false;
    if (op == KX_BINARY_OP_NOT_IN) {
        op = KX_BINARY_OP_IN;
        invert = true;
    } else if (op == KX_BINARY_OP_IS_NOT) {
        op = KX_BINARY_OP_IS;
        invert = true;
    }
    KX_EMIT_ASSERT(op < KX_BC_BINARY_OP_MULTI_NUM);
    write_byte(emit, -1, static_cast<uint8_t>(KX_BC_BINARY_OP_MULTI + op));
    if (invert) {
        kx_emit_bc_unary_op(emit, KX_UNARY_OP_NOT);
    }
}

// ---- collections ------------------------------------------------------------------------

void kx_emit_bc_build(emit_t *emit, kx_uint_t n, int kind) {
    static constexpr uint8_t opcodes[] = {KX_BC_BUILD_TUPLE, KX_BC_BUILD_LIST, KX_BC_BUILD_MAP,
                                          KX_BC_BUILD_SET, KX_BC_BUILD_SLICE};
    KX_EMIT_ASSERT(kind >= KX_EMIT_BUILD_TUPLE && kind <= KX_EMIT_BUILD_SLICE);
    int stack_adj = kind == KX_EMIT_BUILD_MAP ? 1 : 1 - static_cast<int>(n);
    write_byte_uint(emit, stack_adj, opcodes[kind], n);
}

void kx_emit_bc_store_map(emit_t *emit) {
    write_byte(emit, -2, KX_BC_STORE_MAP);
}

void kx_emit_bc_store_comp(emit_t *emit, scope_kind_t kind, kx_uint_t collection_stack_index) {
    KX_EMIT_ASSERT(kind >= SCOPE_LIST_COMP && kind <= SCOPE_SET_COMP);
    kx_uint_t comp_kind = kind - SCOPE_LIST_COMP; // 0 list, 1 dict, 2 set
    int stack_adj = -1;
    if (kind == SCOPE_DICT_COMP) {
        collection_stack_index += 1;
        stack_adj = -2;
    }
    write_byte_uint(emit, stack_adj, KX_BC_STORE_COMP, collection_stack_index << 2 | comp_kind);
}

void kx_emit_bc_unpack_sequence(emit_t *emit, kx_uint_t n) {
    write_byte_uint(emit, static_cast<int>(n) - 1, KX_BC_UNPACK_SEQUENCE, n);
}

void kx_emit_bc_unpack_ex(emit_t *emit, kx_uint_t n_left, kx_uint_t n_right) {
    if (n_left > MAX_BYTE_OPERAND) {
        operand_overflow(emit); // the operand is n_left + 256 * n_right
    }
    write_byte_uint(emit, static_cast<int>(n_left + n_right), KX_BC_UNPACK_EX, n_left | n_right << 8);
}

// ---- functions and calls ----------------------------------------------------------------

void kx_emit_bc_make_function(emit_t *emit, scope_t *scope, kx_uint_t n_pos_defaults,
                              kx_uint_t n_kw_defaults) {
    if (n_pos_defaults == 0 && n_kw_defaults == 0) {
        write_byte_child(emit, 1, KX_BC_MAKE_FUNCTION, scope);
    } else {
        write_byte_child(emit, -1, KX_BC_MAKE_FUNCTION_DEFARGS, scope);
    }
}

void kx_emit_bc_make_closure(emit_t *emit, scope_t *scope, kx_uint_t n_closed_over, kx_uint_t n_pos_defaults,
                             kx_uint_t n_kw_defaults) {
    if (n_closed_over > MAX_BYTE_OPERAND) {
        operand_overflow(emit);
    }
    int cells = static_cast<int>(n_closed_over);
    if (n_pos_defaults == 0 && n_kw_defaults == 0) {
        write_byte_child(emit, 1 - cells, KX_BC_MAKE_CLOSURE, scope);
    } else {
        write_byte_child(emit, -1 - cells, KX_BC_MAKE_CLOSURE_DEFARGS, scope);
    }
    if (emit->pass != KX_PASS_SCOPE) {
        *bytecode_cur(emit, 1) = static_cast<uint8_t>(n_closed_over);
    }
}

void kx_emit_bc_call_function(emit_t *emit, kx_uint_t n_positional, kx_uint_t n_keyword,
                              kx_uint_t star_flags) {
    int stack_adj = -static_cast<int>(n_positional + 2 * n_keyword);
    write_call(emit, stack_adj, KX_BC_CALL_FUNCTION, n_positional, n_keyword, star_flags);
}

void kx_emit_bc_call_method(emit_t *emit, kx_uint_t n_positional, kx_uint_t n_keyword, kx_uint_t star_flags) {
    int stack_adj = -static_cast<int>(1 + n_positional + 2 * n_keyword);
    write_call(emit, stack_adj, KX_BC_CALL_METHOD, n_positional, n_keyword, star_flags);
}

void kx_emit_bc_return_value(emit_t *emit) {
    write_byte(emit, -1, KX_BC_RETURN_VALUE);
    suppress_unreachable(emit);
}

void kx_emit_bc_raise_varargs(emit_t *emit, kx_uint_t n_args) {
    KX_EMIT_ASSERT(n_args <= 2);
    write_byte(emit, -static_cast<int>(n_args), static_cast<uint8_t>(KX_BC_RAISE_LAST + n_args));
    suppress_unreachable(emit);
}

void kx_emit_bc_yield(emit_t *emit, int kind) {
    emit->scope->scope_flags |= KX_SCOPE_IS_GENERATOR;
    if (kind == KX_EMIT_YIELD_FROM) {
        write_byte(emit, -1, KX_BC_YIELD_FROM);
    } else {
        write_byte(emit, 0, KX_BC_YIELD_VALUE);
    }
}
