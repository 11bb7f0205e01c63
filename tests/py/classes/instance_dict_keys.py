# Instances of classes as keys of a dictionary whose keys are all interned strings: a str
# subclass and a class with its own __eq__ and __hash__ find the entry.
class S(str):
    pass
d = {"k": 1}
print(d[S("k")], S("k") in d)
class K:
    def __init__(self, v): self.v = v
    def __eq__(self, o): return o == self.v
    def __hash__(self): return hash(self.v)
print(d.get(K("k")), K("zz") in d)
