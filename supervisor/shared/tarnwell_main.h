// Start-up and the run loop.
#pragma once
int tarnwell_main();
