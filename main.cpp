// Start-up and the run loop.
#include "supervisor/shared/tarnwell_main.h"
#include "supervisor/shared/messages.h"

int tarnwell_main() {
    (void)KX_ERROR_TEXT("soft reboot\r\n");
    return 0;
}
