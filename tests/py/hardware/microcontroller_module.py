# The microcontroller module: its table, the processor, pins, enumerations, interrupt nesting,
# delays and what the next reset does.
import board
import microcontroller

print(list(microcontroller.__dict__))
print(microcontroller.nvm, microcontroller.watchdog)

cpu = microcontroller.cpu
print(type(cpu) is microcontroller.Processor)
print(cpu.frequency, cpu.temperature, cpu.voltage, cpu.reset_reason)
uid = cpu.uid
print(len(uid), uid[:8] != bytes(8), uid[8:] == bytes(24))
try:
    cpu.frequency = 1
except AttributeError:
    print("frequency is read-only")

print(list(microcontroller.pin.__dict__)[:3], len(microcontroller.pin.__dict__))
print(microcontroller.pin)
print(type(board.GP0) is microcontroller.Pin, isinstance(microcontroller.pin.P_29, microcontroller.Pin))
try:
    microcontroller.Pin()
except TypeError:
    print("Pin can't be made")

for member in (microcontroller.RunMode.UF2, microcontroller.RunMode.NORMAL, microcontroller.RunMode.SAFE_MODE,
               microcontroller.RunMode.BOOTLOADER):
    print(member)
print([name for name in microcontroller.ResetReason.__dict__])
print(microcontroller.ResetReason.RESCUE_DEBUG, microcontroller.ResetReason.UNKNOWN is cpu.reset_reason)

# Balanced pairs nest; only the outermost pair unmasks.
for depth in (1, 3):
    for _ in range(depth):
        microcontroller.disable_interrupts()
    for _ in range(depth):
        microcontroller.enable_interrupts()
print("interrupts balanced")

microcontroller.delay_us(0)
microcontroller.delay_us(1500)
for bad in (-1, "10", 1.5):
    try:
        microcontroller.delay_us(bad)
    except (ValueError, TypeError) as e:
        print(type(e).__name__, e)

# The run modes other than SAFE_MODE change nothing on this board; anything else is refused.
for mode in (microcontroller.RunMode.NORMAL, microcontroller.RunMode.UF2, microcontroller.RunMode.BOOTLOADER):
    microcontroller.on_next_reset(mode)
for bad in (2, "SAFE_MODE", None, microcontroller.ResetReason.SOFTWARE):
    try:
        microcontroller.on_next_reset(bad)
    except ValueError as e:
        print("ValueError", e)
