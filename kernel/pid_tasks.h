/* Walking the tasks attached to a pid under one type (the members of a
 * process group or session, the task of a pid).  The caller holds
 * tasklist_lock or the RCU read lock. */
#pragma once

#include <vemar/sched.h>
#include <vemar/pid.h>

template <typename Fn>
inline bool for_each_pid_task(struct pid *pid, enum pid_type type, Fn fn)
{
	if (!pid)
		return false;
	for (struct hlist_node *n = READ_ONCE(pid->tasks[type].first); n; n = READ_ONCE(n->next)) {
		auto *t = reinterpret_cast<struct task_struct *>(reinterpret_cast<char *>(n) -
								 __builtin_offsetof(struct task_struct, pid_links) -
								 (size_t)type * sizeof(struct hlist_node));
		if (fn(t))
			return true;
	}
	return false;
}
