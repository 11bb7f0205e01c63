# The collections CPython programs reach for: deque with maxlen, rotate, extendleft, clear and a
# CPython-like repr; Counter and defaultdict; namedtuple's _fields, _replace, _asdict and _make.
# Expected output is CPython's. Dictionaries print in hash order by design, so their contents are
# shown sorted, and the counts compared are never tied.
from collections import Counter, defaultdict, deque, namedtuple, OrderedDict
c = Counter('abracadabrax' + 'a' * 3 + 'b')
print(c['a'], c['z'], 'z' in c, len(c), c.most_common(2), c.most_common()[0], sorted(c.elements()), c.total())
print(Counter({'x': 3, 'y': 1}), Counter(), Counter(a=2, b=5), repr(Counter('aab')))
c.update('aaz'); c.update({'b': 10}); c.subtract(x=1); print(sorted(c.items()))
a, b = Counter(a=3, b=1), Counter(a=1, b=2, c=4)
print(sorted((a + b).items()), sorted((a - b).items()), sorted((a | b).items()), sorted((a & b).items()), sorted((+Counter(a=1, b=-2)).items()), sorted((-Counter(a=1, b=-2)).items()))
a += b; print(sorted(a.items()), type(a).__name__)
print(Counter(a=1) == Counter(a=1, b=0), Counter(a=1) == {'a': 1}, {'a': 1} == Counter(a=1), isinstance(Counter(), dict), Counter('ab') != Counter('abb'))
del c['nope']; del c['a']; print('a' in c, c.get('a', 'none'), sorted(c.keys()), sorted(c.copy().items()) == sorted(c.items()), type(c.copy()).__name__)
d = defaultdict(list); d['x'].append(1); d['x'].append(2); d['y']
print(sorted(d.items()), d.default_factory, 'z' in d, d.get('z'), len(d), isinstance(d, dict))
print(defaultdict(int, {'a': 1}), defaultdict(None, a=2), repr(defaultdict(list)))
n = defaultdict(int)
for w in 'the cat the hat the'.split(): n[w] += 1
print(sorted(n.items()), n == {'the': 3, 'cat': 1, 'hat': 1}, type(n.copy()).__name__, n.copy().default_factory)
n.default_factory = lambda: -1; print(n['new'])
for bad in [lambda: defaultdict(5), lambda: defaultdict(None)['k'], lambda: Counter(1), lambda: Counter('a', 'b')]:
    try: print(bad())
    except Exception as e: print(type(e).__name__)
q = deque(maxlen=3)
for i in range(5): q.append(i)
print(q, q.maxlen, list(q), len(q), q[0], q[-1], 3 in q, 9 in q)
u = deque([1, 2, 3]); u.appendleft(0); u.extendleft([-1, -2]); u.rotate(2); print(u, u.maxlen)
u.rotate(-3); print(u); u.rotate(0); u.rotate(100); print(u)
for i in range(20): u.append(i)
print(len(u), u[0], u[-1], u.popleft(), u.pop(), u.count(3), deque('abc') == deque('abc'), deque('ab') == deque('abc'))
u.clear(); print(u, bool(u), len(u)); u.extend('xyz'); u.reverse(); print(u, u.copy(), u.copy() is u)
u.remove('y'); print(u)
print(deque([1, 2, 3], 2), deque((), 0), deque('abc', maxlen=5))
z = deque([1, 2, 3], maxlen=3); z.appendleft(0); print(z); z.extendleft([9]); print(z)
for bad in [lambda: deque().pop(), lambda: deque().popleft(), lambda: deque([1])[5], lambda: deque(maxlen=-1), lambda: deque([1]).remove(2)]:
    try: print(bad())
    except Exception as e: print(type(e).__name__)
P = namedtuple('P', 'x y')
p = P(1, 2)
print(P._fields, p._fields, p._replace(y=5), p._asdict() == {'x': 1, 'y': 2}, P._make([3, 4]), P._make(range(2)), p)
for bad in [lambda: p._replace(z=1), lambda: P._make([1])]:
    try: print(bad())
    except Exception as e: print(type(e).__name__)
