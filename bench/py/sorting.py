# Sorting records with key functions: several keys, stability across passes, reversed order,
# already sorted and reversed input, and plain lists of numbers and strings.
def make_records(n):
    seed = 42
    names = ["ada", "bob", "cy", "dee", "eve", "fay", "gus", "hal", "ivy", "jo"]
    out = []
    for i in range(n):
        seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF
        out.append((names[seed % 10] + str(seed % 97), (seed >> 8) % 1000, (seed >> 4) % 7, i))
    return out


def check(recs):
    total = 0
    by_score = sorted(recs, key=lambda r: r[1])
    total += by_score[0][3] + by_score[-1][3]
    # Two passes: stable sorting makes the second key the tie-break of the first.
    two = sorted(recs, key=lambda r: r[2])
    two.sort(key=lambda r: r[1], reverse=True)
    total += two[0][3] + two[len(two) // 2][3]
    by_name = sorted(recs, key=lambda r: (r[0], -r[1]))
    total += by_name[1][3]
    again = sorted(by_score, key=lambda r: r[1])  # already in order
    total += again[5][3]
    back = sorted(by_score, key=lambda r: -r[1])  # reversed input
    total += back[5][3]
    nums = [r[1] * 7 % 1001 for r in recs]
    nums.sort()
    total += nums[len(nums) // 3]
    names = sorted(r[0] for r in recs)
    total += len(names[0]) + len(names[-1])
    return total


recs = make_records(1200)
total = 0
for _ in range(320):
    total += check(recs)
print(total, sorted(recs, key=lambda r: (r[2], r[1]))[:3])
