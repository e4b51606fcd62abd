/* Arrays of bucket spinlocks sized by the number of CPUs, for hash tables
 * that lock per bucket group: a hash picks lock hash & mask. */
#pragma once

#include <vemar/types.h>
#include <vemar/gfp.h>
#include <vemar/spinlock.h>

struct lock_class_key;

__BEGIN_DECLS
int __alloc_bucket_spinlocks(spinlock_t **locks, unsigned int *lock_mask, size_t max_size,
			     unsigned int cpu_mult, gfp_t gfp, const char *name, struct lock_class_key *key);
void free_bucket_spinlocks(spinlock_t *locks);
__END_DECLS

static inline int alloc_bucket_spinlocks(spinlock_t **locks, unsigned int *lock_mask, size_t max_size,
					 unsigned int cpu_mult, gfp_t gfp)
{
	return __alloc_bucket_spinlocks(locks, lock_mask, max_size, cpu_mult, gfp, "bucket", nullptr);
}
