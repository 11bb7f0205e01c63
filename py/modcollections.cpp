// The `collections` module: the deque, the named-tuple factory, by name the ordered dictionary,
// and the dictionary kinds Counter and defaultdict.
#include "py/objdeque.h"
#include "py/objdict.h"
#include "py/objmodule.h"
#include "py/objnamedtuple.h"

namespace {

const kx_rom_map_elem_t collections_module_globals_table[] = {
    {KX_ROM_QSTR(KX_QSTR___name__), KX_ROM_QSTR(KX_QSTR_collections)},
    {KX_ROM_QSTR(KX_QSTR_deque), KX_ROM_PTR(&kx_type_deque)},
    {KX_ROM_QSTR(KX_QSTR_namedtuple), KX_ROM_PTR(&kx_namedtuple_obj)},
    {KX_ROM_QSTR(KX_QSTR_OrderedDict), KX_ROM_PTR(&kx_type_ordereddict)},
    {KX_ROM_QSTR(KX_QSTR_Counter), KX_ROM_PTR(&kx_type_counter)},
    {KX_ROM_QSTR(KX_QSTR_defaultdict), KX_ROM_PTR(&kx_type_defaultdict)},
};
KX_DEFINE_CONST_DICT(collections_module_globals, collections_module_globals_table);

} // namespace

KX_DEFINE_CONST_MODULE(kx_module_collections, collections_module_globals);
