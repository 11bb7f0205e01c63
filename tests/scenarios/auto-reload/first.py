import time

n = 0
while True:
    n += 1
    print("first version", n)
    time.sleep(1)
