// The `board` module object over the board file's table.
#include "shared-bindings/board/__init__.h"

#include "py/objmodule.h"

KX_DEFINE_CONST_MODULE(kx_module_board, board_module_globals);
