# eval, exec and compile, with the namespaces they run in.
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

print(eval('1+2'), eval('x', {'x': 1}), eval('x + y', {'x': 1}, {'y': 2}))
x = 10
print(eval('x * 2'))
g = {}
print(exec('y = 4', g), g['y'])
exec('z = 5')
print(z)
l = {}
exec('w = x + 1', None, l)
print(l['w'])
g = {'n': 3}
exec('def twice():\n    return n * 2\nr = twice()', g)
print(g['r'])
show(lambda: eval('1', 5))
show(lambda: eval('1', {}, 5))
show(lambda: exec('1', []))
kind(lambda: eval('1 +'))
kind(lambda: eval('undefined_name'))
show(lambda: exec('raise KeyError(7)'))
print(eval(b'2*3'))

c = compile('1+1', 'f', 'eval')
print(type(c).__name__, eval(c))
c = compile('q = 9', 'f', 'exec')
g = {}
print(exec(c, g), g['q'])
exec(c)
print(q)
c = compile('x', 'f', 'single')
print(type(c).__name__)
show(lambda: compile('1', 'f', 'bad'))
show(lambda: compile(5, 'f', 'exec'))
show(lambda: compile('1', 5, 'exec'))
show(lambda: compile('1', 'f', None))
kind(lambda: compile('1 +', 'f', 'exec'))
c = compile('1', 'f', 'exec', 0, True, 2)
print(type(c).__name__)

# The namespaces are back after the code ran, also when it raised.
g = {}
show(lambda: exec(compile('v = 1\nraise ValueError(v)', 'f', 'exec'), g))
print(g['v'], 'v' in globals())
