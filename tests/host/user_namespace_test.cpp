// User namespaces: id translation through inline and sorted maps, the map
// text and its refusals, the map-write permission table, the setgroups
// state, nesting and the namespace-count limit; freed namespaces give
// back every charge.
// stand-ins: host_slab host_mutex host_percpu_alloc
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include <vemar/err.h>
#include <vemar/errno.h>
#include "process_ids_test.h"

namespace {

class UserNs : public ::testing::Test {
protected:
	void SetUp() override
	{
		identity_init_once();
		flush_rcu();
		start_count = refcount_read(&init_user_ns.ns.count);
		start_ucounts = atomic_read(&init_ucounts.count);
	}
	void TearDown() override
	{
		flush_rcu();
		EXPECT_EQ(refcount_read(&init_user_ns.ns.count), start_count);
		EXPECT_EQ(atomic_read(&init_ucounts.count), start_ucounts);
	}
	unsigned int start_count;
	int start_ucounts;
};

/* A fresh namespace below init_user_ns created by uid owner (same gid). */
struct user_namespace *new_ns(uid_t owner, u64 caps = 0)
{
	struct cred *c = make_cred(owner, caps);
	EXPECT_EQ(create_user_ns(c), 0);
	struct user_namespace *ns = get_user_ns(c->user_ns);
	put_cred(c);
	return ns;
}

ssize_t write_map(const struct cred *opener, struct user_namespace *ns, const std::string &text,
		  int cap = CAP_SETUID)
{
	loff_t pos = 0;
	struct uid_gid_map *map = cap == CAP_SETUID ? &ns->uid_map : cap == CAP_SETGID ? &ns->gid_map : &ns->projid_map;
	struct uid_gid_map *parent = cap == CAP_SETUID ? &ns->parent->uid_map
				     : cap == CAP_SETGID ? &ns->parent->gid_map
							 : &ns->parent->projid_map;
	return map_write_cred(opener, ns, text.data(), text.size(), &pos, cap, map, parent);
}

TEST_F(UserNs, TranslationInlineAndSorted)
{
	/* The same six extents, stored inline (first five) and sorted. */
	struct user_namespace *small = new_ns(0), *large = new_ns(0);
	std::string five = "0 100000 1000\n1000 5000 10\n2000 200000 5\n3000 300000 1\n4000 400000 100\n";
	std::string six = "9000 900000 7\n" + five;	/* out of order on purpose */
	struct cred *root = make_cred(0, CAP_VALID_MASK);
	drop_task_creds(run_as(root, [&] {
		EXPECT_EQ(write_map(root, small, five), (ssize_t)five.size());
		EXPECT_EQ(write_map(root, large, six), (ssize_t)six.size());
	}));
	EXPECT_EQ(large->uid_map.nr_extents, 6u);

	struct {
		uid_t id;
		uid_t kernel;
	} cases[] = {
		{ 0, 100000 }, { 999, 100999 }, { 1000, 5000 }, { 1009, 5009 }, { 1010, (uid_t)-1 },
		{ 2004, 200004 }, { 3000, 300000 }, { 3001, (uid_t)-1 }, { 4099, 400099 }, { 4100, (uid_t)-1 },
	};
	for (auto &c : cases) {
		EXPECT_EQ(__kuid_val(make_kuid(small, c.id)), c.kernel) << c.id;
		EXPECT_EQ(__kuid_val(make_kuid(large, c.id)), c.kernel) << "sorted " << c.id;
		if (c.kernel != (uid_t)-1) {
			EXPECT_EQ(from_kuid(small, KUIDT_INIT(c.kernel)), c.id);
			EXPECT_EQ(from_kuid(large, KUIDT_INIT(c.kernel)), c.id);
		}
	}
	EXPECT_EQ(__kuid_val(make_kuid(large, 9006)), 900006u);
	EXPECT_EQ(map_id_range_down(&large->uid_map, 995, 10), (u32)-1) << "a range across two extents";
	EXPECT_EQ(map_id_range_down(&large->uid_map, 990, 10), 100990u);
	EXPECT_EQ(from_kuid_munged(small, KUIDT_INIT(42)), 65534u) << "the overflow id";
	EXPECT_EQ(from_kuid(&init_user_ns, KUIDT_INIT(42)), 42u);
	put_user_ns(small);
	put_user_ns(large);
}

TEST_F(UserNs, MapTextRefusals)
{
	struct cred *root = make_cred(0, CAP_VALID_MASK);
	std::string lines340, lines341;
	for (int i = 0; i < 341; i++) {
		std::string l = std::to_string(i) + " " + std::to_string(1000 + i) + " 1\n";
		if (i < 340)
			lines340 += l;
		lines341 += l;
	}
	struct case_row {
		std::string text;
		ssize_t expected;
	} cases[] = {
		{ "", -EINVAL },
		{ "0 1000 0\n", -EINVAL },			/* count 0 */
		{ "0 1000\n", -EINVAL },			/* two numbers */
		{ "0 1000 1 7\n", -EINVAL },			/* trailing junk */
		{ "0x10 1000 1\n", -EINVAL },
		{ "4294967295 1000 1\n", -EINVAL },		/* first is the invalid id */
		{ "4294967290 1000 10\n", -EINVAL },		/* wraps */
		{ "99999999999 1000 1\n", -EINVAL },		/* beyond 32 bits */
		{ "0 1000 10\n5 2000 10\n", -EINVAL },		/* overlapping ids */
		{ "0 1000 10\n100 1005 10\n", -EINVAL },	/* overlapping lower ids */
		{ lines341, -EINVAL },
		{ "  0   1000   10  \n", 18 },			/* blanks around */
		{ lines340, (ssize_t)lines340.size() },
	};
	drop_task_creds(run_as(root, [&] {
		for (const case_row &c : cases) {
			struct user_namespace *ns = new_ns(0);
			EXPECT_EQ(write_map(root, ns, c.text), c.expected) << c.text.substr(0, 40);
			if (c.expected < 0)
				EXPECT_EQ(ns->uid_map.nr_extents, 0u) << "a failed write leaves the map empty";
			else
				EXPECT_EQ(write_map(root, ns, "0 1000 1\n"), -EPERM) << "a map is written once";
			put_user_ns(ns);
		}
		/* Too long a write, or not at the start. */
		struct user_namespace *ns = new_ns(0);
		std::string big(4096, ' ');
		EXPECT_EQ(write_map(root, ns, big), -EINVAL);
		loff_t pos = 1;
		EXPECT_EQ(map_write_cred(root, ns, "0 0 1", 5, &pos, CAP_SETUID, &ns->uid_map, &init_user_ns.uid_map),
			  -EINVAL);
		put_user_ns(ns);
	}));
}

TEST_F(UserNs, MapWritePermissions)
{
	struct case_row {
		const char *what;
		uid_t owner;		/* creator of the namespace (its euid and egid) */
		u64 creator_caps;	/* effective set at creation */
		uid_t writer;		/* the writing task's and opener's euid */
		u64 writer_caps;	/* in the parent (initial) namespace */
		bool writer_inside;	/* the opener's namespace is the target */
		int cap;		/* which map */
		const char *text;
		bool deny_setgroups;
		bool ok;
	} cases[] = {
		{ "owner maps its own uid", 1000, 0, 1000, 0, false, CAP_SETUID, "0 1000 1", false, true },
		{ "owner maps two uids", 1000, 0, 1000, 0, false, CAP_SETUID, "0 1000 2", false, false },
		{ "owner maps another uid", 1000, 0, 1000, 0, false, CAP_SETUID, "0 1001 1", false, false },
		{ "with setuid and admin, many", 1000, 0, 1000, (1ULL << CAP_SETUID) | (1ULL << CAP_SYS_ADMIN), false,
		  CAP_SETUID, "0 1000 2", false, true },
		{ "setuid without admin over the namespace", 1000, 0, 2000, 1ULL << CAP_SETUID, false, CAP_SETUID,
		  "0 3000 1", false, false },
		{ "root of the parent mapped, setfcap held", 1000, 0, 0, CAP_VALID_MASK, false, CAP_SETUID, "0 0 1",
		  false, true },
		{ "root of the parent mapped, no setfcap", 1000, 0, 0, CAP_VALID_MASK & ~(1ULL << CAP_SETFCAP), false,
		  CAP_SETUID, "0 0 1", false, false },
		{ "inside, creator had setfcap", 0, 1ULL << CAP_SETFCAP, 0, 0, true, CAP_SETUID, "0 0 1", false, true },
		{ "inside, creator lacked setfcap", 0, 0, 0, 0, true, CAP_SETUID, "0 0 1", false, false },
		{ "owner maps its gid, setgroups allowed", 1000, 0, 1000, 0, false, CAP_SETGID, "0 1000 1", false, false },
		{ "owner maps its gid, setgroups denied", 1000, 0, 1000, 0, false, CAP_SETGID, "0 1000 1", true, true },
		{ "project ids need nothing", 1000, 0, 1000, 0, false, -1, "0 5000 100", false, true },
	};
	for (const case_row &c : cases) {
		struct user_namespace *ns = new_ns(c.owner, c.creator_caps);
		if (c.deny_setgroups) {
			loff_t pos = 0;
			EXPECT_EQ(setgroups_write(ns, "deny", 4, &pos), 4);
		}
		struct cred *writer = make_cred(c.writer, c.writer_caps, c.writer_inside ? ns : &init_user_ns);
		if (c.writer_inside)
			writer->cap_effective.val = writer->cap_permitted.val = CAP_VALID_MASK;
		drop_task_creds(run_as(writer, [&] {
			ssize_t r = write_map(writer, ns, c.text, c.cap);
			EXPECT_EQ(r >= 0, c.ok) << c.what << " gave " << r;
			if (!c.ok)
				EXPECT_EQ(r, -EPERM) << c.what;
		}));
		put_user_ns(ns);
	}
}

TEST_F(UserNs, SetgroupsState)
{
	struct user_namespace *ns = new_ns(0);
	struct cred *root = make_cred(0, CAP_VALID_MASK);
	loff_t pos;
	struct case_row {
		const char *text;
		ssize_t expected;
	} writes[] = {
		{ "maybe", -EINVAL },
		{ "allowed", -EINVAL },		/* anything after the word */
		{ "allow\n", 6 },
		{ "deny ", 5 },
		{ "allow", -EPERM },		/* never comes back */
		{ "denydeny", -EINVAL },	/* too long */
	};
	for (const case_row &w : writes) {
		pos = 0;
		EXPECT_EQ(setgroups_write(ns, w.text, strlen(w.text), &pos), w.expected) << w.text;
	}
	EXPECT_FALSE(userns_may_setgroups(ns));

	/* Denying after the gid map exists is refused. */
	struct user_namespace *mapped = new_ns(0);
	drop_task_creds(run_as(root, [&] { EXPECT_GT(write_map(root, mapped, "0 0 10", CAP_SETGID), 0); }));
	EXPECT_TRUE(userns_may_setgroups(mapped));
	pos = 0;
	EXPECT_EQ(setgroups_write(mapped, "deny", 4, &pos), -EPERM);

	/* A child inherits a denial. */
	struct cred *inside = make_cred(0, 0, ns);
	ns->uid_map.extent[0] = { 0, 0, 10 };
	ns->uid_map.nr_extents = 1;
	ns->gid_map.extent[0] = { 0, 0, 10 };
	ns->gid_map.nr_extents = 1;
	ASSERT_EQ(create_user_ns(inside), 0);
	EXPECT_FALSE(inside->user_ns->flags & USERNS_SETGROUPS_ALLOWED);
	put_cred(inside);
	put_user_ns(mapped);
	put_user_ns(ns);
}

TEST_F(UserNs, NestingAndCountLimit)
{
	/* Each level maps every id to itself so the next can be made. */
	struct cred *c = make_cred(0, 0);
	int levels = 0, err = 0;
	while (!(err = create_user_ns(c))) {
		levels++;
		c->user_ns->uid_map.extent[0] = { 0, 0, 4294967295U };
		c->user_ns->uid_map.nr_extents = 1;
		c->user_ns->gid_map.extent[0] = { 0, 0, 4294967295U };
		c->user_ns->gid_map.nr_extents = 1;
		EXPECT_TRUE(in_userns(&init_user_ns, c->user_ns));
	}
	EXPECT_EQ(levels, 33) << "the deepest namespace has level 33";
	EXPECT_EQ(err, -ENOSPC);
	EXPECT_TRUE(cap_isclear(c->cap_inheritable));
	EXPECT_EQ(c->cap_effective.val, CAP_VALID_MASK);
	put_cred(c);
	flush_rcu();

	/* With the limit at 0 nobody may make one. */
	long saved = init_user_ns.ucount_max[UCOUNT_USER_NAMESPACES];
	init_user_ns.ucount_max[UCOUNT_USER_NAMESPACES] = 0;
	struct cred *d = make_cred(1000, 0);
	EXPECT_EQ(create_user_ns(d), -ENOSPC);
	EXPECT_EQ(d->user_ns, &init_user_ns);
	init_user_ns.ucount_max[UCOUNT_USER_NAMESPACES] = saved;

	/* An owner without a mapping in the parent. */
	d->euid = KUIDT_INIT(12345);
	struct user_namespace *unmapped = new_ns(0);
	put_user_ns(d->user_ns);
	d->user_ns = get_user_ns(unmapped);
	EXPECT_EQ(create_user_ns(d), -EPERM);
	put_cred(d);
	put_user_ns(unmapped);
}

TEST_F(UserNs, UcountsHierarchy)
{
	struct user_namespace *ns = new_ns(1000);
	struct ucounts *creator = ns->ucounts;
	long before = atomic_long_read(&creator->ucount[UCOUNT_UTS_NAMESPACES]);

	/* A charge inside also counts against the creator outside. */
	ns->ucount_max[UCOUNT_UTS_NAMESPACES] = 2;
	struct ucounts *u1 = inc_ucount(ns, KUIDT_INIT(1000), UCOUNT_UTS_NAMESPACES);
	struct ucounts *u2 = inc_ucount(ns, KUIDT_INIT(1000), UCOUNT_UTS_NAMESPACES);
	ASSERT_NE(u1, nullptr);
	EXPECT_EQ(u1, u2);
	EXPECT_EQ(atomic_long_read(&creator->ucount[UCOUNT_UTS_NAMESPACES]), before + 2);
	EXPECT_EQ(inc_ucount(ns, KUIDT_INIT(1000), UCOUNT_UTS_NAMESPACES), nullptr) << "the namespace's limit";
	EXPECT_EQ(atomic_long_read(&creator->ucount[UCOUNT_UTS_NAMESPACES]), before + 2) << "undone";
	dec_ucount(u1, UCOUNT_UTS_NAMESPACES);
	dec_ucount(u2, UCOUNT_UTS_NAMESPACES);
	EXPECT_EQ(atomic_long_read(&creator->ucount[UCOUNT_UTS_NAMESPACES]), before);

	/* The resource counters report, and leave the undoing to the caller. */
	struct ucounts *inner = alloc_ucounts(ns, KUIDT_INIT(1000));
	ns->ucount_max[UCOUNT_RLIMIT_SIGPENDING] = 1;
	EXPECT_EQ(inc_rlimit_ucounts(inner, UCOUNT_RLIMIT_SIGPENDING, 1), 1);
	EXPECT_EQ(inc_rlimit_ucounts(inner, UCOUNT_RLIMIT_SIGPENDING, 1), 0x7fffffffffffffffL)
		<< "over the limit of the level below the creator's";
	EXPECT_TRUE(is_ucounts_overlimit(inner, UCOUNT_RLIMIT_SIGPENDING, 100)) << "the parent level is over";
	EXPECT_FALSE(dec_rlimit_ucounts(inner, UCOUNT_RLIMIT_SIGPENDING, 1));
	EXPECT_TRUE(dec_rlimit_ucounts(inner, UCOUNT_RLIMIT_SIGPENDING, 1));
	EXPECT_EQ(inc_rlimit_get_ucounts(inner, UCOUNT_RLIMIT_SIGPENDING), 1);
	dec_rlimit_put_ucounts(inner, UCOUNT_RLIMIT_SIGPENDING);
	put_ucounts(inner);
	put_user_ns(ns);
}

TEST_F(UserNs, PerUserAccounts)
{
	struct user_account *a = alloc_uid(KUIDT_INIT(4321));
	struct user_account *b = alloc_uid(KUIDT_INIT(4321));
	ASSERT_NE(a, nullptr);
	EXPECT_EQ(a, b);
	EXPECT_EQ(refcount_read(&a->__count), 2u);
	EXPECT_EQ(find_user(KUIDT_INIT(4321)), a);
	EXPECT_EQ(find_user(KUIDT_INIT(4322)), nullptr);
	free_uid(a);
	free_uid(a);
	free_uid(b);
	EXPECT_EQ(find_user(KUIDT_INIT(4321)), nullptr);
	EXPECT_EQ(find_user(GLOBAL_ROOT_UID), &root_user);
	free_uid(&root_user);
}

} // namespace
