/* In-kernel cases of the process identity code: the boot task carries the
 * initial credentials, pids and namespaces; the caches made at start-up
 * serve prepare and put; a credential override is undone without a trace;
 * a pid namespace and a user namespace can be made and freed. */
#include <vemar/ktest.h>
#include <vemar/cred.h>
#include <vemar/pid.h>
#include <vemar/pid_namespace.h>
#include <vemar/user_namespace.h>
#include <vemar/nsproxy.h>
#include <vemar/utsname.h>
#include <vemar/signal_group.h>
#include <vemar/sched.h>
#include <vemar/string.h>
#include <vemar/err.h>

KTEST(process_ids, boot_task_identity)
{
	KT_EXPECT(current_cred() == &init_cred);
	KT_EXPECT(init_task.real_cred == &init_cred);
	KT_EXPECT(init_task.nsproxy == &init_nsproxy);
	KT_EXPECT(init_task.thread_pid == &init_struct_pid);
	KT_EXPECT(pid_task(&init_struct_pid, PIDTYPE_PID) == &init_task);
	/* The boot task's session and process group are the initial pid;
	 * the processes it started share them. */
	KT_EXPECT(init_task.signal->pids[PIDTYPE_SID] == &init_struct_pid);
	KT_EXPECT(init_task.signal->pids[PIDTYPE_PGID] == &init_struct_pid);
	KT_EXPECT_EQ(task_session_nr_ns(&init_task, &init_pid_ns), 0);
	KT_EXPECT_EQ(task_pid_vnr(&init_task), 0);
	KT_EXPECT(task_active_pid_ns(&init_task) == &init_pid_ns);
	KT_EXPECT(capable(CAP_SYS_ADMIN));
	KT_EXPECT(uid_eq(current_euid(), GLOBAL_ROOT_UID));
	KT_EXPECT(strcmp(utsname()->sysname, "Vemar") == 0);
	KT_EXPECT(strcmp(utsname()->machine, "aarch64") == 0);
	KT_EXPECT(pid_max >= 32768);
}

KTEST(process_ids, cred_copy_and_override)
{
	int usage = atomic_read(&init_cred.usage);
	struct cred *c = prepare_creds();
	KT_ASSERT(c);
	KT_EXPECT_EQ(atomic_read(&c->usage), 1);
	KT_EXPECT(c->user_ns == &init_user_ns);
	c->fsuid = KUIDT_INIT(1000);
	const struct cred *old = override_creds(c);
	KT_EXPECT(uid_eq(current_fsuid(), KUIDT_INIT(1000)));
	KT_EXPECT(init_task.real_cred == &init_cred);
	revert_creds(old);
	KT_EXPECT(current_cred() == &init_cred);
	put_cred(c);
	KT_EXPECT_EQ(atomic_read(&init_cred.usage), usage);
}

KTEST(process_ids, namespaces_made_and_freed)
{
	/* Earlier cases' credentials may still wait for their grace period. */
	ktest_rcu_barrier();
	unsigned int ns_count = refcount_read(&init_user_ns.ns.count);
	struct cred *c = prepare_creds();
	KT_ASSERT(c);
	KT_EXPECT_EQ(create_user_ns(c), 0);
	KT_EXPECT_EQ(c->user_ns->level, 1);
	put_cred(c);
	/* Credentials are freed after a grace period, and with them the
	 * reference on the new namespace's parent. */
	ktest_rcu_barrier();
	KT_EXPECT_EQ(refcount_read(&init_user_ns.ns.count), ns_count);

	struct pid_namespace *ns = copy_pid_ns(CL_NEW_PID_NS, &init_user_ns, &init_pid_ns);
	KT_ASSERT(!IS_ERR(ns));
	KT_EXPECT_EQ(ns->level, 1);
	KT_EXPECT(ns->pid_allocated == PIDNS_ADDING);
	KT_EXPECT(ns->ns.inum != 0);
	/* No pid is made here: an emptied namespace would count as one whose
	 * first fork failed.  Number 1 of the initial namespace stays the
	 * first process's. */
	put_pid_ns(ns);
	KT_EXPECT(find_pid_ns(1, &init_pid_ns) != nullptr);
}
