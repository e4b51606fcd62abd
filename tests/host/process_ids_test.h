/* Shared set-up of the process-identity tests: the boot task is the
 * running task, the identity subsystems are initialised once, and a test
 * can run under credentials of its own making. */
#pragma once

#include <vemar/cred.h>
#include <vemar/pid.h>
#include <vemar/pid_namespace.h>
#include <vemar/user_namespace.h>
#include <vemar/nsproxy.h>
#include <vemar/utsname.h>
#include <vemar/sched.h>
#include <vemar/rcupdate.h>
#include <vemar/radix-tree.h>

extern "C" struct task_struct *get_current(void)
{
	return &init_task;
}

inline void identity_init_once()
{
	static bool done;
	if (done)
		return;
	done = true;
	radix_tree_init();
	pid_idr_init();
	cred_init();
	nsproxy_cache_init();
	uts_ns_init();
	uid_cache_init();
	user_namespaces_init();
	pid_namespaces_init();
	user_namespace_sysctl_init();
	/* Number 1 stays taken, as the first process keeps it: a namespace
	 * whose count falls back to empty counts as one whose first fork
	 * failed. */
	static struct pid *first = alloc_pid(&init_pid_ns, nullptr, 0);
	(void)first;
}

/* Credentials of the boot task with the given ids and effective set, in
 * the given user namespace; the caller drops them with put_cred. */
inline struct cred *make_cred(uid_t uid, u64 caps, struct user_namespace *ns = &init_user_ns)
{
	struct cred *c = prepare_creds();
	c->uid = c->euid = c->suid = c->fsuid = KUIDT_INIT(uid);
	c->gid = c->egid = c->sgid = c->fsgid = KGIDT_INIT(uid);
	c->cap_effective.val = c->cap_permitted.val = caps;
	if (ns != c->user_ns) {
		put_user_ns(c->user_ns);
		c->user_ns = get_user_ns(ns);
	}
	return c;
}

/* Runs the boot task under c for the scope's lifetime (both pointers). */
struct as_cred {
	const struct cred *saved_real, *saved;
	explicit as_cred(const struct cred *c) : saved_real(init_task.real_cred), saved(init_task.cred)
	{
		init_task.real_cred = c;
		init_task.cred = c;
	}
	~as_cred()
	{
		init_task.real_cred = saved_real;
		init_task.cred = saved;
	}
};

/* Runs fn with the boot task on c, which the task then owns with two
 * references as a real task does (c comes with one); returns the
 * credentials the task ended with, for drop_task_creds. */
template <typename F> const struct cred *run_as(struct cred *c, F fn)
{
	get_cred(c);
	const struct cred *end;
	{
		as_cred as(c);
		fn();
		end = init_task.cred;
	}
	return end;
}

inline void drop_task_creds(const struct cred *c)
{
	put_cred(c);
	put_cred(c);
}

/* Runs the pending RCU callbacks, so deferred frees are done; a free may
 * queue the next one (a pid's namespace after the pid). */
inline void flush_rcu()
{
	for (int i = 0; i < 4; i++)
		rcu_barrier();
}
