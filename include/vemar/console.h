/* Consoles.  Until the console layer is in place, start-up writes through the
 * early console that the device tree's stdout-path names. */
#pragma once

#include <vemar/types.h>

__BEGIN_DECLS
/* Writes to the early console, setting it up from the early device tree on
 * first use; output before that is possible is dropped. */
void early_console_write(const char *s, unsigned int n);
__END_DECLS
