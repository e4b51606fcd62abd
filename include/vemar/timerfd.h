/* timerfd: timers whose expirations are read from a descriptor as a count
 * (fs/timerfd.cpp). */
#pragma once

#include <vemar/types.h>

#ifndef __user
#define __user
#endif

#define TFD_TIMER_ABSTIME 0x1
#define TFD_TIMER_CANCEL_ON_SET 0x2
#define TFD_CLOEXEC 0x80000
#define TFD_NONBLOCK 0x800
/* Set the expiry count (a u64 through the argument pointer). */
#define TFD_IOC_SET_TICKS 0x40085400U

struct itimerspec64;

__BEGIN_DECLS
long sys_timerfd_create(int clockid, int flags);
long sys_timerfd_settime(int ufd, int flags, const void __user *utmr, void __user *otmr);
long sys_timerfd_gettime(int ufd, void __user *otmr);
int do_timerfd_settime(int ufd, int flags, const struct itimerspec64 *new_value, struct itimerspec64 *old_value);
int do_timerfd_gettime(int ufd, struct itimerspec64 *t);
/* The real-time clock was set: cancel-on-set timers learn of it. */
void timerfd_clock_was_set(void);
/* After a resume: the same check, from a worker. */
void timerfd_resume(void);
__END_DECLS
