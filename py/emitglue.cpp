// Raw code records and module constant tables: creation and filling (layouts in py/emitglue.h).
#include "py/emitglue.h"

#include <cstdint>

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

void kx_module_constants_alloc(kx_module_constants_t *constants, size_t n_qstr, size_t n_obj) {
    constexpr size_t word = sizeof(kx_obj_t);
    if (n_qstr > SIZE_MAX / 2 / sizeof(uint16_t) || n_obj > SIZE_MAX / 2 / word) {
        m_malloc_fail(SIZE_MAX);
    }
    const size_t qstr_bytes = (n_qstr * sizeof(uint16_t) + word - 1) & ~(word - 1);
    auto *block = static_cast<uint8_t *>(m_malloc(qstr_bytes + n_obj * word));
    constants->qstr_table = reinterpret_cast<uint16_t *>(block);
    // Without objects the table would start at the end of the block: an address the collector
    // takes for the start of whatever is allocated next, kept alive for as long as the module.
    constants->obj_table = n_obj != 0 ? reinterpret_cast<kx_obj_t *>(block + qstr_bytes) : nullptr;
    constants->n_qstr = n_qstr;
    constants->n_obj = n_obj;
}
