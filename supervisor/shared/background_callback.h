// Deferred work for the interpreter thread.
//
// Interrupt and timer code queues a record (owned by the caller, usually static); the
// interpreter thread runs everything queued at its check points and in its waits. A record is
// queued at most once: queuing it again before it runs only updates what it will run.
#pragma once

typedef void (*background_callback_fun)(void *data);

struct background_callback_t {
    background_callback_fun fun;
    void *data;
    background_callback_t *next;
    background_callback_t *prev;
};

void background_callback_add(background_callback_t *cb, background_callback_fun fun, void *data);
void background_callback_add_core(background_callback_t *cb);
void background_callback_run_all();
// Drops every queued record that lives in, or points into, the garbage-collected heap.
void background_callback_reset();
void background_callback_gc_collect();
bool background_callback_pending();
