/* The lock word of every spinlock: the queued spinlock (vemar/qspinlock.h),
 * whose waits use this architecture's exclusive-monitor WFE loop
 * (asm/processor.h). */
#pragma once

#include <vemar/qspinlock.h>

typedef struct qspinlock arch_spinlock_t;

#define arch_spin_lock queued_spin_lock
#define arch_spin_trylock queued_spin_trylock
#define arch_spin_unlock queued_spin_unlock
#define arch_spin_is_locked queued_spin_is_locked
