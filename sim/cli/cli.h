// The `tarnwell` command.
#pragma once
int tarnwell_cli_main(int argc, char **argv);
