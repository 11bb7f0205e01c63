#include "cli/cli.h"
#include <cstdio>
int tarnwell_cli_main(int argc, char **argv) { std::puts("tarnwell"); return 0; }
