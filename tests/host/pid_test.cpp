// Process identifiers: cyclic allocation with the reserved low range,
// requested numbers and their refusals, closed and nested namespaces, and
// the binding of tasks to pids with the lookups over them.
// stand-ins: host_slab host_mutex host_percpu_alloc
#include <gtest/gtest.h>
#include <vector>
#include <vemar/err.h>
#include <vemar/errno.h>
#include <vemar/signal_group.h>
#include "process_ids_test.h"

namespace {

class Pid : public ::testing::Test {
protected:
	void SetUp() override
	{
		identity_init_once();
		start_allocated = init_pid_ns.pid_allocated;
		idr_set_cursor(&init_pid_ns.idr, 0);
	}
	void TearDown() override
	{
		for (struct pid *p : held)
			free_pid(p);
		held.clear();
		flush_rcu();
		EXPECT_EQ(init_pid_ns.pid_allocated, start_allocated) << "every number given back";
	}
	int alloc(pid_t *set_tid = nullptr, size_t n = 0, struct pid_namespace *ns = &init_pid_ns)
	{
		struct pid *p = alloc_pid(ns, set_tid, n);
		if (IS_ERR(p))
			return (int)PTR_ERR(p);
		held.push_back(p);
		return p->numbers[0].nr;
	}
	unsigned int start_allocated;
	std::vector<struct pid *> held;
};

TEST_F(Pid, CyclicWithWrapToReservedEnd)
{
	ASSERT_EQ(pid_max, 32768);
	/* 1 is the first process's. */
	EXPECT_EQ(alloc(), 2) << "the first pass starts low";
	EXPECT_EQ(alloc(), 3);
	EXPECT_EQ(alloc(), 4);

	/* 300 and 301 taken by request; the cursor near the end. */
	pid_t req[] = { 300 };
	EXPECT_EQ(alloc(req, 1), 300);
	req[0] = 301;
	EXPECT_EQ(alloc(req, 1), 301);
	idr_set_cursor(&init_pid_ns.idr, 32766);
	EXPECT_EQ(alloc(), 32766);
	EXPECT_EQ(alloc(), 32767);
	EXPECT_EQ(alloc(), 302) << "after the wrap the lowest free number from 300 up, not 5";
	EXPECT_EQ(alloc(), 303);
	EXPECT_NE(find_pid_ns(302, &init_pid_ns), nullptr);
	EXPECT_EQ(find_pid_ns(5, &init_pid_ns), nullptr);
	EXPECT_EQ(pid_nr(find_ge_pid(5, &init_pid_ns)), 300);
}

TEST_F(Pid, RequestedNumbers)
{
	struct case_row {
		pid_t tid;
		size_t count;
		int expected;	/* the number, or the error */
	} cases[] = {
		{ 5000, 1, 5000 },
		{ 5000, 1, -EEXIST },	/* taken */
		{ 0, 1, -EINVAL },
		{ -1, 1, -EINVAL },
		{ 32768, 1, -EINVAL },	/* pid_max */
		{ 32767, 1, 32767 },
		{ 6000, 2, -EINVAL },	/* more numbers than levels */
	};
	for (const case_row &c : cases) {
		unsigned int before = init_pid_ns.pid_allocated;
		pid_t tid[2] = { c.tid, c.tid };
		EXPECT_EQ(alloc(tid, c.count), c.expected) << c.tid << " x" << c.count;
		if (c.expected < 0)
			EXPECT_EQ(init_pid_ns.pid_allocated, before) << "nothing reserved by a refusal";
	}
	EXPECT_EQ(find_pid_ns(6000, &init_pid_ns), nullptr);
	EXPECT_EQ(init_struct_pid.numbers[0].nr, 0);
}

TEST_F(Pid, RequestedNumberNeedsCheckpointOrAdmin)
{
	struct case_row {
		u64 caps;
		int expected;
	} cases[] = {
		{ 0, -EPERM },
		{ 1ULL << CAP_CHECKPOINT_RESTORE, 7001 },
		{ 1ULL << CAP_SYS_ADMIN, 7002 },
		{ 1ULL << CAP_SETUID, -EPERM },
	};
	pid_t nr = 7001;
	for (const case_row &c : cases) {
		struct cred *cred = make_cred(1000, c.caps);
		{
			as_cred as(cred);
			pid_t tid[] = { nr };
			EXPECT_EQ(alloc(tid, 1), c.expected) << c.caps;
			if (c.expected > 0)
				nr++;
		}
		put_cred(cred);
	}
	EXPECT_EQ(find_pid_ns(7003, &init_pid_ns), nullptr);
}

TEST_F(Pid, NestedNamespace)
{
	struct pid_namespace *child = copy_pid_ns(CL_NEW_PID_NS, &init_user_ns, &init_pid_ns);
	ASSERT_FALSE(IS_ERR(child));
	EXPECT_EQ(child->level, 1u);
	EXPECT_EQ(child->parent, &init_pid_ns);

	pid_t two[] = { 2 };
	EXPECT_EQ(alloc(two, 1, child), -EINVAL) << "the first process of a namespace is 1";
	EXPECT_EQ(child->pid_allocated, PIDNS_ADDING);

	pid_t both[] = { 1, 7100 };
	ASSERT_EQ(alloc(both, 2, child), 7100);
	struct pid *p = held.back();
	EXPECT_EQ(pid_nr_ns(p, child), 1);
	EXPECT_EQ(pid_nr_ns(p, &init_pid_ns), 7100);
	EXPECT_EQ(ns_of_pid(p), child);
	EXPECT_EQ(pid_nr_ns(&init_struct_pid, child), 0) << "a parent's pid is invisible below";
	EXPECT_EQ(find_pid_ns(1, child), p);

	/* A second namespace, closed before anything is made in it. */
	struct pid_namespace *closed = copy_pid_ns(CL_NEW_PID_NS, &init_user_ns, &init_pid_ns);
	ASSERT_FALSE(IS_ERR(closed));
	disable_pid_allocation(closed);
	unsigned int before = init_pid_ns.pid_allocated;
	EXPECT_EQ(alloc(nullptr, 0, closed), -ENOMEM);
	EXPECT_EQ(init_pid_ns.pid_allocated, before);
	EXPECT_EQ(idr_is_empty(&closed->idr), true) << "the reserved numbers are given back";
	put_pid_ns(closed);

	free_pid(p);
	held.pop_back();
	flush_rcu();
	put_pid_ns(child);
	flush_rcu();
}

TEST_F(Pid, NestingLimitAndOwnNamespaceOnly)
{
	/* Each level is entered by running the boot task on a pid of it. */
	struct pid *saved = init_task.thread_pid;
	std::vector<struct pid_namespace *> chain;
	std::vector<struct pid *> pids;
	struct pid_namespace *active = &init_pid_ns;
	for (int level = 1; level <= MAX_PID_NS_LEVEL; level++) {
		struct pid_namespace *ns = copy_pid_ns(CL_NEW_PID_NS, &init_user_ns, active);
		ASSERT_FALSE(IS_ERR(ns)) << level;
		chain.push_back(ns);
		struct pid *p = alloc_pid(ns, nullptr, 0);
		ASSERT_FALSE(IS_ERR(p)) << level;
		EXPECT_EQ(pid_nr_ns(p, ns), 1) << "the first number of a namespace";
		pids.push_back(p);
		init_task.thread_pid = p;
		active = ns;
	}
	EXPECT_EQ(PTR_ERR(copy_pid_ns(CL_NEW_PID_NS, &init_user_ns, active)), -ENOSPC) << "the 33rd level";
	EXPECT_EQ(PTR_ERR(copy_pid_ns(CL_NEW_PID_NS, &init_user_ns, chain[0])), -EINVAL)
		<< "only below the caller's own namespace";
	EXPECT_EQ(copy_pid_ns(0, &init_user_ns, chain[3]), chain[3]) << "shared without the flag";
	put_pid_ns(chain[3]);

	init_task.thread_pid = saved;
	for (size_t i = pids.size(); i-- > 0;)
		free_pid(pids[i]);
	flush_rcu();
	for (size_t i = chain.size(); i-- > 0;)
		put_pid_ns(chain[i]);
	flush_rcu();
}

struct fake_task {
	struct task_struct task{};
	struct signal_group signal{};
	fake_task()
	{
		task.signal = &signal;
	}
};

TEST_F(Pid, AttachDetachAndLookup)
{
	fake_task a, b;
	struct pid *p = alloc_pid(&init_pid_ns, nullptr, 0);
	ASSERT_FALSE(IS_ERR(p));
	int nr = pid_nr(p);

	a.task.thread_pid = p;
	for (int t = PIDTYPE_TGID; t < PIDTYPE_MAX; t++)
		a.signal.pids[t] = p;
	for (int t = 0; t < PIDTYPE_MAX; t++)
		attach_pid(&a.task, (enum pid_type)t);

	rcu_read_lock();
	EXPECT_EQ(find_task_by_pid_ns(nr, &init_pid_ns), &a.task);
	EXPECT_EQ(pid_task(p, PIDTYPE_SID), &a.task);
	EXPECT_EQ(pid_task(nullptr, PIDTYPE_PID), nullptr);
	EXPECT_EQ(__task_pid_nr_ns(&a.task, PIDTYPE_TGID, &init_pid_ns), nr);
	EXPECT_EQ(task_active_pid_ns(&a.task), &init_pid_ns);
	rcu_read_unlock();

	/* b takes a's place as the group's task. */
	transfer_pid(&a.task, &b.task, PIDTYPE_TGID);
	EXPECT_EQ(pid_task(p, PIDTYPE_TGID), &b.task);

	struct pid *got = get_task_pid(&a.task, PIDTYPE_PID);
	EXPECT_EQ(got, p);
	EXPECT_EQ(refcount_read(&p->count), 2u);
	put_pid(got);

	/* The pid is freed with the last task that uses it. */
	detach_pid(&a.task, PIDTYPE_PID);
	EXPECT_NE(find_pid_ns(nr, &init_pid_ns), nullptr) << "still the group's, process group's and session's";
	a.task.pid_links[PIDTYPE_TGID] = b.task.pid_links[PIDTYPE_TGID];
	b.signal.pids[PIDTYPE_TGID] = p;
	detach_pid(&b.task, PIDTYPE_TGID);
	detach_pid(&a.task, PIDTYPE_PGID);
	detach_pid(&a.task, PIDTYPE_SID);
	EXPECT_EQ(find_pid_ns(nr, &init_pid_ns), nullptr);
	EXPECT_EQ(a.task.thread_pid, nullptr);
	flush_rcu();
}

TEST_F(Pid, ExchangeTids)
{
	fake_task a, b;
	struct pid *pa = alloc_pid(&init_pid_ns, nullptr, 0), *pb = alloc_pid(&init_pid_ns, nullptr, 0);
	a.task.thread_pid = pa;
	b.task.thread_pid = pb;
	attach_pid(&a.task, PIDTYPE_PID);
	attach_pid(&b.task, PIDTYPE_PID);

	exchange_tids(&a.task, &b.task);
	EXPECT_EQ(a.task.thread_pid, pb);
	EXPECT_EQ(a.task.pid, pid_nr(pb));
	EXPECT_EQ(pid_task(pa, PIDTYPE_PID), &b.task);
	EXPECT_EQ(pid_task(pb, PIDTYPE_PID), &a.task);

	detach_pid(&a.task, PIDTYPE_PID);
	detach_pid(&b.task, PIDTYPE_PID);
	flush_rcu();
}

TEST_F(Pid, PidfdOpenRefusals)
{
	struct case_row {
		pid_t pid;
		unsigned int flags;
		long expected;
	} cases[] = {
		{ 1, 0x1, -EINVAL },		/* only the non-blocking flag */
		{ 0, 0, -EINVAL },
		{ -5, PIDFD_NONBLOCK, -EINVAL },
		{ 12345, 0, -ESRCH },		/* not in use */
	};
	for (const case_row &c : cases)
		EXPECT_EQ(sys_pidfd_open(c.pid, c.flags), c.expected) << c.pid;
	EXPECT_EQ(sys_pidfd_getfd(3, 4, 1), -EINVAL);
}

} // namespace
