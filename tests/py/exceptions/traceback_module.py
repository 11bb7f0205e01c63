# The traceback module: printing and formatting an exception with a limit, another traceback,
# without its chain, and into a file-like object.
import traceback


def inner():
    raise ValueError("deep")


def middle():
    inner()


def outer():
    middle()


try:
    outer()
except ValueError as e:
    exc = e

for limit in (None, 1, -1, -2, 10):
    print("limit", limit)
    traceback.print_exception(exc, limit=limit)

text = traceback.format_exception(exc)
print(type(text).__name__, len(text), repr(text[0]))
print(traceback.format_exception(exc, limit=-1))

# value and tb in the older three-argument form
print(traceback.format_exception(type(exc), exc, exc.__traceback__, limit=1))
print(traceback.format_exception(None, exc, None))
print(traceback.format_exception(type(exc), exc, exc.__traceback__, limit=0))

try:
    try:
        outer()
    except ValueError:
        raise KeyError("later")
except KeyError as e:
    chained = e
print(traceback.format_exception(chained, limit=-1))
print(traceback.format_exception(chained, chain=False, limit=-1))
print("context kept:", type(chained.__context__).__name__)


class Collector:
    def __init__(self):
        self.parts = []

    def write(self, text):
        self.parts.append(text)


out = Collector()
traceback.print_exception(exc, file=out, limit=1)
print(out.parts)

for call in (
    lambda: traceback.format_exception(exc, file=out),
    lambda: traceback.format_exception(42),
    lambda: traceback.print_exception(exc, exc, 42),
    lambda: traceback.print_exception(exc, file=42),
):
    try:
        call()
    except Exception as err:
        print(type(err).__name__ + ":", err)
