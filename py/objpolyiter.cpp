// The polymorphic iterator type: its objects are their own iterators and carry their own next
// function (see py/obj.h), which the type's iteration slot calls.
#include "py/obj.h"

#include "py/qstr.h"

namespace {

kx_obj_t polymorph_iternext(kx_obj_t self) {
    return KX_OBJ_TO_PTR<kx_obj_polymorph_iter_t>(self)->iternext(self);
}

} // namespace

KX_DEFINE_CONST_OBJ_TYPE(kx_type_polymorph_iter, KX_QSTR_iterator, KX_TYPE_FLAG_ITER_IS_ITERNEXT, iternext,
                         polymorph_iternext);
