/* Splitting a command line into an argument vector, for starting helper
 * programs from the kernel. */
#pragma once

#include <vemar/types.h>

__BEGIN_DECLS
char **argv_split(gfp_t gfp, const char *str, int *argcp);
void argv_free(char **argv);
__END_DECLS
