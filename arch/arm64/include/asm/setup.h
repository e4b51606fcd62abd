/* Architecture start-up entry points called from start_kernel. */
#pragma once

#include <vemar/types.h>

__BEGIN_DECLS
void smp_setup_processor_id(void);
__END_DECLS
