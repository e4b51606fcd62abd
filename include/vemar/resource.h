/* Resource limits and the system-information records of the process
 * calls: the limit numbers, the pair as programs see it, the process-times
 * and system-summary records, and the checks every limit change makes. */
#pragma once

#include <vemar/types.h>
#include <vemar/signal_group.h>

#define RLIMIT_CPU 0
#ifndef RLIMIT_FSIZE
#define RLIMIT_FSIZE 1
#endif
#define RLIMIT_DATA 2
#define RLIMIT_STACK 3
#define RLIMIT_CORE 4
#define RLIMIT_RSS 5
#ifndef RLIMIT_NOFILE
#define RLIMIT_NOFILE 7
#endif
#define RLIMIT_MEMLOCK 8
#define RLIMIT_AS 9
#define RLIMIT_LOCKS 10
#define RLIMIT_MSGQUEUE 12
#define RLIMIT_NICE 13
#define RLIMIT_RTPRIO 14
#define RLIMIT_RTTIME 15
#define RLIM64_INFINITY (~0ULL)
#define COMPAT_RLIM_INFINITY 0xffffffffU

/* The process-times record: clock ticks of 100 per second. */
struct tms {
	long tms_utime;
	long tms_stime;
	long tms_cutime;
	long tms_cstime;
};
static_assert(sizeof(struct tms) == 32);

/* The system summary (112 bytes). */
struct sysinfo_record {
	long uptime;
	unsigned long loads[3];
	unsigned long totalram;
	unsigned long freeram;
	unsigned long sharedram;
	unsigned long bufferram;
	unsigned long totalswap;
	unsigned long freeswap;
	u16 procs;
	u16 pad;
	unsigned long totalhigh;
	unsigned long freehigh;
	u32 mem_unit;
	/* padded to 112 bytes by the record's alignment */
};
static_assert(sizeof(struct sysinfo_record) == 112);
static_assert(__builtin_offsetof(struct sysinfo_record, procs) == 80);
static_assert(__builtin_offsetof(struct sysinfo_record, totalhigh) == 88);
static_assert(__builtin_offsetof(struct sysinfo_record, mem_unit) == 104);

/* The checks of a new limit pair before any task is looked at: a
 * resource out of range or soft above hard is -22, an open-files hard
 * limit above nr_open is -1. */
constexpr int rlimit_check_new(unsigned int resource, const struct rlimit64 &r, unsigned int nr_open)
{
	if (resource >= RLIM_NLIMITS)
		return -22;
	if (r.rlim_cur > r.rlim_max)
		return -22;
	if (resource == RLIMIT_NOFILE && r.rlim_max > nr_open)
		return -1;
	return 0;
}

/* A limit pair read through the 32-bit setrlimit: all ones is infinity. */
constexpr struct rlimit64 rlimit_from_compat(u32 cur, u32 max)
{
	return { cur == COMPAT_RLIM_INFINITY ? RLIM64_INFINITY : cur, max == COMPAT_RLIM_INFINITY ? RLIM64_INFINITY : max };
}

/* The 32-bit getrlimit caps each value at 0xffffffff. */
constexpr u32 rlimit_to_compat(u64 v)
{
	return v > COMPAT_RLIM_INFINITY ? COMPAT_RLIM_INFINITY : (u32)v;
}

struct task_struct;

__BEGIN_DECLS
int do_prlimit(struct task_struct *tsk, unsigned int resource, struct rlimit64 *new_rlim,
	       struct rlimit64 *old_rlim);
__END_DECLS
