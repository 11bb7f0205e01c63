# The math module in single precision, with its domain errors.
import math

def show(f):
    try:
        print(repr(f()))
    except Exception as e:
        print(type(e).__name__, e)

print(math.__name__, math.pi, math.e, type(math.pi).__name__)
print(math.sqrt(4), math.sqrt(2), math.pow(2, 10), math.exp(1), math.log(1), math.log(8, 2), math.log(100, 10))
print(math.cos(0), math.sin(0), math.tan(0), math.acos(1), math.asin(0), math.atan(0), math.atan2(0, 1))
print(math.ceil(2.1), math.ceil(-2.1), math.floor(2.5), math.floor(-2.5), math.trunc(-2.7), math.trunc(2**40 + 0.5))
print(type(math.floor(2.5)).__name__, math.floor(1e20) == int(1e20))
print(math.copysign(2, -0.0), math.copysign(-3, 1), math.fabs(-3), math.fmod(-7.5, 2), math.fmod(7, 3))
print(math.frexp(8.0), math.frexp(0.0), math.frexp(-3.0), math.ldexp(1.5, 3), math.ldexp(1, -200))
print(math.modf(-2.5), math.modf(3.0))
print(math.isfinite(1.0), math.isfinite(float('inf')), math.isinf(-float('inf')), math.isnan(float('nan')))
print(math.radians(180), math.degrees(math.pi), math.isnan(math.acos(2)), math.exp(1000))
show(lambda: math.sqrt(-1))
show(lambda: math.log(0))
show(lambda: math.log(-1))
show(lambda: math.log(2, 1))
show(lambda: math.log(2, 0))
show(lambda: math.ceil(float('inf')))
show(lambda: math.floor(float('-inf')))
show(lambda: math.trunc(float('nan')))
show(lambda: math.sin('x'))
