// The next-code record and the previous traceback, both in the supervisor heap so that they
// outlive the run that set them.
#include "shared-module/supervisor/__init__.h"

#include <cstring>

#include "py/misc.h"
#include "py/objstr.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "supervisor/port.h"
#include "supervisor/shared/supervisor.h"

void common_hal_supervisor_set_next_code_file(const char *filename, const char *working_directory,
                                              uint8_t options) {
    port_free(next_code_configuration);
    next_code_configuration = nullptr;
    if (options == 0 && filename[0] == '\0') {
        return;
    }
    // The record, then the name and its zero, then the directory and its zero.
    const size_t name_size = std::strlen(filename) + 1;
    const size_t dir_size = working_directory != nullptr ? std::strlen(working_directory) + 1 : 0;
    const size_t size = sizeof(supervisor_next_code_info_t) + name_size + dir_size;
    auto *record = static_cast<supervisor_next_code_info_t *>(port_malloc(size, false));
    if (record == nullptr) {
        m_malloc_fail(size);
    }
    char *name = reinterpret_cast<char *>(record + 1);
    std::memcpy(name, filename, name_size);
    record->filename = name;
    record->working_directory = nullptr;
    if (working_directory != nullptr) {
        char *dir = name + name_size;
        std::memcpy(dir, working_directory, dir_size);
        record->working_directory = dir;
    }
    record->options = options | SUPERVISOR_NEXT_CODE_OPT_NEWLY_SET;
    next_code_configuration = record;
}

kx_obj_t common_hal_supervisor_get_previous_traceback() {
    if (prev_traceback_string == nullptr || prev_traceback_string[0] == '\0') {
        return KX_OBJ_NONE;
    }
    auto *text = kx_obj_malloc(kx_obj_str_t, &kx_type_str);
    text->len = std::strlen(prev_traceback_string);
    text->data = reinterpret_cast<const uint8_t *>(prev_traceback_string);
    text->hash = qstr_compute_hash(text->data, text->len);
    return KX_OBJ_FROM_PTR(text);
}
