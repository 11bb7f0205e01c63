// Argument-count checks; see argcheck.h.
#include "py/argcheck.h"

#include "py/runtime.h"

void kx_arg_check_num_sig(size_t n_args, size_t n_kw, uint32_t sig) {
    const bool takes_kw = sig & 1;
    const size_t n_args_min = sig >> 17;
    const size_t n_args_max = (sig >> 1) & KX_OBJ_FUN_ARGS_MAX;
    if (n_kw != 0 && !takes_kw) {
        kx_raise_TypeError(KX_ERROR_TEXT("function doesn't take keyword arguments"));
    }
    if (n_args_min == n_args_max) {
        if (n_args != n_args_min) {
            kx_raise_TypeError_varg(KX_ERROR_TEXT("function takes %d positional arguments but %d were given"),
                                    static_cast<int>(n_args_min), static_cast<int>(n_args));
        }
    } else if (n_args < n_args_min) {
        kx_raise_TypeError_varg(KX_ERROR_TEXT("function missing %d required positional arguments"),
                                static_cast<int>(n_args_min - n_args));
    } else if (n_args > n_args_max) {
        kx_raise_TypeError_varg(KX_ERROR_TEXT("function expected at most %d arguments, got %d"),
                                static_cast<int>(n_args_max), static_cast<int>(n_args));
    }
}
