# Deleting a name that isn't bound is a NameError at every level, and leaves the other names alone.
kept = 1
try:
    del never_assigned
except NameError as e:
    print("module:", type(e).__name__, e)
print(kept)

# Deleting twice: the second one fails.
twice = 2
del twice
try:
    del twice
except NameError as e:
    print("module again:", e)

try:

    class C:
        attr = 1
        del attr
        del attr
except NameError as e:
    print("class:", type(e).__name__, e)


def del_global():
    global not_a_global
    del not_a_global


def del_local():
    x = 1
    del x
    del x


def del_unassigned_local():
    if False:
        y = 1
    del y


for f in [del_global, del_local, del_unassigned_local]:
    try:
        f()
    except NameError as e:
        print(f.__name__ + ":", isinstance(e, NameError))

# exec with a dictionary of its own: the name is looked up there, not as a key error.
scope = {"a": 1}
exec("del a", scope)
try:
    exec("del a", scope)
except NameError as e:
    print("exec:", e)
print(sorted(k for k in scope if not k.startswith("__")))
