// Raw code records: creation and filling (layout in py/emitglue.h).
#include "py/emitglue.h"

#include "py/bc.h"
#include "py/misc.h"

// Creates raw code records as RESERVED and later fills them in place, so a pointer taken before
// filling stays valid.
kx_raw_code_t *kx_emit_glue_new_raw_code() {
    auto *rc = static_cast<kx_raw_code_t *>(m_malloc(sizeof(kx_raw_code_t)));
    rc->kind = KX_CODE_RESERVED;
    return rc;
}

void kx_emit_glue_assign_bytecode(kx_raw_code_t *rc, const uint8_t *code, size_t len,
                                  kx_raw_code_t *const *children, size_t n_children, uint16_t scope_flags) {
    rc->kind = KX_CODE_BYTECODE;
    // A one-bit field keeps only the lowest bit, so without the comparison a higher flag bit would
    // be lost.
    rc->is_generator = (scope_flags & KX_SCOPE_IS_GENERATOR) != 0;
    rc->is_async = (scope_flags & KX_SCOPE_IS_ASYNC) != 0;
    // Only the pointer is kept, as with children below, so both arrays must outlive rc.
    rc->fun_data = code;
    rc->fun_data_len = len;
    rc->children = children;
    rc->n_children = n_children;
}
