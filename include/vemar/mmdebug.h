/* Names of the memory manager's flag bits, for printing page, allocation
 * and mapping flags. */
#pragma once

#include <vemar/types.h>

struct trace_print_flags {
	unsigned long mask;
	const char *name;
};

__BEGIN_DECLS
/* Each ends with an entry whose name is NULL. */
extern const struct trace_print_flags pageflag_names[];
extern const struct trace_print_flags gfpflag_names[];
extern const struct trace_print_flags vmaflag_names[];
__END_DECLS
