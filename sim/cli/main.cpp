/*
 * Passes the arguments on and returns the command's result as exit status.
 */
#include "cli/cli.h"

int main(int argc, char **argv) { return tarnwell_cli_main(argc, argv); }
