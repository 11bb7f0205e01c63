# Where the integer functions of math stop: a result that could not fit in the board's memory is
# a MemoryError raised before any work (CPython would compute for a long time), an argument
# beyond a machine word an OverflowError. Each of these returns at once.
import math

for f in [lambda: math.factorial(10**6), lambda: math.factorial(2**40), lambda: math.perm(10**6),
          lambda: math.comb(10**7, 5 * 10**6), lambda: math.perm(2**70, 2**40), lambda: math.factorial(-2**40)]:
    try:
        print(f())
    except Exception as e:
        print(type(e).__name__)
# Big but possible: exact, and the heap is usable afterwards.
print(math.factorial(3000).bit_length(), math.comb(3000, 1500) % 1000003, math.isqrt(10**400) == 10**200)
# A base of 1 is outside log's domain (a ValueError, where CPython divides by zero).
try:
    math.log(5, 1)
except ValueError as e:
    print("ValueError", e)
