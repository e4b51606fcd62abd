// Namespace bundles and UTS namespaces: sharing at clone, the capability
// and flag rules, copies of the host name that change independently, the
// namespace-count limit, the install rules of setns and the bundle switch.
// stand-ins: host_slab host_mutex host_percpu_alloc
#include <gtest/gtest.h>
#include <cstring>
#include <vemar/err.h>
#include <vemar/errno.h>
#include "process_ids_test.h"

namespace {

class Nsproxy : public ::testing::Test {
protected:
	void SetUp() override
	{
		identity_init_once();
		flush_rcu();
		start_bundle = atomic_read(&init_nsproxy.count);
		start_uts = refcount_read(&init_uts_ns.ns.count);
	}
	void TearDown() override
	{
		flush_rcu();
		EXPECT_EQ(atomic_read(&init_nsproxy.count), start_bundle);
		EXPECT_EQ(refcount_read(&init_uts_ns.ns.count), start_uts);
	}
	int start_bundle;
	unsigned int start_uts;
};

struct child_task {
	struct task_struct task{};
	child_task(const struct cred *c)
	{
		task.nsproxy = &init_nsproxy;
		task.cred = task.real_cred = c;
	}
};

TEST_F(Nsproxy, CloneFlagRules)
{
	struct case_row {
		const char *what;
		u64 caps;
		unsigned long flags;
		int expected;
		bool shared;
	} cases[] = {
		{ "no namespace flags: shared", 0, CL_SHARE_VM | CL_THREAD, 0, true },
		{ "a new UTS namespace without the capability", 0, CL_NEW_UTS_NS, -EPERM, false },
		{ "a new UTS namespace", 1ULL << CAP_SYS_ADMIN, CL_NEW_UTS_NS, 0, false },
		{ "a new pid namespace", 1ULL << CAP_SYS_ADMIN, CL_NEW_PID_NS, 0, false },
		{ "IPC namespace with shared semaphore undo", 1ULL << CAP_SYS_ADMIN, CL_NEW_IPC_NS | CL_SHARE_SYSVSEM,
		  -EINVAL, false },
		{ "a kind not built yet", 1ULL << CAP_SYS_ADMIN, CL_NEW_NET_NS, -EINVAL, false },
	};
	for (const case_row &c : cases) {
		struct cred *cred = make_cred(1000, c.caps);
		drop_task_creds(run_as(cred, [&] {
			child_task child(cred);
			EXPECT_EQ(copy_namespaces(c.flags, &child.task), c.expected) << c.what;
			if (c.expected == 0) {
				EXPECT_EQ(child.task.nsproxy == &init_nsproxy, c.shared) << c.what;
				exit_task_namespaces(&child.task);
				EXPECT_EQ(child.task.nsproxy, nullptr);
			} else {
				EXPECT_EQ(child.task.nsproxy, &init_nsproxy) << "unchanged on refusal";
			}
		}));
	}
}

TEST_F(Nsproxy, UtsCopyIsIndependent)
{
	struct cred *cred = make_cred(0, 1ULL << CAP_SYS_ADMIN);
	drop_task_creds(run_as(cred, [&] {
		strcpy(init_uts_ns.name.nodename, "parent");
		child_task child(cred);
		ASSERT_EQ(copy_namespaces(CL_NEW_UTS_NS, &child.task), 0);
		struct uts_namespace *uts = child.task.nsproxy->uts_ns;
		ASSERT_NE(uts, &init_uts_ns);
		EXPECT_STREQ(uts->name.nodename, "parent") << "the child starts with the parent's name";
		EXPECT_STREQ(uts->name.sysname, "Vemar");
		strcpy(uts->name.nodename, "child");
		EXPECT_STREQ(init_uts_ns.name.nodename, "parent");
		EXPECT_EQ(uts->user_ns, &init_user_ns);
		EXPECT_NE(uts->ns.inum, init_uts_ns.ns.inum);
		EXPECT_EQ(uts->ns.ops, &utsns_operations);
		exit_task_namespaces(&child.task);
		strcpy(init_uts_ns.name.nodename, "(none)");
	}));
}

TEST_F(Nsproxy, UtsCountLimit)
{
	long saved = init_user_ns.ucount_max[UCOUNT_UTS_NAMESPACES];
	init_user_ns.ucount_max[UCOUNT_UTS_NAMESPACES] = 0;
	struct cred *cred = make_cred(0, 1ULL << CAP_SYS_ADMIN);
	drop_task_creds(run_as(cred, [&] {
		child_task child(cred);
		EXPECT_EQ(copy_namespaces(CL_NEW_UTS_NS, &child.task), -ENOSPC);
		EXPECT_EQ(child.task.nsproxy, &init_nsproxy);
	}));
	init_user_ns.ucount_max[UCOUNT_UTS_NAMESPACES] = saved;
}

TEST_F(Nsproxy, InstallRules)
{
	/* A UTS namespace owned by a user namespace of uid 2000. */
	struct cred *owner = make_cred(2000, 0);
	ASSERT_EQ(create_user_ns(owner), 0);
	struct uts_namespace *foreign = copy_utsname(CL_NEW_UTS_NS, owner->user_ns, &init_uts_ns);
	ASSERT_FALSE(IS_ERR(foreign));

	struct case_row {
		const char *what;
		uid_t uid;
		u64 caps;
		int expected;
	} cases[] = {
		{ "no admin capability over the owner", 1000, 0, -EPERM },
		{ "the owner of the owning namespace", 2000, 0, -EPERM },	/* also needs it in its own */
		{ "admin in the initial namespace", 0, 1ULL << CAP_SYS_ADMIN, 0 },
	};
	for (const case_row &c : cases) {
		struct cred *cred = make_cred(c.uid, c.caps);
		drop_task_creds(run_as(cred, [&] {
			struct nsset nss = { (unsigned)CL_NEW_UTS_NS, nullptr, nullptr, cred };
			nss.nsproxy = create_new_namespaces(0, &init_task, &init_user_ns, nullptr);
			ASSERT_FALSE(IS_ERR(nss.nsproxy));
			EXPECT_EQ(utsns_operations.install(&nss, &foreign->ns), c.expected) << c.what;
			EXPECT_EQ(nss.nsproxy->uts_ns == foreign, c.expected == 0) << c.what;
			put_nsproxy(nss.nsproxy);
		}));
	}

	/* The owner operation and its ancestry check. */
	EXPECT_EQ(utsns_operations.owner(&foreign->ns), owner->user_ns);
	struct ns_header *got = ns_get_owner(&foreign->ns);
	ASSERT_FALSE(IS_ERR(got));
	EXPECT_EQ(got, &owner->user_ns->ns);
	userns_operations.put(got);

	put_uts_ns(foreign);
	put_cred(owner);
}

TEST_F(Nsproxy, PidInstallOnlyOwnSubtree)
{
	struct cred *cred = make_cred(0, 1ULL << CAP_SYS_ADMIN);
	drop_task_creds(run_as(cred, [&] {
		struct pid_namespace *child = copy_pid_ns(CL_NEW_PID_NS, &init_user_ns, &init_pid_ns);
		ASSERT_FALSE(IS_ERR(child));
		struct nsset nss = { (unsigned)CL_NEW_PID_NS, nullptr, nullptr, cred };
		nss.nsproxy = create_new_namespaces(0, &init_task, &init_user_ns, nullptr);
		EXPECT_EQ(pidns_operations.install(&nss, &child->ns), 0) << "a namespace below the caller's";
		EXPECT_EQ(nss.nsproxy->pid_ns_for_children, child);
		EXPECT_EQ(pidns_operations.install(&nss, &init_pid_ns.ns), 0) << "the caller's own";

		/* Seen from inside the child, its parent is out of reach. */
		struct pid *inside = alloc_pid(child, nullptr, 0);
		struct pid *saved = init_task.thread_pid;
		init_task.thread_pid = inside;
		EXPECT_EQ(pidns_operations.install(&nss, &init_pid_ns.ns), -EINVAL);
		EXPECT_EQ(PTR_ERR(pidns_operations.get_parent(&child->ns)), -EPERM);
		init_task.thread_pid = saved;
		struct ns_header *parent = pidns_operations.get_parent(&child->ns);
		EXPECT_EQ(parent, &init_pid_ns.ns);

		/* No first process yet: pid_for_children cannot be opened. */
		struct task_struct t{};
		t.nsproxy = nss.nsproxy;
		nss.nsproxy->pid_ns_for_children = get_pid_ns(child);
		put_pid_ns(&init_pid_ns);
		EXPECT_EQ(pidns_for_children_operations.get(&t), nullptr);

		free_pid(inside);
		put_nsproxy(nss.nsproxy);
		put_pid_ns(child);
	}));
}

} // namespace
