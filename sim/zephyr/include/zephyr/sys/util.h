/* Small helpers shared by the driver headers. */
#pragma once

#ifndef BIT
#define BIT(n) (1u << (n))
#endif
