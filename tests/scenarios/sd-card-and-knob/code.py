# Logs every position of the knob to a file on the SD card; when the card goes, waits for one to
# come back, shows what the log holds and goes on.
import board
import rotaryio
import sdcardio
import storage
import time

knob = rotaryio.IncrementalEncoder(board.GP6, board.GP7)
spi = board.SPI0()


def mount():
    sd = sdcardio.SDCard(spi, board.GP17)
    vfs = storage.VfsFat(sd)
    try:
        storage.mount(vfs, "/sd")
    except OSError:  # a blank card
        storage.VfsFat.mkfs(sd)
        vfs = storage.VfsFat(sd)
        storage.mount(vfs, "/sd")
    return sd


sd = mount()
last = None
while True:
    position = knob.position
    if position != last:
        try:
            with open("/sd/knob.txt", "a") as f:
                f.write("%d\n" % position)
            print("position", position)
            last = position
        except OSError as e:
            print("card lost:", e)
            storage.umount("/sd")
            sd.deinit()
            while True:
                try:
                    sd = mount()
                    break
                except OSError:
                    time.sleep(0.5)
            with open("/sd/knob.txt") as f:
                print("card back:", " ".join(f.read().split()))
    time.sleep(0.01)
