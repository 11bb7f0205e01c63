# Comparing, hashing and looking up data nested deeper than the machine stack can follow is a
# RuntimeError, as printing it is; data of modest depth still works, and so does the program
# after the error. (Each case builds its own data and the heap is collected after it, so that
# only one deep structure lives at a time.)
import gc


def nest(depth, wrap, inner=0):
    x = inner
    for _ in range(depth):
        x = wrap(x)
    return x


def as_list(x):
    return [x]


def as_tuple(x):
    return (x,)


def as_dict(x):
    return {"k": x}


def as_frozenset(x):
    return frozenset([x])


cases = [
    ("list ==", lambda d: nest(d, as_list) == nest(d, as_list)),
    ("list !=", lambda d: nest(d, as_list) != nest(d, as_list, 1)),
    ("list <", lambda d: nest(d, as_list) < nest(d, as_list, 1)),
    ("sorted", lambda d: len(sorted([nest(d, as_list, 1), nest(d, as_list)]))),
    ("tuple ==", lambda d: nest(d, as_tuple) == nest(d, as_tuple)),
    ("tuple >=", lambda d: nest(d, as_tuple) >= nest(d, as_tuple)),
    ("hash of a tuple", lambda d: hash(nest(d, as_tuple)) == hash(nest(d, as_tuple))),
    ("dict ==", lambda d: nest(d, as_dict) == nest(d, as_dict)),
    ("in a list", lambda d: nest(d, as_list) in [1, nest(d, as_list)]),
    ("list.index", lambda d: [1, nest(d, as_list)].index(nest(d, as_list))),
    ("list.count", lambda d: [nest(d, as_list)].count(nest(d, as_list))),
    ("dict key", lambda d: {nest(d, as_tuple): "found"}[nest(d, as_tuple)]),
    ("set member", lambda d: nest(d, as_tuple) in {nest(d, as_tuple)}),
    ("frozenset", lambda d: len(nest(d, as_frozenset))),
    # printing needs less of the machine stack for each level than comparing: twice as deep
    ("repr", lambda d: len(repr(nest(2 * d, as_list)))),
]

for depth in (20, 2500):
    print("depth", depth)
    for name, case in cases:
        try:
            print(name, case(depth))
        except RuntimeError as e:
            print(name, "RuntimeError:", e)
        gc.collect()
print("after the errors:", [[1]] == [[1]], hash(((1,),)) == hash(((1,),)))
