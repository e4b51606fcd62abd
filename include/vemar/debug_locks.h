/* The lock-debugging switch: turned off after the first serious problem
 * (an oops, a panic, a lock-debugging report) so later reports do not bury
 * the first. */
#pragma once

#include <vemar/types.h>

__BEGIN_DECLS
extern int debug_locks;
extern int debug_locks_silent;
int debug_locks_off(void);
__END_DECLS
