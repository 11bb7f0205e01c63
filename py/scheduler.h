// Asynchronous requests to the interpreter thread: a keyboard interrupt from the console, a
// reload from the supervisor. Both set the one pending-exception word, which the interpreter
// examines at its check points.
#pragma once

// Makes the preallocated KeyboardInterrupt the pending exception (interrupt context).
void kx_sched_keyboard_interrupt();
// Makes the preallocated reload exception the pending exception (any context).
void kx_sched_reload();
