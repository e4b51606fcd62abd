/* Stable in-place merge sort of a list_head list.  cmp returns > 0 when a
 * must come after b, <= 0 otherwise (equal entries keep their order). */
#pragma once

#include <vemar/list.h>

typedef int (*list_cmp_func_t)(void *priv, const struct list_head *a, const struct list_head *b);

__BEGIN_DECLS
void list_sort(void *priv, struct list_head *head, list_cmp_func_t cmp);
__END_DECLS
