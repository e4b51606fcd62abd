/* Probing for a signature in device memory (option ROMs, firmware tables
 * mapped as I/O).  Used by drivers before they trust a mapping. */
#pragma once

#include <vemar/types.h>

__BEGIN_DECLS
/* True when the length bytes at io_addr equal signature. */
bool check_signature(const volatile void *io_addr, const unsigned char *signature, int length);
__END_DECLS
