# Loops, conditions and the unwinding of break, continue and return through finally blocks.

def classify(n):
    if n < 0:
        return "negative"
    elif n == 0:
        return "zero"
    elif n < 10:
        return "small"
    else:
        return "large"


print([classify(n) for n in (-5, 0, 3, 99)])

# while with else, break and continue
i = 0
found = []
while i < 10:
    i += 1
    if i % 2:
        continue
    if i > 6:
        break
    found.append(i)
else:
    found.append("no break")
print(found, i)

for x in range(3):
    pass
else:
    print("for-else ran", x)

# nested loops with break only leaving the inner one
pairs = []
for a in range(3):
    for b in range(3):
        if b > a:
            break
        pairs.append((a, b))
print(pairs)

# return through finally prints first; return in finally overrides


def ret_finally():
    try:
        return 1
    finally:
        print("finally before return")


def finally_overrides():
    try:
        return 1
    finally:
        return 2


print(ret_finally(), finally_overrides())

# break through finally runs it once and leaves the loop
for i in range(3):
    try:
        break
    finally:
        print("finally of", i)

# continue through finally runs it every time
out = []
for i in range(3):
    try:
        if i == 1:
            continue
        out.append(i)
    finally:
        out.append("f%d" % i)
print(out)

# nested finally blocks unwind innermost first


def nested():
    for i in range(2):
        try:
            try:
                if i == 1:
                    return "returned at 1"
            finally:
                print("inner", i)
        finally:
            print("outer", i)


print(nested())

# a for loop inside a try: return from inside the loop


def search(items, wanted):
    try:
        for n, item in enumerate(items):
            if item == wanted:
                return n
        return -1
    finally:
        print("searched", len(items))


print(search("abcdef", "d"), search("abc", "z"))

# boolean operators short-circuit and keep their operand
print(0 or "x", 1 and 2, None or 0, "" and 1, not 0, not "a")
print(1 if [] else 2, 3 if (1,) else 4)

# chained comparisons
print(1 < 2 < 3, 1 < 3 < 2, 2 == 2 != 3)

# unpacking in loops and starred assignment
for k, (a, *rest) in enumerate([(1, 2, 3), (4,)]):
    print(k, a, rest)
first, *middle, last = range(6)
print(first, middle, last)
a, *b, c = (1, 2)
print(a, b, c)

# exceptions end loops and are caught outside
try:
    for i in range(10):
        if i == 4:
            raise ValueError("stop at 4")
except ValueError as e:
    print("caught", e, "at", i)

# del of a local, then reading it
def deleted():
    v = 1
    del v
    try:
        return v
    except NameError as e:
        return "NameError: " + str(e)


print(deleted())

# global and augmented assignment
counter = 0


def bump(n):
    global counter
    counter += n


for n in range(5):
    bump(n)
print(counter)

# while True with an explicit break from a nested try/except
tries = 0
while True:
    try:
        tries += 1
        if tries < 3:
            raise KeyError(tries)
        break
    except KeyError:
        continue
print("tries", tries)
