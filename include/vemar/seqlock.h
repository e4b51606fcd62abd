/* Sequence counts: lock-free readers of data that one writer at a time
 * changes.  A reader retries while the count is odd (a write is under way)
 * or changed across its read.  The latch form keeps two copies, so a reader
 * that interrupts the writer (an NMI) still finds one complete copy at
 * index (count & 1). */
#pragma once

#include <vemar/types.h>
#include <vemar/compiler.h>
#include <vemar/atomic.h>
#include <asm/processor.h>

typedef struct seqcount {
	unsigned int sequence;
} seqcount_t;

typedef struct seqcount_latch {
	seqcount_t seqcount;
} seqcount_latch_t;

#define SEQCNT_ZERO(name) { .sequence = 0 }

static inline void seqcount_init(seqcount_t *s) { s->sequence = 0; }

static inline unsigned int read_seqcount_begin(const seqcount_t *s)
{
	unsigned int seq;
	while ((seq = READ_ONCE(s->sequence)) & 1)
		cpu_relax();
	smp_rmb();
	return seq;
}

static inline bool read_seqcount_retry(const seqcount_t *s, unsigned int start)
{
	smp_rmb();
	return READ_ONCE(s->sequence) != start;
}

static inline void write_seqcount_begin(seqcount_t *s)
{
	WRITE_ONCE(s->sequence, s->sequence + 1);
	smp_wmb();
}

static inline void write_seqcount_end(seqcount_t *s)
{
	smp_wmb();
	WRITE_ONCE(s->sequence, s->sequence + 1);
}

static inline unsigned int raw_read_seqcount_latch(const seqcount_latch_t *s)
{
	unsigned int seq = READ_ONCE(s->seqcount.sequence);
	smp_rmb();
	return seq;
}

static inline bool read_seqcount_latch_retry(const seqcount_latch_t *s, unsigned int start)
{
	smp_rmb();
	return READ_ONCE(s->seqcount.sequence) != start;
}

/* Between the two copies' updates: readers move to the other copy. */
static inline void raw_write_seqcount_latch(seqcount_latch_t *s)
{
	smp_wmb();
	WRITE_ONCE(s->seqcount.sequence, s->seqcount.sequence + 1);
	smp_wmb();
}
