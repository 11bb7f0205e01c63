# The errno module: the named numbers, errorcode, and OSError printing their texts.
import errno

print(errno.ENOENT, errno.EIO, errno.EAGAIN, errno.EINVAL, errno.ETIMEDOUT, errno.ENOTCONN)
print(errno.errorcode[13], errno.errorcode[errno.EROFS], len(errno.errorcode))
print(sorted(errno.errorcode.items()))
names = sorted(name for name in dir(errno) if name.startswith("E"))
print(names)
print(all(errno.errorcode[getattr(errno, name)] == name for name in names))
try:
    errno.errorcode[999]
except KeyError as e:
    print("KeyError:", e)
for number in (errno.EPERM, errno.ENOENT, errno.EEXIST, errno.ENOSPC, errno.ECONNRESET, 999):
    print(OSError(number))
try:
    raise OSError(errno.EEXIST, "log.txt")
except OSError as e:
    print(e, "|", e.errno == errno.EEXIST, e.strerror)
