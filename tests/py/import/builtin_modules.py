# Built-in modules: found without the filesystem, never registered, and their attributes.
import sys, usys, gc, kestrix, __future__, builtins

print(usys is sys, sys.__name__, gc.__name__, builtins.__name__)
print(sys, gc)
print('sys' in sys.modules, 'gc' in sys.modules, len(sys.modules))

print(sys.version_info, sys.platform, sys.byteorder, sys.maxsize, type(sys.maxsize).__name__)
print(sys.maxsize + 1 > sys.maxsize, sys.maxsize == 2 ** 31 - 1)
print(sys.version.startswith('3.4.0; Tarnwell '), ' on ' in sys.version)
print(sys.argv, type(sys.modules).__name__)
impl = sys.implementation
print(impl[0], impl[3], type(impl[1]).__name__, len(impl[1]), impl[2])
print(type(sys.path).__name__)

# sys.path can be read and replaced; sys.exit raises SystemExit.
saved = sys.path
sys.path = ['/nowhere']
print(sys.path)
sys.path = saved
try:
    sys.exit()
except SystemExit as e:
    print('SystemExit', e.args)
try:
    sys.exit(4)
except SystemExit as e:
    print('SystemExit', e.args)

print(kestrix.const(5), kestrix.const('text'), __future__.annotations)
from kestrix import const
print(const(7))

print(gc.isenabled())
gc.disable()
print(gc.isenabled())
gc.enable()
print(gc.isenabled(), gc.collect())
print(gc.mem_free() > 0, gc.mem_alloc() > 0)
before = gc.mem_alloc()
junk = [[i] for i in range(200)]
print(gc.mem_alloc() > before)

# Only mutable attributes of built-in modules can be stored.
for target in ('gc.extra = 1', 'sys.version = 1', 'del sys.path'):
    try:
        exec(target)
    except AttributeError as e:
        print('AttributeError', e)

# A module's dictionary and attribute errors.
print(gc.__dict__['__name__'], type(gc.__dict__).__name__)
try:
    gc.missing
except AttributeError:
    print('AttributeError')
