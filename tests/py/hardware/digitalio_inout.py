# digitalio.DigitalInOut: directions, values, pulls and drive modes, and every refusal.
import board
import digitalio
import microcontroller
from digitalio import DigitalInOut, Direction, DriveMode, Pull

print(Direction.INPUT, Direction.OUTPUT, DriveMode.PUSH_PULL, DriveMode.OPEN_DRAIN, Pull.UP, Pull.DOWN)
print(list(digitalio.__dict__))

# A new object is an input without pull.
d = DigitalInOut(board.GP5)
print(d.direction, d.pull, d.value)

# Inputs read the pin: the closed switch holds GP2 low against the chip's pull-up; the open
# button leaves GP3 to the board's pull-down, and pressed (from the schedule, at 0.5 s) it
# holds the pin high.
sw = DigitalInOut(board.GP2)
sw.switch_to_input(pull=Pull.UP)
print("GP2 pulled up, switch closed:", sw.value, sw.pull)
btn = DigitalInOut(board.GP3)
print("GP3 board pull-down:", btn.value)
microcontroller.delay_us(600000)
print("GP3 button pressed:", btn.value)

# A click (at 0.7 s) holds a button down for 0.1 s.
clicker = DigitalInOut(board.GP8)
clicker.pull = Pull.UP
seen = [clicker.value]
for _ in range(40):
    microcontroller.delay_us(10000)
    if clicker.value != seen[-1]:
        seen.append(clicker.value)
print("GP8 clicked:", seen)
d.pull = Pull.UP
print("GP5 pulled up:", d.value, d.pull)
d.pull = Pull.DOWN
print("GP5 pulled down:", d.value, d.pull)
d.pull = None
print("GP5 floating:", d.value, d.pull)

# An output reports the last value set, even while the switch holds the pin at the other level.
sw.switch_to_output(value=True)
print("GP2 output:", sw.direction, sw.value, sw.drive_mode)
sw.value = False
print(sw.value)
sw.value = 1
print(sw.value)
sw.drive_mode = DriveMode.OPEN_DRAIN
print(sw.drive_mode, sw.value)

# Setting the direction switches with defaults.
sw.direction = Direction.INPUT
print(sw.direction, sw.pull)
sw.direction = Direction.OUTPUT
print(sw.direction, sw.value, sw.drive_mode)
led = DigitalInOut(board.GP4)
led.switch_to_output(True, DriveMode.PUSH_PULL)
led.value = False

inp = DigitalInOut(board.GP5)
out = DigitalInOut(board.GP6)
out.switch_to_output()
cases = [
    ("value on an input", lambda: setattr(inp, "value", True)),
    ("pull on an output", lambda: setattr(out, "pull", Pull.UP)),
    ("read pull of an output", lambda: out.pull),
    ("drive_mode of an input", lambda: inp.drive_mode),
    ("set drive_mode of an input", lambda: setattr(inp, "drive_mode", DriveMode.PUSH_PULL)),
    ("direction not a Direction", lambda: setattr(inp, "direction", 1)),
    ("direction a Pull", lambda: setattr(inp, "direction", Pull.UP)),
    ("pull not a Pull", lambda: setattr(inp, "pull", 1)),
    ("pull a Direction", lambda: inp.switch_to_input(pull=Direction.INPUT)),
    ("drive_mode not a DriveMode", lambda: out.switch_to_output(drive_mode=0)),
    ("drive_mode None", lambda: out.switch_to_output(drive_mode=None)),
    ("no pin", lambda: DigitalInOut()),
    ("an int for a pin", lambda: DigitalInOut(5)),
    ("a pin name", lambda: DigitalInOut("GP5")),
    ("two pins", lambda: DigitalInOut(board.GP5, board.GP6)),
    ("pin by keyword", lambda: DigitalInOut(pin=board.GP5)),
    ("unknown keyword", lambda: inp.switch_to_input(pul=Pull.UP)),
]
for what, action in cases:
    try:
        action()
        print(what, "accepted")
    except Exception as e:
        print(what, "->", type(e).__name__, e)

# After deinit every member raises the same ValueError; deinit itself may be repeated.
with DigitalInOut(board.GP7) as gone:
    gone.switch_to_output()
for what, action in [
    ("value", lambda: gone.value),
    ("set value", lambda: setattr(gone, "value", 1)),
    ("direction", lambda: gone.direction),
    ("pull", lambda: gone.pull),
    ("drive_mode", lambda: gone.drive_mode),
    ("switch_to_input", lambda: gone.switch_to_input()),
    ("switch_to_output", lambda: gone.switch_to_output()),
    ("__enter__", lambda: gone.__enter__()),
]:
    try:
        action()
        print(what, "accepted")
    except ValueError as e:
        print(what, "->", e)
gone.deinit()
print("deinit twice")
