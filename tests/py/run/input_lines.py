# input() in a program run from the host reads lines of standard input without echo; the end
# of the input ends a partial line and then raises EOFError.
name = input("who? ")
print("hi", name)
print(input())
try:
    input()
except EOFError:
    print("eof")
