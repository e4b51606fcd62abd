/* PSCI firmware calls.  Until the firmware drivers are probed, the early
 * form finds the conduit (HVC or SMC) from the flattened device tree. */
#pragma once

#include <vemar/types.h>

#define PSCI_0_2_FN_SYSTEM_OFF 0x84000008UL
#define PSCI_0_2_FN_SYSTEM_RESET 0x84000009UL

__BEGIN_DECLS
/* Issues PSCI function fn with no arguments; returns x0, or -19 (no
 * device) when the device tree names no PSCI conduit. */
long psci_early_call(unsigned long fn);
/* Until the PSCI driver is built: installs PSCI's power-off and restart
 * when the device tree names a PSCI 0.2 or later conduit. */
void psci_early_init(void);
__END_DECLS
