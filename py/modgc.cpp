// The `gc` module: collecting on demand, switching automatic collection, and heap figures.
#include "py/gc.h"
#include "py/objfun.h"
#include "py/objint.h"
#include "py/objmodule.h"
#include "py/state.h"

namespace {

// Returns None on completion, so a script gets no count of what was freed; comparing mem_free()
// before and after shows the effect.
kx_obj_t gc_module_collect() {
    gc_collect();
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_0(gc_collect_obj, gc_module_collect);

// Clears the flag that enable() sets and isenabled() reads. collect() does not test it here before
// calling gc_collect, so a script can switch automatic collection off and still ask for one.
kx_obj_t gc_module_disable() {
    KX_STATE_MEM(gc_auto_collect_enabled) = 0;
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_0(gc_disable_obj, gc_module_disable);

kx_obj_t gc_module_enable() {
    KX_STATE_MEM(gc_auto_collect_enabled) = 1;
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_0(gc_enable_obj, gc_module_enable);

kx_obj_t gc_module_isenabled() {
    return kx_obj_new_bool(KX_STATE_MEM(gc_auto_collect_enabled) != 0);
}
KX_DEFINE_CONST_FUN_OBJ_0(gc_isenabled_obj, gc_module_isenabled);

// Free bytes count what the heap could still add from the supervisor heap.
kx_obj_t gc_module_mem_free() {
    return kx_obj_new_int_from_uint(gc_mem_free());
}
KX_DEFINE_CONST_FUN_OBJ_0(gc_mem_free_obj, gc_module_mem_free);

// The sum of this and mem_free() can exceed the heap's present size, since the free figure
// includes room not yet added.
kx_obj_t gc_module_mem_alloc() {
    gc_info_t info;
    // Fills the uninitialised record, so it must run before info.used is read.
    gc_info(&info);
    return kx_obj_new_int_from_uint(info.used);
}
KX_DEFINE_CONST_FUN_OBJ_0(gc_mem_alloc_obj, gc_module_mem_alloc);

// A function object becomes visible to scripts only through an entry here.
constexpr kx_rom_map_elem_t gc_module_globals_table[] = {
    {KX_ROM_QSTR(KX_QSTR___name__), KX_ROM_QSTR(KX_QSTR_gc)},
    {KX_ROM_QSTR(KX_QSTR_collect), KX_ROM_PTR(&gc_collect_obj)},
    {KX_ROM_QSTR(KX_QSTR_disable), KX_ROM_PTR(&gc_disable_obj)},
    {KX_ROM_QSTR(KX_QSTR_enable), KX_ROM_PTR(&gc_enable_obj)},
    {KX_ROM_QSTR(KX_QSTR_isenabled), KX_ROM_PTR(&gc_isenabled_obj)},
    {KX_ROM_QSTR(KX_QSTR_mem_free), KX_ROM_PTR(&gc_mem_free_obj)},
    {KX_ROM_QSTR(KX_QSTR_mem_alloc), KX_ROM_PTR(&gc_mem_alloc_obj)},
};

} // namespace

KX_DEFINE_CONST_DICT(kx_module_gc_globals, gc_module_globals_table);
KX_DEFINE_CONST_MODULE(kx_module_gc, kx_module_gc_globals);
