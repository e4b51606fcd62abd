// stand-ins: host_slab host_mutex host_wait_sbitmap host_percpu_alloc
// The dominating group of a slave mount, as mountinfo's propagate_from
// field shows it: the nearest master group with a peer in the slave's
// namespace under the reader's root, from the peer rings and master chains
// of fixed mount records.
#include <gtest/gtest.h>
#include <vemar/fs.h>
#include <vemar/dcache.h>
#include "../../fs/mount.h"

namespace {
struct fixture {
	struct dentry root_dentry = {};
	struct mnt_ns here = {}, elsewhere = {};
	struct mount m[6] = {};

	fixture()
	{
		root_dentry.d_parent = &root_dentry;
		for (auto &x : m) {
			x.mnt_parent = &x; /* each its own top: reachable only as the root */
			x.mnt.mnt_root = &root_dentry;
			x.mnt_ns = &elsewhere;
			INIT_LIST_HEAD(&x.mnt_share);
		}
	}
	void peers(struct mount *a, struct mount *b, int group)
	{
		a->mnt_group_id = b->mnt_group_id = group;
		list_add(&b->mnt_share, &a->mnt_share);
	}
	struct path root_at(struct mount *r) { return { &r->mnt, &root_dentry }; }
};
} // namespace

TEST(mount_propagation, dominating_id)
{
	/* m[0] is a slave of group 7 (m[1] and its peer m[2]). */
	fixture f;
	f.peers(&f.m[1], &f.m[2], 7);
	f.m[0].mnt_ns = &f.here;
	f.m[0].mnt_master = &f.m[1];
	struct path root = f.root_at(&f.m[2]);
	/* No member of the master group in the slave's namespace: nothing. */
	EXPECT_EQ(get_dominating_id(&f.m[0], &root), 0);
	/* A peer in the namespace but not under the reader's root: nothing. */
	f.m[2].mnt_ns = &f.here;
	struct path other_root = f.root_at(&f.m[3]);
	EXPECT_EQ(get_dominating_id(&f.m[0], &other_root), 0);
	/* A peer of the master, in the namespace and at the reader's root. */
	EXPECT_EQ(get_dominating_id(&f.m[0], &root), 7);

	/* The master group has no member here, but its own master (group 9,
	 * m[4] with peer m[5]) has: that group dominates. */
	fixture g;
	g.peers(&g.m[1], &g.m[2], 7);
	g.peers(&g.m[4], &g.m[5], 9);
	g.m[0].mnt_ns = &g.here;
	g.m[0].mnt_master = &g.m[1];
	g.m[1].mnt_master = &g.m[4];
	g.m[2].mnt_master = &g.m[4];
	g.m[5].mnt_ns = &g.here;
	struct path groot = g.root_at(&g.m[5]);
	EXPECT_EQ(get_dominating_id(&g.m[0], &groot), 9);
	/* The nearer group wins once it has a member here too. */
	g.m[1].mnt_ns = &g.here;
	struct path nearer = g.root_at(&g.m[1]);
	EXPECT_EQ(get_dominating_id(&g.m[0], &nearer), 7);
	/* A mount without a master has no dominating group. */
	EXPECT_EQ(get_dominating_id(&g.m[3], &groot), 0);
}
