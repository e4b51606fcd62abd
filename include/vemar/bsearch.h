/* Binary search of a sorted array of fixed-size elements.  cmp(key, elt)
 * must order consistently with the array; with several matches any one may
 * be returned. */
#pragma once

#include <vemar/types.h>

typedef int (*cmp_func_t)(const void *a, const void *b);

__BEGIN_DECLS
void *bsearch(const void *key, const void *base, size_t num, size_t size, cmp_func_t cmp);
__END_DECLS
