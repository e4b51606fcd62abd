/* Memory and string routines.  The block and string primitives are the
 * architecture's (asm/string.h); lib/ adds the kernel's own string helpers here. */
#pragma once

#include <vemar/types.h>
#include <asm/string.h>
