# dir(), builtins overrides and the REPL's printer.
import builtins

def show(f):
    try:
        print(repr(f()))
    except Exception as e:
        print(type(e).__name__, e)

# For errors whose message belongs to another part of the system: only the type.
def kind(f):
    try:
        print(repr(f()))
    except Exception as e:
        print(type(e).__name__)

class Box:
    colour = 1
    def open(self):
        pass
b = Box()
names = dir(b)
print('colour' in names, 'open' in names, 'append' in names)
print('append' in dir([]), 'keys' in dir({}), 'nope' in dir(1))
class Own:
    def __dir__(self):
        return ['b', 'a']
print(dir(Own()))
print(sorted(n for n in dir() if not n.startswith('_')))

# Assigning to builtins makes a name visible everywhere, deleting restores the built-in.
builtins.extra = 42
print(extra, builtins.extra)
def reads_extra():
    return extra
print(reads_extra())
builtins.len = lambda o: 'mine'
print(len([1, 2]), builtins.len(0))
del builtins.len
print(len([1, 2]))
del builtins.extra
show(lambda: extra)
kind(lambda: builtins.nothing)

# __import__ can be replaced.
calls = []
def tracing_import(name, *args):
    calls.append(name)
    return builtins.__import__ is tracing_import
original = builtins.__import__
builtins.__import__ = tracing_import
import anything
print(anything, calls)
builtins.__import__ = original
import gc
print(gc)

# The REPL's printer: None prints nothing, anything else its repr, kept as _.
__repl_print__(None)
__repl_print__('five')
print(_)
__repl_print__(None)
print(_)
