/* The vDSO's interface to the kernel: the time records of its data page
 * and the offsets of the image's symbols the kernel uses. */
#pragma once

#include <vemar/types.h>
#include <generated/vdso-offsets.h>

/* The user address of a vDSO symbol in the current address space. */
#define VDSO_SYMBOL(base, name) ((unsigned long)(base) + vdso_offset_##name)

struct vdso_timestamp {
	u64 sec;
	u64 nsec;
};

/* Record 0: every clock but the raw monotonic one; record 1: that one. */
struct vdso_data {
	u32 seq;	/* odd while the writer updates */
	s32 clock_mode; /* 0: no user counter reads; 0x7fffffff: time namespace */
	u64 cycle_last;
	u64 mask;
	u32 mult;
	u32 shift;
	struct vdso_timestamp basetime[12];
	s32 tz_minuteswest;
	s32 tz_dsttime;
	u32 hrtimer_res;
	u32 __unused;
};

__BEGIN_DECLS
extern struct vdso_data *vdso_data;
__END_DECLS
