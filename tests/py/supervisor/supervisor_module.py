# The supervisor module within one run: its names, the runtime's properties, next-code checks,
# settings, ticks, the status bar switches and the run reason enumeration.
import os
import supervisor


def attempt(what, fn):
    try:
        print(what, "->", fn())
    except Exception as e:
        print(what, "->", type(e).__name__, e)


print([n for n in dir(supervisor) if not n.startswith("__")])
print(supervisor.SafeModeReason)
rt = supervisor.runtime
print(type(rt).__name__, rt.usb_connected, rt.serial_bytes_available, rt.run_reason, rt.autoreload)
print(supervisor.RunReason.STARTUP, supervisor.RunReason.AUTO_RELOAD, supervisor.RunReason.SUPERVISOR_RELOAD,
      supervisor.RunReason.REPL_RELOAD, rt.run_reason is supervisor.RunReason.STARTUP)
print(type(supervisor.RunReason.STARTUP) is supervisor.RunReason)
print(rt.ble_workflow, rt.display)

rt.autoreload = False
print(rt.autoreload)
rt.autoreload = True
print(rt.autoreload)
rt.rgb_status_brightness = 255
print(rt.rgb_status_brightness)
rt.rgb_status_brightness = 0
print(rt.rgb_status_brightness)
for what, fn in (
        ("brightness 256", lambda: setattr(rt, "rgb_status_brightness", 256)),
        ("brightness -1", lambda: setattr(rt, "rgb_status_brightness", -1)),
        ("ble_workflow = True", lambda: setattr(rt, "ble_workflow", True)),
        ("safe_mode_reason", lambda: rt.safe_mode_reason),
        ("display = object()", lambda: setattr(rt, "display", object())),
        ("display = None", lambda: setattr(rt, "display", None)),
        ("usb_connected = True", lambda: setattr(rt, "usb_connected", True)),
        ("set_usb_identification", lambda: supervisor.set_usb_identification("maker", "board")),
):
    attempt(what, fn)
print(rt.rgb_status_brightness)

# Next code: names must be str or None and must exist; a failed call changes nothing.
with open("/other.py", "w") as f:
    f.write("print('other')\n")
os.mkdir("/work")
for what, fn in (
        ("existing file", lambda: supervisor.set_next_code_file("/other.py")),
        ("relative", lambda: supervisor.set_next_code_file("other.py", sticky_on_success=True)),
        ("all options", lambda: supervisor.set_next_code_file("other.py", working_directory="/work",
                                                              reload_on_success=True, reload_on_error=True,
                                                              sticky_on_success=True, sticky_on_error=True,
                                                              sticky_on_reload=True)),
        ("None", lambda: supervisor.set_next_code_file(None)),
        ("None with an option", lambda: supervisor.set_next_code_file(None, reload_on_error=True)),
        ("missing file", lambda: supervisor.set_next_code_file("/missing.py")),
        ("missing directory", lambda: supervisor.set_next_code_file("/other.py", working_directory="/nowhere")),
        ("bytes name", lambda: supervisor.set_next_code_file(b"/other.py")),
        ("int directory", lambda: supervisor.set_next_code_file("/other.py", working_directory=3)),
        ("positional option", lambda: supervisor.set_next_code_file("/other.py", None)),
        ("no name", lambda: supervisor.set_next_code_file()),
        ("unknown keyword", lambda: supervisor.set_next_code_file("/other.py", sticky=True)),
):
    attempt(what, fn)

# Settings: the value when found, the default when the key or the file is missing, ValueError
# for a value that can't be read.
attempt("no settings file", lambda: supervisor.get_setting("KEY", 5))
with open("/settings.toml", "w") as f:
    f.write('NAME = "tarn"\nCOUNT = 42\nFLAG = true\nRATIO = 0.5\nBAD = "\\U00110000"\nBROKEN = [1\n')
for key, default in (("NAME", None), ("COUNT", None), ("FLAG", None), ("RATIO", None), ("MISSING", 5),
                     ("MISSING", None), ("BAD", 1), ("BROKEN", 1)):
    attempt("get_setting(%r, %r)" % (key, default), lambda: supervisor.get_setting(key, default))
attempt("get_setting(key=...)", lambda: supervisor.get_setting(key="MISSING", default=7))
attempt("get_setting(1)", lambda: supervisor.get_setting(1))

# The previous traceback of the first run after power-up is None.
print(supervisor.get_previous_traceback())

# ticks_ms starts 65536 ms before its wrap at 2^29 and counts milliseconds.
import time
t0 = supervisor.ticks_ms()
print(0 < (1 << 29) - t0 <= 65536)
time.sleep(0.25)
print((supervisor.ticks_ms() - t0) & ((1 << 29) - 1))

# The status bar's switches.
bar = supervisor.status_bar
print(type(bar).__name__, bar.console, bar.display)
bar.console = False
bar.display = False
print(bar.console, bar.display)
bar.console = True
bar.display = True
print(bar.console, bar.display)
