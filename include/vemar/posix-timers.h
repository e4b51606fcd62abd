/* The user-visible clocks, sleeps and timers: the per-clock operations
 * table the clock and timer calls dispatch through, the POSIX timer
 * record, the interval timers, and the sleep helpers on high-resolution
 * timers (nanosleep, schedule_hrtimeout) with their restart record. */
#pragma once

#include <vemar/types.h>
#include <vemar/ktime.h>
#include <vemar/list.h>
#include <vemar/spinlock.h>
#include <vemar/hrtimer.h>
#include <vemar/rcupdate.h>
#include <vemar/timerqueue.h>
#include <vemar/cputime_types.h>

#ifndef __user
#define __user
#endif

typedef int clockid_t;

struct task_struct;
struct pid;
struct sigqueue;
struct signal_group;
struct restart_block;
struct ksiginfo;

#define CLOCK_PROCESS_CPUTIME_ID 2
#define CLOCK_THREAD_CPUTIME_ID 3
#define CLOCK_MONOTONIC_RAW 4
#define CLOCK_REALTIME_COARSE 5
#define CLOCK_MONOTONIC_COARSE 6
#define CLOCK_REALTIME_ALARM 8
#define CLOCK_BOOTTIME_ALARM 9
#define MAX_CLOCKS 16

#ifndef TIMER_ABSTIME
#define TIMER_ABSTIME 0x01
#endif

/* Notification kinds of a sigevent. */
#ifndef SIGEV_SIGNAL
#define SIGEV_SIGNAL 0
#endif
#ifndef SIGEV_NONE
#define SIGEV_NONE 1
#endif
#ifndef SIGEV_THREAD
#define SIGEV_THREAD 2
#endif
#ifndef SIGEV_THREAD_ID
#define SIGEV_THREAD_ID 4
#endif

#ifndef ITIMER_REAL
#define ITIMER_REAL 0
#endif
#ifndef ITIMER_VIRTUAL
#define ITIMER_VIRTUAL 1
#endif
#ifndef ITIMER_PROF
#define ITIMER_PROF 2
#endif

/* Where an interrupted sleep writes its remaining time. */
enum timespec_type {
	TT_NONE = 0,
	TT_NATIVE = 1,
	TT_COMPAT = 2,
};

struct itimerspec64 {
	struct timespec64 it_interval;
	struct timespec64 it_value;
};

struct __kernel_old_itimerval {
	struct __kernel_old_timeval it_interval;
	struct __kernel_old_timeval it_value;
};

/* The user's sigevent record (64 bytes). */
struct user_sigevent {
	u64 sigev_value;
	s32 sigev_signo;
	s32 sigev_notify;
	s32 sigev_notify_thread_id;
	s32 pad[11];
};
static_assert(sizeof(struct user_sigevent) == 64);

struct k_itimer;

/* The CPU-timer part of a POSIX timer: its node on a CPU-timer queue (the
 * expiry in ns of the sampled clock; 0 = not armed), the queue it is on,
 * the target thread or process, its link on a firing list, and whether
 * the expiry pass has collected it (1) and timer_settime then reset it
 * (-1).  A sleep's temporary timer has no signal entry and wakes
 * it_process instead. */
struct cpu_timer {
	struct timerqueue_node node;
	struct timerqueue_head *head;
	struct pid *pid;
	struct list_head elist;
	int firing;
	struct task_struct *it_process;
};

/* The operations of one kind of clock; an absent slot is not supported. */
struct posix_clock_kind {
	int (*clock_getres)(const clockid_t which_clock, struct timespec64 *tp);
	int (*clock_set)(const clockid_t which_clock, const struct timespec64 *tp);
	int (*clock_get_timespec)(const clockid_t which_clock, struct timespec64 *tp);
	ktime_t (*clock_get_ktime)(const clockid_t which_clock);
	int (*clock_adj)(const clockid_t which_clock, void *tx);
	int (*timer_create)(struct k_itimer *timer);
	int (*nsleep)(const clockid_t which_clock, int flags, const struct timespec64 *tp);
	int (*timer_set)(struct k_itimer *timr, int flags, struct itimerspec64 *new_setting,
			 struct itimerspec64 *old_setting);
	int (*timer_del)(struct k_itimer *timr);
	void (*timer_get)(struct k_itimer *timr, struct itimerspec64 *cur_setting);
	void (*timer_rearm)(struct k_itimer *timr);
	s64 (*timer_forward)(struct k_itimer *timr, ktime_t now);
	ktime_t (*timer_remaining)(struct k_itimer *timr, ktime_t now);
	int (*timer_try_to_cancel)(struct k_itimer *timr);
	void (*timer_arm)(struct k_itimer *timr, ktime_t expires, bool absolute, bool sigev_none);
	void (*timer_wait_running)(struct k_itimer *timr);
};

/* One POSIX timer of a process. */
struct k_itimer {
	struct list_head list;
	struct hlist_node hash_link;
	spinlock_t it_lock;
	const struct posix_clock_kind *clock_kind;
	clockid_t it_clock;
	int it_id;
	int it_active;
	s64 it_overrun;
	s64 it_overrun_last;
	int it_requeue_pending;
	int it_sigev_notify;
	ktime_t it_interval;
	struct signal_group *it_signal;
	struct pid *it_pid;
	struct sigqueue *sigq;
	union {
		struct {
			struct hrtimer timer;
		} real;
		struct cpu_timer cpu;
	} it;
	struct rcu_head rcu;
};

__BEGIN_DECLS
int get_timespec64(struct timespec64 *ts, const void __user *uts);
int put_timespec64(const struct timespec64 *ts, void __user *uts);
int get_itimerspec64(struct itimerspec64 *it, const void __user *uit);
int put_itimerspec64(const struct itimerspec64 *it, void __user *uit);

/* High-resolution sleeps (kernel/time/hrtimer_sleep.cpp). */
void hrtimer_sleeper_start_expires(struct hrtimer_sleeper *sl, enum hrtimer_mode mode);
long hrtimer_nanosleep(ktime_t rqtp, const enum hrtimer_mode mode, const clockid_t clockid);
int nanosleep_copyout(struct restart_block *restart, struct timespec64 *ts);
int schedule_hrtimeout_range_clock(ktime_t *expires, u64 delta, const enum hrtimer_mode mode, clockid_t clock_id);
int schedule_hrtimeout_range(ktime_t *expires, u64 delta, const enum hrtimer_mode mode);
int schedule_hrtimeout(ktime_t *expires, const enum hrtimer_mode mode);

/* POSIX timers and interval timers (kernel/time/posix-timers.cpp,
 * kernel/time/itimer.cpp). */
void exit_itimers(struct task_struct *tsk);
void posixtimer_rearm(struct ksiginfo *info);
bool posix_timer_event(struct k_itimer *timr, int si_private);
int common_timer_set(struct k_itimer *timr, int flags, struct itimerspec64 *new_setting,
		     struct itimerspec64 *old_setting);
int common_timer_del(struct k_itimer *timer);
void common_timer_get(struct k_itimer *timr, struct itimerspec64 *cur_setting);
enum hrtimer_restart it_real_fn(struct hrtimer *timer);
int do_setitimer(int which, struct itimerspec64 *value, struct itimerspec64 *ovalue);
int do_getitimer(int which, struct itimerspec64 *value);
/* The real interval timer's re-arm when its SIGALRM is taken. */
void itimer_real_rearm(struct signal_group *sig);
void exit_itimer_real(struct signal_group *sig);

/* CPU-time clocks and timers (kernel/time/posix-cpu-timers.cpp). */
extern const struct posix_clock_kind clock_posix_cpu;
extern const struct posix_clock_kind clock_process;
extern const struct posix_clock_kind clock_thread;
void run_posix_cpu_timers(void);
void set_process_cpu_timer(struct task_struct *task, unsigned int clkid, u64 *newval, u64 *oldval);
int update_rlimit_cpu(struct task_struct *task, unsigned long rlim_new);
void thread_group_sample_cputime(struct task_struct *tsk, u64 *samples);
void posix_cpu_timers_exit(struct task_struct *tsk);
void posix_cpu_timers_exit_group(struct task_struct *tsk);
__END_DECLS

/* CPU clock ids: the sample kind in bits 0-1 (3 marks a dynamic clock),
 * the per-thread flag in bit 2, and the NOT of the target pid above (all
 * ones: the caller). */
#define CPUCLOCK_PERTHREAD_MASK 4
#define CPUCLOCK_CLOCK_MASK 3
#define CLOCKFD 3
static inline pid_t cpuclock_pid(clockid_t clock) { return ~(clock >> 3); }
static inline bool cpuclock_perthread(clockid_t clock) { return clock & CPUCLOCK_PERTHREAD_MASK; }
static inline unsigned int cpuclock_which(clockid_t clock) { return (unsigned int)clock & CPUCLOCK_CLOCK_MASK; }
static inline clockid_t make_process_cpuclock(pid_t pid, unsigned int which)
{
	return (clockid_t)(((unsigned int)~pid << 3) | which);
}
static inline clockid_t make_thread_cpuclock(pid_t pid, unsigned int which)
{
	return make_process_cpuclock(pid, which) | CPUCLOCK_PERTHREAD_MASK;
}
#define PROCESS_CLOCK make_process_cpuclock(0, 2)
#define THREAD_CLOCK make_thread_cpuclock(0, 2)

/* A user time value as the clock calls check it: seconds >= 0 and
 * nanoseconds in 0..999999999. */
static inline bool user_timespec_valid(s64 sec, s64 nsec)
{
	return sec >= 0 && nsec >= 0 && nsec < 1000000000LL;
}

/* Seconds at or above the largest ktime saturate to KTIME_MAX. */
static inline ktime_t timespec_to_ktime_sat(s64 sec, s64 nsec)
{
	if (sec >= KTIME_SEC_MAX)
		return KTIME_MAX;
	return sec * 1000000000LL + nsec;
}

/* The global POSIX timer hash: 512 buckets, indexed by the owner's
 * address folded to 32 bits, xored with the id, times 0x61C88647, top 9
 * bits. */
static inline unsigned int posix_timer_hash_index(unsigned long sig_addr, int id)
{
	u32 folded = (u32)sig_addr ^ (u32)(sig_addr >> 32);
	return (u32)((folded ^ (u32)id) * 0x61C88647U) >> (32 - 9);
}
