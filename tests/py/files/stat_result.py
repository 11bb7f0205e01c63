# What os.stat gives for a file and a directory. (Its result is the program's last allocation, so
# the allocation-fault run that fails that one checks that os.stat raises MemoryError then.)
import os

with open("/twelve.txt", "w") as f:
    f.write("twelve bytes")
os.mkdir("/dir")
for path in ("/", "/dir", "/twelve.txt"):
    st = os.stat(path)
    print(path, len(st), hex(st[0]), st[6], st[7] == st[8] == st[9])
print(os.stat("/twelve.txt")[6])
