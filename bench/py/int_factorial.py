# Big-integer products: factorials built up by repeated multiplication, then their digits.
def factorial(n):
    f = 1
    for i in range(2, n + 1):
        f *= i
    return f


total = 0
for rep in range(36):
    f = factorial(9000 + rep)
    total += f % 1000003
digits = str(factorial(1400))  # CPython converts at most 4300 digits to text
print(len(digits), sum(int(d) for d in digits), total)
