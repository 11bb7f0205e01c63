# raise ... from None hides the exception being handled.
try:
    [][1]
except IndexError:
    raise ValueError("empty") from None
