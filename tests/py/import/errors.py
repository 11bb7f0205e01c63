# Import errors: unknown modules and sub-modules, relative imports from the main program, and
# names that a module does not have.
def attempt(source):
    try:
        exec(source)
    except Exception as e:
        print(type(e).__name__, e)

attempt('import nosuchmodule')
attempt('import gc.sub')
attempt('import sys.path')
attempt('from . import x')
attempt('from .. import x')
attempt('from gc import nosuchname')
attempt("__import__('')")
attempt("__import__('gc', None, None, None, -1)")
attempt("__import__('x', 5, None, None, 1)")
attempt("__import__(5)")
attempt("__import__('gc..x')")
print(__import__('gc'), __import__('sys', None, None, ('path',), 0))
from gc import collect, isenabled
print(isenabled())
