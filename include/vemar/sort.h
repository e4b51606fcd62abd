/* In-place heapsort of arrays of fixed-size elements: no recursion, no
 * extra memory, O(n log n) worst case, not stable.  cmp returns < 0, 0 or
 * > 0; the result is ascending.  With a null swap function a word-sized
 * swap is chosen from the element size. */
#pragma once

#include <vemar/types.h>

typedef void (*swap_func_t)(void *a, void *b, int size);
typedef int (*cmp_r_func_t)(const void *a, const void *b, const void *priv);
typedef int (*cmp_func_t)(const void *a, const void *b);

__BEGIN_DECLS
void sort_r(void *base, size_t num, size_t size, cmp_r_func_t cmp, swap_func_t swap, const void *priv);
void sort(void *base, size_t num, size_t size, cmp_func_t cmp, swap_func_t swap);
__END_DECLS
