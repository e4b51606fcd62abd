/* Floating proportions with aging periods: each event type's share of all
 * recent events, where declaring a new period halves every count so old
 * events fade.  Writeback shares the dirty-page budget among devices this
 * way.  Types catch up with the periods lazily. */
#pragma once

#include <vemar/types.h>
#include <vemar/percpu_counter.h>
#include <vemar/spinlock.h>

#define FPROP_FRAC_SHIFT 10
#define FPROP_FRAC_BASE (1UL << FPROP_FRAC_SHIFT)
static_assert(FPROP_FRAC_BASE == 1024);

struct fprop_global {
	struct percpu_counter events;
	unsigned int period;
	unsigned int sequence;
};

struct fprop_local_single {
	s64 events;
	unsigned int period;
	raw_spinlock_t lock;
};

struct fprop_local_percpu {
	struct percpu_counter events;
	unsigned int period;
	raw_spinlock_t lock;
};

__BEGIN_DECLS
int fprop_global_init(struct fprop_global *p, gfp_t gfp);
void fprop_global_destroy(struct fprop_global *p);
bool fprop_new_period(struct fprop_global *p, int periods);

int fprop_local_init_single(struct fprop_local_single *pl);
void fprop_local_destroy_single(struct fprop_local_single *pl);
void __fprop_inc_single(struct fprop_global *p, struct fprop_local_single *pl);
void fprop_fraction_single(struct fprop_global *p, struct fprop_local_single *pl, unsigned long *numerator,
			   unsigned long *denominator);

int fprop_local_init_percpu(struct fprop_local_percpu *pl, gfp_t gfp);
void fprop_local_destroy_percpu(struct fprop_local_percpu *pl);
void __fprop_inc_percpu(struct fprop_global *p, struct fprop_local_percpu *pl);
void __fprop_inc_percpu_max(struct fprop_global *p, struct fprop_local_percpu *pl, int max_frac);
void fprop_fraction_percpu(struct fprop_global *p, struct fprop_local_percpu *pl, unsigned long *numerator,
			   unsigned long *denominator);
__END_DECLS
