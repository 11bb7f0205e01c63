// The polymorphic iterator types: their objects are their own iterators and carry their own next
// function (see py/obj.h), which the type's iteration slot calls. The variant with a finaliser
// also carries a clean-up function that its `__del__` calls.
#include "py/objpolyiter.h"

#include "py/map.h"
#include "py/objdict.h"
#include "py/qstr.h"

namespace {

kx_obj_t polymorph_iternext(kx_obj_t self) {
    return KX_OBJ_TO_PTR<kx_obj_polymorph_iter_t>(self)->iternext(self);
}

kx_obj_t polymorph_with_finaliser_del(kx_obj_t self) {
    auto *it = KX_OBJ_TO_PTR<kx_obj_polymorph_with_finaliser_iter_t>(self);
    return it->finaliser(self);
}
KX_DEFINE_CONST_FUN_OBJ_1(polymorph_with_finaliser_del_obj, polymorph_with_finaliser_del);

const kx_rom_map_elem_t polymorph_with_finaliser_locals_dict_table[] = {
    {KX_ROM_QSTR(KX_QSTR___del__), KX_ROM_PTR(&polymorph_with_finaliser_del_obj)},
};
KX_DEFINE_CONST_DICT(polymorph_with_finaliser_locals_dict, polymorph_with_finaliser_locals_dict_table);

} // namespace

KX_DEFINE_CONST_OBJ_TYPE(kx_type_polymorph_iter, KX_QSTR_iterator, KX_TYPE_FLAG_ITER_IS_ITERNEXT, iternext,
                         polymorph_iternext);

// The iternext field sits where the plain record has it, so the same next function serves both.
static_assert(offsetof(kx_obj_polymorph_with_finaliser_iter_t, iternext) ==
              offsetof(kx_obj_polymorph_iter_t, iternext));

KX_DEFINE_CONST_OBJ_TYPE(kx_type_polymorph_with_finaliser_iter, KX_QSTR_iterator,
                         KX_TYPE_FLAG_ITER_IS_ITERNEXT, iternext, polymorph_iternext, locals_dict,
                         &polymorph_with_finaliser_locals_dict);
