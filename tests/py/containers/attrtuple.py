# Attribute tuples: sys.implementation is a tuple whose items are also fields by name, printed
# as a parenthesised list of name=value pairs without a type name.
import sys

impl = sys.implementation
print(type(impl).__name__, len(impl))
print(impl.name, impl[0], impl.name is impl[0], impl[-1] == impl._kxb, impl.version == impl[1])
print(repr(impl).startswith("(name='tarnwell', version=("), str(impl) == repr(impl), ", _kxb=" in repr(impl))
print(impl == impl, impl[1:2] == (impl.version,), list(impl)[0], hash(impl) == hash(impl))
name, version, machine, kxb = impl
print(name, version == impl.version, machine == impl._machine)
for stmt in ["impl.name = 'x'", "del impl.name", "impl.missing", "impl[4]", "impl[0] = 1"]:
    try:
        exec(stmt)
        print(stmt, "ok")
    except Exception as e:
        print(stmt, type(e).__name__, e)
