/* Halt, power-off and restart: the architecture's machine_* calls and the
 * power-off hook firmware code installs. */
#pragma once

#include <vemar/types.h>

__BEGIN_DECLS
extern void (*pm_power_off)(void);
void machine_halt(void) __noreturn;
void machine_power_off(void);
void machine_restart(char *cmd) __noreturn;
__END_DECLS
