/* The time-data records of the vDSO's data page: what timekeeping
 * publishes for the user-space clock readers.  Record 0 serves every clock
 * but the raw monotonic one, record 1 that one. */
#pragma once

#include <vemar/types.h>

#define VDSO_CLOCK_TIMES 12
/* The counter bits readers may use. */
#define VDSO_COUNTER_MASK 0x00ffffffffffffffULL
/* The mode of a time namespace's page (its entries are offsets). */
#define VDSO_MODE_TIMENS 0x7fffffff

struct vdso_timestamp {
	u64 sec;
	u64 nsec; /* shifted for the high-resolution clocks, plain for the coarse ones */
};

struct vdso_data {
	u32 seq;	  /* odd while the kernel writes */
	s32 mode;	  /* the clock source's vDSO mode; 0: use the system call */
	u64 last_cycles;  /* counter value at the last accumulation */
	u64 mask;
	u32 mult;
	u32 shift;
	struct vdso_timestamp clock_times[VDSO_CLOCK_TIMES]; /* indexed by clock id */
	s32 zone_west;
	s32 zone_dst;
	u32 resolution;	  /* hrtimer_resolution, nanoseconds */
	u32 reserved;
};
static_assert(sizeof(struct vdso_data) == 240);
static_assert(__builtin_offsetof(struct vdso_data, clock_times) == 32);
static_assert(__builtin_offsetof(struct vdso_data, zone_west) == 224);
