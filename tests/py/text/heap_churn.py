# Strings built, shared and cut up while the collector runs keep their text.
import gc

words = []
for i in range(200):
    w = '{:03d}-{}'.format(i, 'x' * (i % 7)) + '\u00e9' * (i % 3)
    words.append(w)
    if i % 50 == 0:
        gc.collect()
text = ','.join(words)
gc.collect()
parts = text.split(',')
print(len(parts), parts == words, parts[123], parts[-1])

shared = []
for w in words[:50]:
    b = w.encode()
    shared.append((b, b.decode(), bytes(w, 'utf-8')))
gc.collect()
print(all(shared[i][0].decode() == words[i] == shared[i][1] and shared[i][2] == shared[i][0] for i in range(50)))

pieces = ['%s|%5d|%-4s|%x' % (words[i][:3], i, words[i][-1], i) for i in range(len(words))]
gc.collect()
print(pieces[7], pieces[199], len(''.join(pieces)))
print(text.replace(',', ';;', 3)[:40], text.count('\u00e9'), text.rsplit(',', 2)[1:])
