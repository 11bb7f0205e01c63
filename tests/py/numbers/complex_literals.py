# Imaginary literals, folded and not.
print(1j, 2.5j, 1j * 1j, 1j * 1j == -1, 1 + 2j, (1 + 2j) * 1j, 0j ** 0, 1e3j, 1_0j)
x = 3
print(x + 4j, abs(x + 4j), (x + 4j).imag)
