/* Integer powers and square roots, without floating point. */
#pragma once

#include <vemar/types.h>

__BEGIN_DECLS
u64 int_pow(u64 base, unsigned int exp);
unsigned long int_sqrt(unsigned long x);
__END_DECLS
