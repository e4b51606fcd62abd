/* Mount propagation: the peer groups and masters that the mount listings
 * report. */
#include "mount.h"
#include <vemar/list.h>

namespace {
struct mount *next_peer(struct mount *p)
{
	return list_entry(p->mnt_share.next, struct mount, mnt_share);
}
} // namespace

/* The group id of the nearest master group with a member in mnt's
 * namespace whose root the reader can reach from root; 0 when no master
 * at any level has one.  Called with namespace_sem held. */
int get_dominating_id(struct mount *mnt, const struct path *root)
{
	for (struct mount *m = mnt->mnt_master; m; m = m->mnt_master) {
		struct mount *d = m;
		do {
			if (d->mnt_ns == mnt->mnt_ns && is_path_reachable(d, d->mnt.mnt_root, root))
				return d->mnt_group_id;
			d = next_peer(d);
		} while (d != m);
	}
	return 0;
}
