// The board's entry point: the operating system's main thread runs `main`, which hands over to
// the supervisor and returns its result.
#include "supervisor/shared/tarnwell_main.h"

int main(void) { return tarnwell_main(); }
