// The polymorphic iterator with a finaliser: for iterators that hold a resource (a file, a
// decoder) and must release it when they are collected without having been exhausted.
//
// The plain polymorphic iterator record and type are in py/obj.h. This variant adds a finaliser
// function, called by the type's `__del__` when the collector frees the object; allocate it with
// kx_obj_malloc_with_finaliser_helper so that the collector runs it.
#pragma once

#include "py/obj.h"
#include "py/objfun.h"

struct kx_obj_polymorph_with_finaliser_iter_t {
    kx_obj_base_t base; // kx_type_polymorph_with_finaliser_iter
    kx_iternext_fun_t iternext;
    kx_fun_1_t finaliser; // receives the iterator
};

extern const kx_obj_type_t kx_type_polymorph_with_finaliser_iter;
