# sys.stdin, sys.stdout and sys.stderr in a program run from the host: the streams, their
# directions, and reading piped input to its end.
import sys

print(sys.stdin, sys.stdout, sys.stderr)
print(sys.stdout.write("written\n"))
sys.stderr.write("to standard error\n")
print("printed to stderr", file=sys.stderr)
print("printed", "to", "stdout", sep="-", file=sys.stdout)

for stream, op in ((sys.stdin, "write"), (sys.stdout, "read"), (sys.stderr, "readline")):
    try:
        getattr(stream, op)("x") if op == "write" else getattr(stream, op)()
    except OSError as e:
        print(op, "OSError", e.args[0])

try:
    print("to stdin", file=sys.stdin)  # print writes through the stream, which refuses
except OSError as e:
    print("print to stdin: OSError", e.args[0])

with sys.stdout as f:
    print("with gives the stream itself:", f is sys.stdout)
print("close leaves it open:", sys.stdout.close() is sys.stdout)

print(repr(sys.stdin.read(4)))
print(repr(sys.stdin.readline()))
print(sys.stdin.readlines())
print(repr(sys.stdin.read()), repr(sys.stdin.read(2)))
