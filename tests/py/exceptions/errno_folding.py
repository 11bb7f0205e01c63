# errno.NAME is a number fixed when the program is compiled: it needs no import and no binding
# of the name errno at run time.
print(errno.ENOENT, errno.EIO, errno.EROFS)


def f():
    return errno.EEXIST


errno = None
print(f(), errno.EAGAIN + 1)
try:
    errno.errorcode  # not a number: looked up at run time, on None
except AttributeError as e:
    print("AttributeError", e)
try:
    errno.ENOTANERROR
except AttributeError as e:
    print("AttributeError", e)

import errno as e

print(e.ENOENT, e.errorcode[e.ENOENT])
try:
    open("/no/such/file")
except OSError as exc:
    print(exc.errno == errno.ENOENT)
