// Checking the arguments of native functions and constructors.
//
// A signature word describes what a native function accepts: bit 0 set = keyword arguments are
// accepted, bits 1-16 = the maximum number of positional arguments (0xffff: unlimited), bits
// 17-31 = the minimum number.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t KX_OBJ_FUN_ARGS_MAX = 0xffff;

constexpr uint32_t kx_fun_sig(uint32_t n_args_min, uint32_t n_args_max, bool takes_kw) {
    return (n_args_min << 17) | (n_args_max << 1) | (takes_kw ? 1u : 0u);
}

// Raises TypeError when n_args positional and n_kw keyword arguments don't fit the signature.
void kx_arg_check_num_sig(size_t n_args, size_t n_kw, uint32_t sig);
