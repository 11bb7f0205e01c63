# Names: globals, builtins and the user's assignments to the builtins module.
import builtins

print(len([1, 2]))


def fake_len(x):
    return -1


builtins.len = fake_len
print(len([1, 2]))


def inner():
    return len("abc")


print(inner())
del builtins.len
print(len([1, 2]), inner())

builtins.shared_value = 5
print(shared_value)


def make_global():
    global made
    made = "made"


make_global()
print(made)
del made
try:
    print(made)
except NameError as e:
    print("NameError", e)
try:
    print(never_defined)
except NameError as e:
    print("NameError", e)
