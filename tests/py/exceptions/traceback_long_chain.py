# A chain of many exceptions (a number the heap holds with room to spare) prints without running
# out of machine stack: the oldest ones are left out, the newest is always printed last.
import traceback


class Tail:
    # Keeps only the end of what is written, and counts the chain's sentences.
    def __init__(self):
        self.tail = ""
        self.sentences = 0

    def write(self, text):
        self.sentences += text.count("During")
        self.tail = (self.tail + text)[-40:]


e = ValueError(0)
for i in range(1, 5000):
    n = ValueError(i)
    n.__context__ = e
    e = n
out = Tail()
traceback.print_exception(e, file=out)
print(repr(out.tail[-19:]), 0 < out.sentences < 4999)
