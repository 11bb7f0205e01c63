# Record-heavy code: small objects built, updated and sorted.
class Account:
    def __init__(self, ident, owner, balance):
        self.ident = ident
        self.owner = owner
        self.balance = balance
        self.history = []

    def deposit(self, amount):
        self.balance += amount
        self.history.append(amount)

    def withdraw(self, amount):
        if amount > self.balance:
            return False
        self.balance -= amount
        self.history.append(-amount)
        return True


def simulate(n_accounts, n_ops):
    accounts = [Account(i, "owner%d" % (i % 17), i * 10) for i in range(n_accounts)]
    seed = 7
    refused = 0
    for _ in range(n_ops):
        seed = (seed * 69069 + 1) & 0xFFFFFFF
        acct = accounts[seed % n_accounts]
        amount = (seed >> 8) % 200
        if seed & 1:
            acct.deposit(amount)
        elif not acct.withdraw(amount):
            refused += 1
        if len(acct.history) > 20:
            acct.history = acct.history[-10:]
    richest = sorted(accounts, key=lambda a: (-a.balance, a.ident))[:3]
    return refused, [(a.ident, a.balance) for a in richest]


print(simulate(200, 2200000))
