# What a failed json.loads built, or any memory freed before, comes back at the next collection
# when the code runs from a module imported from source, from exec or from eval, as it does in
# the program itself. The lexer, the parse tree and the compiler's records are freed before such
# code runs, and the frames of import and exec are built over whatever the calling code left in
# the dead stack: a word left pointing at freed memory, there or in a module's own records, would
# keep whatever the heap puts at that address next alive (the chain of containers of the failed
# call, or here a chain through every block the heap can give).
import gc
import os
import sys

DIR = "/released"
os.mkdir(DIR)
sys.path.insert(0, DIR)

CODE = """
import gc
import json


def failed_load():
    try:
        json.loads('[{"":' * 50000)
    except MemoryError:
        pass


def filled_heap():
    # every block the heap can give, linked both ways: keeping any of them keeps them all
    first = last = [None, None]
    try:
        while True:
            last[1] = [last, None]
            last = last[1]
    except MemoryError:
        pass
    first = last = None


def released(how):
    gc.collect()
    start = gc.mem_alloc()
    for build in (failed_load, filled_heap, failed_load):
        build()
        gc.collect()
        print(how, build.__name__, "memory back:", gc.mem_alloc() - start < 4096)
"""


def write_module(name, how):
    with open(DIR + "/" + name + ".py", "w") as f:
        f.write(CODE + "\nreleased(%r)\n" % how)


write_module("built_at_import", "import")
import built_at_import


def import_in_a_function():
    write_module("built_in_function", "import in a function")
    import built_in_function


import_in_a_function()
exec(CODE + "\nreleased('exec')\n", {})
exec(compile(CODE + "\nreleased('exec of compile')\n", "<compiled>", "exec"), {})
namespace = {}
exec(CODE, namespace)
eval("released('eval')", namespace)
