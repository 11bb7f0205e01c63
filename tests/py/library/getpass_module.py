# getpass: nothing typed is echoed; backspace and delete edit; only a carriage return ends a
# line; Ctrl-D at the start raises EOFError. The typed bytes come from getpass_module.py.in.
import getpass
import io

print(repr(getpass.getpass()))  # a, b, backspace, c, Enter
print(repr(getpass.getpass("PIN: ")))  # line feeds, tab and escape are ignored, Ctrl-D after text too
out = io.StringIO()
print(repr(getpass.getpass("to a stream: ", out)), repr(out.getvalue()))  # delete past the start
print(repr(getpass.getpass(prompt="", stream=None)))
try:
    getpass.getpass("eof? ")  # Ctrl-D first
except EOFError:
    print("EOFError")
try:
    getpass.getpass("", 5)
except OSError as e:
    print("OSError:", e)
try:
    getpass.getpass("interrupted: ")  # Ctrl-C
except KeyboardInterrupt:
    print("KeyboardInterrupt")
print(repr(getpass.getpass("last: ")))  # the input ends after the text: that is the line
