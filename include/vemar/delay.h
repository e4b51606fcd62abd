/* Busy-wait delays on the architected counter, for drivers that must hold
 * off for microseconds where sleeping is impossible (arch/arm64/lib/delay.cpp). */
#pragma once

#include <vemar/types.h>

/* Tick rate of the scheduler clock; loops_per_jiffy is measured in it. */
#define HZ 300

__BEGIN_DECLS
/* Counter ticks per jiffy, set by the timer code; 0 until then, when the
 * delays use the counter frequency instead. */
extern unsigned long loops_per_jiffy;

void __delay(unsigned long cycles);
/* xloops is the delay in units of 2^-32 seconds (usecs * 0x10c7 rounded). */
void __const_udelay(unsigned long xloops);
void __udelay(unsigned long usecs);
void __ndelay(unsigned long nsecs);
/* Sleeping delays on the timer wheel (kernel/time/sleep_timeout.cpp): at
 * least msecs, rounded up to whole jiffies plus one. */
void msleep(unsigned int msecs);
unsigned long msleep_interruptible(unsigned int msecs);
__END_DECLS

#define udelay(n) __udelay(n)
#define ndelay(n) __ndelay(n)
