/* The record a thread group shares: here the pids of the group, its
 * process group and its session, indexed by pid type (the slot of
 * PIDTYPE_PID is unused: a task's own pid is in the task).  The signal
 * code grows it with the group's signal state. */
#pragma once

#include <vemar/pid.h>

struct signal_group {
	struct pid *pids[PIDTYPE_MAX];
};

__BEGIN_DECLS
extern struct signal_group init_signals;
__END_DECLS
