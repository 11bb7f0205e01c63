// gifio.GifWriter: frames of 16-bit colour or 8-bit grey pixels into an animated GIF89a stream.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"
#include "py/stream.h"
#include "shared-bindings/displayio/Colorspace.h"

// `file` is null once the writer is closed; while open, `data` holds `size` bytes, of which the
// first `cur` are encoded but not yet written. `error` is the first stream error code met (0:
// none): once it is set nothing more is written and every operation raises it.
struct gifio_gifwriter_t {
    kx_obj_base_t base;
    kx_obj_t file;
    const kx_stream_p_t *file_proto;
    displayio_colorspace_t colorspace;
    int width;
    int height;
    int error;
    uint8_t *data;
    size_t cur;
    size_t size;
    bool own_file; // the writer opened `file` from a path and closes it at the end
    bool byteswap; // 16-bit pixels arrive with their bytes exchanged
    bool dither;
};

extern const kx_obj_type_t gifio_gifwriter_type;

// `file` is a path (str), opened for writing in binary mode and owned, or an open binary stream
// with write and control operations. width and height are 1 to 65535. Writes the file's header,
// colour table and, with `loop`, the endless-loop extension.
void shared_module_gifio_gifwriter_construct(gifio_gifwriter_t *self, kx_obj_t file, int width, int height,
                                             displayio_colorspace_t colorspace, bool loop, bool dither);
bool shared_module_gifio_gifwriter_deinited(const gifio_gifwriter_t *self);
// Appends one frame shown for `delay` seconds (0 to 655) from width x height pixels in `pixels`
// (len bytes, row by row, in the writer's colour space).
void shared_module_gifio_gifwriter_add_frame(gifio_gifwriter_t *self, const uint8_t *pixels, size_t len,
                                             kx_float_t delay);
// Ends the file, then closes an owned file or flushes a given stream; nothing when closed.
void shared_module_gifio_gifwriter_deinit(gifio_gifwriter_t *self);
