# Counting the solutions of the n-queens puzzle by backtracking over sets of attacked lines.
def solve(n):
    count = 0
    cols = [False] * n
    diag1 = [False] * (2 * n)
    diag2 = [False] * (2 * n)

    def place(row):
        nonlocal count
        if row == n:
            count += 1
            return
        for c in range(n):
            if not cols[c] and not diag1[row + c] and not diag2[row - c + n]:
                cols[c] = diag1[row + c] = diag2[row - c + n] = True
                place(row + 1)
                cols[c] = diag1[row + c] = diag2[row - c + n] = False

    place(0)
    return count


counts = [solve(n) for n in range(4, 12)]
print(counts, all([solve(n) for n in range(4, 12)] == counts for _ in range(4)))
