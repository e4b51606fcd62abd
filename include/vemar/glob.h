/* Shell-style pattern matching ('?', '*', '[...]' classes and '\' escapes)
 * over whole strings, for tables of names chosen by pattern (test filters,
 * device and firmware names). */
#pragma once

#include <vemar/types.h>

__BEGIN_DECLS
bool glob_match(const char *pat, const char *str);
__END_DECLS
