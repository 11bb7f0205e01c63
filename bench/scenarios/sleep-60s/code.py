import time

print("going to sleep")
time.sleep(60)
print("awake after", time.monotonic(), "s")
