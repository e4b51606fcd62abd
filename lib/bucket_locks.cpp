/* Bucket spinlock arrays. */
#include <vemar/bucket_locks.h>
#include <vemar/cpumask.h>
#include <vemar/errno.h>
#include <vemar/kernel.h>
#include <vemar/slab.h>

extern "C" {

int __alloc_bucket_spinlocks(spinlock_t **locks, unsigned int *locks_mask, size_t max_size,
			     unsigned int cpu_mult, gfp_t gfp, const char *, struct lock_class_key *)
{
	unsigned int size;
	if (cpu_mult) {
		unsigned int nr_pcpus = num_possible_cpus();
		size = min(min(nr_pcpus, 64U) * cpu_mult, (unsigned int)max_size);
	} else {
		size = (unsigned int)max_size;
	}

	spinlock_t *tlocks = nullptr;
	if (size) {
		tlocks = (spinlock_t *)kvcalloc(size, sizeof(spinlock_t), gfp);
		if (!tlocks)
			return -ENOMEM;
		for (unsigned int i = 0; i < size; i++)
			spin_lock_init(&tlocks[i]);
	}
	*locks = tlocks;
	*locks_mask = size - 1;
	return 0;
}

void free_bucket_spinlocks(spinlock_t *locks)
{
	kvfree(locks);
}

} // extern "C"
