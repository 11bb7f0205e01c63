// What vector shapes share: the change notice a shape sends its vector shape, and the interface
// through which the vector shape asks a shape about its area and pixels.
#pragma once

#include <cstdint>

#include "py/obj.h"
#include "shared-module/displayio/area.h"

// One listener: the object to notify and the function to call (obj null: nobody listens).
struct vectorio_event_t {
    kx_obj_t obj;
    void (*event)(kx_obj_t obj);
};

struct vectorio_ishape_t {
    kx_obj_t shape;
    // The shape's bounding area in its own coordinates.
    void (*get_area)(kx_obj_t shape, displayio_area_t *out_area);
    // 0 outside the shape, else its colour index + 1.
    uint32_t (*get_pixel)(kx_obj_t shape, int16_t x, int16_t y);
};

inline void vectorio_notify(const vectorio_event_t &on_dirty) {
    if (on_dirty.obj != KX_OBJ_NULL && on_dirty.event != nullptr) {
        on_dirty.event(on_dirty.obj);
    }
}
