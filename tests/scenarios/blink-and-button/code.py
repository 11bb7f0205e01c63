# The board's LED blinks once a second; the red LED is lit while button A is held down.
import board
import digitalio
import time

status = digitalio.DigitalInOut(board.LED)
status.switch_to_output()
red = digitalio.DigitalInOut(board.GP16)
red.switch_to_output()
button = digitalio.DigitalInOut(board.GP15)
button.pull = digitalio.Pull.UP

print("ready")
was_pressed = False
next_blink = time.monotonic()
while True:
    now = time.monotonic()
    if now >= next_blink:
        status.value = not status.value
        next_blink += 0.5
    pressed = not button.value
    if pressed != was_pressed:
        red.value = pressed
        print("pressed" if pressed else "released")
        was_pressed = pressed
    time.sleep(0.01)
