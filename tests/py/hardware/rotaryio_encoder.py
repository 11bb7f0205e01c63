# rotaryio.IncrementalEncoder against simulated knobs turned slow and fast, both ways, with
# contact bounce; divisors 4, 2 and 1; setting the position; deinit and its errors.
import board
import rotaryio
import time


def until(t):
    time.sleep(max(0, t - time.monotonic()))


knob = rotaryio.IncrementalEncoder(board.GP6, board.GP7)
print(knob.position, knob.divisor)
until(1.5)
print("5 detents clockwise, slowly:", knob.position)
until(2.5)
print("7 back:", knob.position)
until(3.5)
print("40 forward and 15 back, fast:", knob.position)
knob.position = 100
until(4.5)
print("position set to 100, then 3 forward:", knob.position)
knob.divisor = 2  # every half cycle counts
until(5.5)
print("2 detents back with divisor 2:", knob.position)
knob.deinit()
knob.deinit()

# A half-cycle encoder (a detent every two edges) counted with divisor 2, and with divisor 1
# (every edge); the pins are free again after deinit.
with rotaryio.IncrementalEncoder(board.GP8, board.GP9, divisor=2) as half:
    until(6.5)
    print("half-cycle knob, 9 detents:", half.position)
    half.divisor = 1
    until(7.5)
    print("4 back, counting edges:", half.position)
print("deinit by with")
knob = rotaryio.IncrementalEncoder(board.GP6, board.GP7, divisor=1)
until(8.5)
print("2 detents with divisor 1:", knob.position)

for call in (
    lambda: knob.position,
    lambda: setattr(knob, "position", 0),
    lambda: knob.divisor,
    lambda: setattr(knob, "divisor", 4),
    lambda: knob.__enter__(),
):
    knob.deinit()
    try:
        call()
        print("no error")
    except ValueError as e:
        print(e)

for args, kwargs in (
    ((board.GP6,), {}),
    ((board.GP6, 7), {}),
    ((board.GP6, board.GP6), {}),
    ((board.GP6, board.GP7), {"divisor": 0}),
    ((board.GP6, board.GP7), {"divisor": 128}),
    ((board.GP6, board.GP7), {"divisor": -4}),
):
    try:
        rotaryio.IncrementalEncoder(*args, **kwargs)
        print("no error")
    except (TypeError, ValueError) as e:
        print(type(e).__name__, e)
