// Credentials and capabilities: the capability rule across user
// namespaces, the privilege mark, commit's loss of dump rights, the
// fork-time copies, capget and capset with their versions and refusals,
// and the supplementary groups with setgroups and getgroups.  Every
// refusal leaves the counts where they were.
// stand-ins: host_slab host_mutex host_percpu_alloc
#include <gtest/gtest.h>
#include <vector>
#include <vemar/err.h>
#include <vemar/errno.h>
#include <vemar/security.h>
#include <vemar/clone_flags.h>
#include "process_ids_test.h"

namespace {

/* The reference counts a credential change must give back. */
struct counts {
	int init_cred_usage = atomic_read(&init_cred.usage);
	int groups_usage = atomic_read(&init_groups.usage);
	int ucounts_count = atomic_read(&init_ucounts.count);
	unsigned int root_user_count = refcount_read(&root_user.__count);
	unsigned int user_ns_count = refcount_read(&init_user_ns.ns.count);
	long nproc = atomic_long_read(&init_ucounts.ucount[UCOUNT_RLIMIT_NPROC]);
	bool operator==(const counts &o) const
	{
		return init_cred_usage == o.init_cred_usage && groups_usage == o.groups_usage &&
		       ucounts_count == o.ucounts_count && root_user_count == o.root_user_count &&
		       user_ns_count == o.user_ns_count && nproc == o.nproc;
	}
};

class Cred : public ::testing::Test {
protected:
	void SetUp() override
	{
		identity_init_once();
		flush_rcu();
		start = counts{};
	}
	void TearDown() override
	{
		flush_rcu();
		EXPECT_TRUE(counts{} == start) << "references and charges back where they started";
	}
	counts start;
};

/* A user namespace below parent owned by uid, made as create_user_ns does
 * for a task of that uid. */
struct user_namespace *child_ns(uid_t owner, struct user_namespace *parent = &init_user_ns)
{
	struct cred *c = make_cred(owner, 0, parent);
	EXPECT_EQ(create_user_ns(c), 0);
	struct user_namespace *ns = get_user_ns(c->user_ns);
	put_cred(c);
	/* Every id maps to itself, so the namespace can hold children. */
	ns->uid_map.extent[0] = { 0, 0, 4294967295U };
	ns->uid_map.nr_extents = 1;
	ns->gid_map.extent[0] = { 0, 0, 4294967295U };
	ns->gid_map.nr_extents = 1;
	return ns;
}

TEST_F(Cred, CapabilityRuleAcrossNamespaces)
{
	struct user_namespace *owned = child_ns(1000);
	struct user_namespace *below_owned = child_ns(1000, owned);
	struct user_namespace *foreign = child_ns(2000);

	struct case_row {
		const char *what;
		uid_t euid;
		u64 caps;
		struct user_namespace *cred_ns;
		struct user_namespace *target;
		bool granted;
	} cases[] = {
		{ "own namespace, bit set", 1000, 1ULL << CAP_CHOWN, &init_user_ns, &init_user_ns, true },
		{ "own namespace, bit clear", 1000, 1ULL << CAP_KILL, &init_user_ns, &init_user_ns, false },
		{ "child owned by euid, no bits", 1000, 0, &init_user_ns, owned, true },
		{ "grandchild through an owned child", 1000, 0, &init_user_ns, below_owned, true },
		{ "child owned by another uid", 1000, 0, &init_user_ns, foreign, false },
		{ "child of another owner, with the bit", 1000, ~0ULL, &init_user_ns, foreign, true },
		{ "the parent of the credentials' namespace", 0, ~0ULL, owned, &init_user_ns, false },
		{ "a sibling namespace", 0, ~0ULL, owned, foreign, false },
	};
	for (const case_row &c : cases) {
		struct cred *cred = make_cred(c.euid, c.caps, c.cred_ns);
		EXPECT_EQ(security_capable(cred, c.target, CAP_CHOWN, CAP_OPT_NONE) == 0, c.granted) << c.what;
		put_cred(cred);
	}
	put_user_ns(foreign);
	put_user_ns(below_owned);
	put_user_ns(owned);
}

TEST_F(Cred, PrivilegeMark)
{
	struct cred *cred = make_cred(1000, 1ULL << CAP_NET_ADMIN);
	{
		as_cred as(cred);
		init_task.flags &= ~PF_SUPERPRIV;
		EXPECT_FALSE(capable(CAP_SYS_ADMIN));
		EXPECT_FALSE(init_task.flags & PF_SUPERPRIV) << "a refusal marks nothing";
		EXPECT_TRUE(has_capability(&init_task, CAP_NET_ADMIN));
		EXPECT_TRUE(has_capability_noaudit(&init_task, CAP_NET_ADMIN));
		EXPECT_FALSE(init_task.flags & PF_SUPERPRIV) << "checks about a task mark nothing";
		EXPECT_TRUE(ns_capable_setid(&init_user_ns, CAP_NET_ADMIN));
		EXPECT_TRUE(init_task.flags & PF_SUPERPRIV);
		init_task.flags &= ~PF_SUPERPRIV;
		EXPECT_TRUE(ptracer_capable(&init_task, &init_user_ns)) << "no tracer recorded";
	}
	put_cred(cred);
}

TEST_F(Cred, CommitTakesDumpRightOnIdentityChange)
{
	struct case_row {
		const char *what;
		void (*edit)(struct cred *);
		bool loses;
	} cases[] = {
		{ "real uid only", [](struct cred *c) { c->uid = KUIDT_INIT(7); }, false },
		{ "saved gid only", [](struct cred *c) { c->sgid = KGIDT_INIT(7); }, false },
		{ "narrower permitted set", [](struct cred *c) { c->cap_permitted.val &= ~1ULL; }, false },
		{ "effective uid", [](struct cred *c) { c->euid = KUIDT_INIT(7); }, true },
		{ "file-system gid", [](struct cred *c) { c->fsgid = KGIDT_INIT(7); }, true },
		{ "wider permitted set", [](struct cred *c) { c->cap_permitted.val |= 1ULL << CAP_SYS_BOOT; }, true },
	};
	for (const case_row &c : cases) {
		struct cred *base = make_cred(1000, ~0ULL & ~(1ULL << CAP_SYS_BOOT));
		const struct cred *end = run_as(base, [&] {
			struct cred *next = prepare_creds();
			c.edit(next);
			init_task.pdeath_signal = 17;
			EXPECT_EQ(commit_creds(next), 0);
			EXPECT_EQ(init_task.cred, next);
			EXPECT_EQ(init_task.real_cred, next);
			EXPECT_EQ(init_task.pdeath_signal == 0, c.loses) << c.what;
		});
		EXPECT_NE(end, base);
		drop_task_creds(end);
		init_task.pdeath_signal = 0;
	}
}

TEST_F(Cred, OverrideNestsAndReverts)
{
	struct cred *a = make_cred(10, 0), *b = make_cred(20, 0);
	const struct cred *orig = init_task.cred;
	const struct cred *old1 = override_creds(a);
	const struct cred *old2 = override_creds(b);
	EXPECT_EQ(old1, orig);
	EXPECT_EQ(old2, a);
	EXPECT_EQ(current_cred(), b);
	EXPECT_EQ(init_task.real_cred, &init_cred) << "the objective credentials stay";
	EXPECT_EQ(atomic_read(&b->usage), 2);
	revert_creds(old2);
	revert_creds(old1);
	EXPECT_EQ(current_cred(), orig);
	EXPECT_EQ(atomic_read(&a->usage), 1);
	put_cred(a);
	put_cred(b);
}

TEST_F(Cred, ForkCopies)
{
	struct task_struct child{};
	struct cred *parent = make_cred(1000, 0);
	const struct cred *end = run_as(parent, [&] {
		/* A thread shares the record and still counts as a process. */
		child.cred = child.real_cred = parent;
		ASSERT_EQ(copy_creds(&child, CL_THREAD | CL_SHARE_VM), 0);
		EXPECT_EQ(child.cred, parent);
		EXPECT_EQ(atomic_read(&parent->usage), 4);
		EXPECT_EQ(atomic_long_read(&init_ucounts.ucount[UCOUNT_RLIMIT_NPROC]), start.nproc + 1);
		dec_rlimit_ucounts(child.cred->ucounts, UCOUNT_RLIMIT_NPROC, 1);
		exit_creds(&child);
		EXPECT_EQ(atomic_read(&parent->usage), 2);

		/* A process gets a copy of its own. */
		child.cred = child.real_cred = parent;
		ASSERT_EQ(copy_creds(&child, 0), 0);
		EXPECT_NE(child.cred, parent);
		EXPECT_EQ(child.cred, child.real_cred);
		EXPECT_EQ(atomic_read(&child.cred->usage), 2);
		EXPECT_TRUE(uid_eq(child.cred->euid, KUIDT_INIT(1000)));
		dec_rlimit_ucounts(child.cred->ucounts, UCOUNT_RLIMIT_NPROC, 1);
		exit_creds(&child);
		EXPECT_EQ(child.cred, nullptr);
	});
	drop_task_creds(end);
}

TEST_F(Cred, CapgetVersions)
{
	struct cap_user_header hdr = { 0, 0 };
	struct cap_user_data data[2];

	EXPECT_EQ(sys_capget(&hdr, nullptr), 0) << "a probe";
	EXPECT_EQ(hdr.version, (u32)CAP_VERSION_3);
	hdr.version = 0x12345678;
	EXPECT_EQ(sys_capget(&hdr, data), -EINVAL);
	EXPECT_EQ(hdr.version, (u32)CAP_VERSION_3) << "the preferred version written back";

	struct cred *cred = make_cred(0, 0x1ffffffffffULL);
	cred->cap_inheritable.val = 0;
	drop_task_creds(run_as(cred, [&] {
	memset(data, 0xaa, sizeof(data));
	hdr = { CAP_VERSION_1, 0 };
	EXPECT_EQ(sys_capget(&hdr, data), 0);
	EXPECT_EQ(data[0].effective, 0xffffffffu);
	EXPECT_EQ(data[1].effective, 0xaaaaaaaau) << "one entry only";
	hdr = { CAP_VERSION_3, 0 };
	EXPECT_EQ(sys_capget(&hdr, data), 0);
	EXPECT_EQ(data[1].permitted, 0x1ffu);
	EXPECT_EQ(data[1].inheritable, 0u);

	hdr = { CAP_VERSION_3, -1 };
	EXPECT_EQ(sys_capget(&hdr, data), -EINVAL);
	hdr = { CAP_VERSION_3, 4242 };
	EXPECT_EQ(sys_capget(&hdr, data), -ESRCH);
	}));
}

TEST_F(Cred, CapsetRules)
{
	constexpr u64 SETPCAP = 1ULL << CAP_SETPCAP;
	struct case_row {
		const char *what;
		u64 old_perm, old_inh, bset;
		u64 eff, perm, inh;
		int expected;
	} cases[] = {
		{ "drop everything", 0xff, 0, ~0ULL, 0, 0, 0, 0 },
		{ "keep within permitted", 0xff, 0, ~0ULL, 0x0f, 0xff, 0, 0 },
		{ "grow permitted", 0x0f, 0, ~0ULL, 0, 0x1f, 0, -EPERM },
		{ "effective beyond permitted", 0xff, 0, ~0ULL, 0x100, 0xff, 0, -EPERM },
		{ "inheritable from permitted", 0xff, 0, ~0ULL, 0, 0xff, 0x03, 0 },
		{ "inheritable beyond permitted", 0x0f, 0, ~0ULL, 0, 0x0f, 0x30, -EPERM },
		{ "inheritable beyond, with setpcap", 0x0f | SETPCAP, 0, ~0ULL, 0, 0x0f | SETPCAP, 0x30, 0 },
		{ "inheritable beyond the bounding set", SETPCAP, 0, SETPCAP, 0, SETPCAP, 0x30, -EPERM },
	};
	for (const case_row &c : cases) {
		struct cred *cred = make_cred(1000, 0);
		cred->cap_permitted.val = c.old_perm;
		cred->cap_effective.val = c.old_perm;
		cred->cap_inheritable.val = c.old_inh;
		cred->cap_bset.val = c.bset;
		const struct cred *end = run_as(cred, [&] {
			struct cap_user_header hdr = { CAP_VERSION_3, 0 };
			struct cap_user_data data[2] = {
				{ (u32)c.eff, (u32)c.perm, (u32)c.inh },
				{ (u32)(c.eff >> 32), (u32)(c.perm >> 32), (u32)(c.inh >> 32) },
			};
			EXPECT_EQ(sys_capset(&hdr, data), c.expected) << c.what;
		});
		if (c.expected == 0) {
			EXPECT_NE(end, cred) << c.what;
			EXPECT_EQ(end->cap_permitted.val, c.perm);
			EXPECT_EQ(end->cap_effective.val, c.eff);
		} else {
			EXPECT_EQ(end, cred) << "unchanged: " << c.what;
		}
		drop_task_creds(end);
	}
}

TEST_F(Cred, CapsetMasksAndOwnPidOnly)
{
	struct cred *cred = make_cred(0, CAP_VALID_MASK);
	const struct cred *end = run_as(cred, [&] {
		struct cap_user_header hdr = { CAP_VERSION_3, 777 };
		struct cap_user_data data[2] = { { ~0u, ~0u, 0 }, { ~0u, ~0u, 0 } };
		EXPECT_EQ(sys_capset(&hdr, data), -EPERM) << "another process's sets, even with privilege";
		EXPECT_EQ(init_task.cred, cred);

		hdr.pid = 0;
		EXPECT_EQ(sys_capset(&hdr, data), 0) << "bits above 40 are dropped, not refused";
		EXPECT_EQ(init_task.cred->cap_permitted.val, CAP_VALID_MASK);
	});
	drop_task_creds(end);
}

TEST_F(Cred, GroupsSortedAndSearched)
{
	struct group_info *gi = groups_alloc(5);
	u32 ids[] = { 40, 7, 40, 1, 300 };
	for (int i = 0; i < 5; i++)
		gi->gid[i] = KGIDT_INIT(ids[i]);
	groups_sort(gi);
	u32 sorted[] = { 1, 7, 40, 40, 300 };
	for (int i = 0; i < 5; i++)
		EXPECT_EQ(__kgid_val(gi->gid[i]), sorted[i]) << "duplicates kept";
	for (u32 g : { 1u, 7u, 40u, 300u })
		EXPECT_TRUE(groups_search(gi, KGIDT_INIT(g))) << g;
	for (u32 g : { 0u, 8u, 301u, 0xffffffffu })
		EXPECT_FALSE(groups_search(gi, KGIDT_INIT(g))) << g;
	EXPECT_FALSE(groups_search(nullptr, KGIDT_INIT(1)));
	EXPECT_EQ(groups_alloc(-1), nullptr);

	struct cred *cred = make_cred(1000, 0);
	{
		as_cred as(cred);
		EXPECT_TRUE(in_group_p(KGIDT_INIT(1000))) << "the fsgid, with no groups";
		EXPECT_FALSE(in_group_p(KGIDT_INIT(7)));
		set_groups(cred, gi);
		EXPECT_TRUE(in_group_p(KGIDT_INIT(7)));
		EXPECT_TRUE(in_egroup_p(KGIDT_INIT(300)));
	}
	put_group_info(gi);
	put_cred(cred);
}

TEST_F(Cred, SetgroupsAndGetgroups)
{
	struct cred *cred = make_cred(0, 1ULL << CAP_SETGID);
	std::vector<gid_t> big(65537);
	for (size_t i = 0; i < big.size(); i++)
		big[i] = (gid_t)(big.size() - i);
	const struct cred *end = run_as(cred, [&] {
		struct case_row {
			int size;
			long expected;
		} cases[] = {
			{ 65537, -EINVAL },
			{ -1, -EINVAL },
			{ 65536, 0 },
			{ 3, 0 },
		};
		for (const case_row &c : cases)
			EXPECT_EQ(sys_setgroups(c.size, big.data()), c.expected) << c.size;

		EXPECT_EQ(sys_getgroups(0, nullptr), 3) << "the count, nothing written";
		gid_t out[3];
		EXPECT_EQ(sys_getgroups(2, out), -EINVAL) << "a buffer one short";
		EXPECT_EQ(sys_getgroups(-1, out), -EINVAL);
		EXPECT_EQ(sys_getgroups(3, out), 3);
		EXPECT_EQ(out[0], 65535u);
		EXPECT_EQ(out[2], 65537u);
	});
	EXPECT_EQ(end->group_info->ngroups, 3);

	/* Without the setgid capability nothing changes. */
	struct cred *weak = make_cred(5, 0);
	const struct cred *weak_end = run_as(weak, [&] { EXPECT_EQ(sys_setgroups(1, big.data()), -EPERM); });
	EXPECT_EQ(weak_end, weak);
	drop_task_creds(weak_end);
	drop_task_creds(end);
}

} // namespace
