// The garbage-collected heap.
//
// A conservative, non-moving mark-and-sweep heap of 16-byte blocks. Every Python object and most
// run-time buffers live here. The heap is one or more areas: the first is handed over by the
// supervisor for each program run (gc_init); more are taken from the supervisor heap when an
// allocation cannot be met even after a collection, and given back when a sweep finds them
// empty. Any word that holds the exact address of an allocation's first block keeps it alive,
// so records that outlive what they point to are emptied (a cleared parse tree), and the dead
// machine stack is cleared before frames that live long are built over it (gc_clear_dead_stack
// in py/gchelper.h).
//
// The area record and the collector's state are in py/state.h (`kx_state_ctx.mem`); the heap
// lock is `kx_state_ctx.thread.gc_lock_depth` (bit 0 while a collection runs, heap locks counted
// in units of 2 above it; any non-zero value means locked).
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"

constexpr size_t GC_BLOCK_BYTES = 16;

// What the heap leaves free of the supervisor heap when it grows: room for what the supervisor
// allocates while a program runs (the flash cache's buffers, the text of the traceback that
// ends the run), so that a program that fills the RAM costs nothing else.
constexpr size_t GC_SUPERVISOR_RESERVE = 8 * 1024;

// gc_alloc flags.
constexpr unsigned GC_ALLOC_FLAG_HAS_FINALISER = 0x01; // run __del__ when the block dies
constexpr unsigned GC_ALLOC_FLAG_POINTER_FREE = 0x02;  // contents are never scanned

// Heap statistics (gc_info).
struct gc_info_t {
    size_t total;         // bytes in all pools
    size_t used;          // bytes in head and tail blocks
    size_t free;          // bytes in free blocks
    size_t max_free;      // longest run of free blocks, in blocks
    size_t num_1block;    // allocations of exactly one block
    size_t num_2block;    // allocations of exactly two blocks
    size_t max_block;     // largest allocation, in blocks
    size_t max_new_split; // largest block the supervisor heap could still give for a new area
                          // (its largest free block, as far as GC_SUPERVISOR_RESERVE stays free)
};

// Life of the heap.
void gc_init(void *start, void *end);
void gc_deinit();
bool gc_alloc_possible();
void gc_add(void *start, void *end);

// Allocation. All return zero-filled memory aligned to 16 bytes, or null.
void *gc_alloc(size_t n_bytes, unsigned alloc_flags);
void gc_free(void *ptr);
void *gc_realloc(void *ptr, size_t n_bytes, bool allow_move);
// Bytes in the allocation that starts at ptr (a whole number of blocks), 0 if ptr is no head.
size_t gc_nbytes(const void *ptr);

// Collection. gc_collect uses the firmware's root set (supervisor/shared/gc_collect.cpp); the
// building blocks below are for root providers.
void gc_collect();
void gc_collect_start();
void gc_collect_root(void **ptrs, size_t len);
void gc_collect_ptr(void *ptr);
void gc_collect_end();
// Scans the callee-saved registers and the machine stack up to `stack_top` (py/gchelper.h).
void gc_collect_regs_and_stack();

// Where an unreachable object with a finaliser meets its end: called during the sweep, with the
// heap locked, for every dead allocation whose finaliser bit is set and whose type word is set.
// This is the place where the object's __del__ method is looked up and called.
void gc_run_finaliser(kx_obj_t obj);

// The function the sweep actually calls for each dying finalisable object: gc_run_finaliser,
// unless a test has put its own in place to watch which objects are finalised and when. A
// replacement runs under the same conditions (heap locked, object still intact, freed right
// after), must not raise, and is put back to gc_run_finaliser when the test ends.
using gc_finaliser_fn_t = void (*)(kx_obj_t obj);
extern gc_finaliser_fn_t gc_finaliser_hook;

// Runs the finaliser of every allocation that has one, dead or alive, each once, with the heap
// locked as in a collection. The end of a program run calls it before tearing anything down, so
// that __del__ methods still find the program's globals, interned strings, files and pins. The
// allocations `first` accepts (when given) are finalised before all others: a file left open
// must write its last data while the volume and the card it is on still work.
void gc_finalise_all(bool (*first)(const void *obj) = nullptr);

// Queries.
bool gc_is_locked();
// True while a collection runs (and while gc_finalise_all runs the finalisers).
bool gc_is_collecting();
bool gc_ptr_on_heap(const void *ptr);
void gc_info(gc_info_t *info);
// The most bytes the pools of all areas held at once since gc_init (the heap's peak size; it
// stays readable after gc_deinit).
size_t gc_peak_total();
// Bytes of pool, at least, in an area added over a block of area_bytes from the supervisor heap.
size_t gc_area_pool_bytes(size_t area_bytes);
// Bytes Python could still allocate: the heap's free blocks and the pools of the areas it could
// still add from all the free memory of the supervisor heap (gc.mem_free()).
size_t gc_mem_free();

// Frees memory that came from either heap: None is ignored, a pointer into the garbage-collected
// heap goes to gc_free, anything else to the supervisor heap.
void tarnkit_free_obj(kx_obj_t obj);
