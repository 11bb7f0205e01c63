// The search step of the import machinery (py/builtinimport.cpp): what a path without an
// extension names on the filesystem.
#pragma once

#include "py/vstr.h"
#include "supervisor/shared/filesystem.h"

// Every search path is built in a fixed buffer of this many bytes (terminator included); a
// longer one raises the fixed-buffer RuntimeError of vstr_t.
constexpr size_t KX_IMPORT_PATH_MAX = 96;

// The module stat of the path held in *path (no extension):
//   KX_IMPORT_STAT_DIR   a package: the directory, with or without an __init__ file; the path
//                        is left as it was
//   KX_IMPORT_STAT_FILE  a module file: the path now ends in ".py" or, when only the
//                        precompiled file exists, ".kxb"
//   KX_IMPORT_STAT_NO_EXIST  nothing; the path is left as it was
// A directory without an __init__ file loses to a module file of the same name beside it.
kx_import_stat_t kx_import_stat_module(vstr_t *path);
