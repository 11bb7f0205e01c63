# Complex numbers: construction, arithmetic, printing and errors.
def show(f):
    try:
        print(repr(f()))
    except Exception as e:
        print(type(e).__name__, e)

print(complex(), complex(1, 2), complex(1.5), complex('1+2j'), complex(' -1.5-2.5J '), complex('j'))
i = complex(0, 1)
print(complex(i, i), complex(2, -0.0), complex(0, 1), complex('3'))
z = complex(3, 4)
print(z.real, z.imag, abs(z), -z, +z, z == complex(3, 4), z != 3, bool(complex()), bool(z))
print(i * i, i * i == -1, 1 + i, 2.5 - i, z * 2, z / 2, z / i, z / complex(1, 1), 1 / complex(0, 2))
print(complex(0, 0) ** 0, complex(0, 0) ** 2, complex(1, 0) ** 2)
print(hash(complex(2, 0)) == hash(2), type(z).__name__)
show(lambda: z / 0)
show(lambda: z // 1)
show(lambda: complex(0, 0) ** i)
show(lambda: z < z)
show(lambda: complex('1+2'))
show(lambda: complex(None))
show(lambda: float(z))
r = (-8) ** (1 / 3)
print(type(r).__name__, round(r.real, 3), round(r.imag, 3))
