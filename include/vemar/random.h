/* The kernel random generator as library code sees it. */
#pragma once

#include <vemar/types.h>

struct notifier_block;

__BEGIN_DECLS
void get_random_bytes(void *buf, size_t len);
/* Bytes taken straight from an architectural random instruction; the count
 * obtained, possibly 0. */
int get_random_bytes_arch(void *buf, int len);
/* 32 random bits, cheap enough for every system call. */
u32 get_random_u32(void);
/* The callback runs once when the generator is ready (possibly in interrupt
 * context); -EALREADY when it already is. */
int register_random_ready_notifier(struct notifier_block *nb);
__END_DECLS
