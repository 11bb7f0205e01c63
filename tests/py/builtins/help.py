# help(): the welcome text, the module list and what an object holds.
help()
help('modules')
import gc
help(gc)
class Tiny:
    a = 1
help(Tiny)
help(None)
