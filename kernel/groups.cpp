/* Supplementary group lists: sorted, shared, read-only once attached to a
 * credential record; the membership tests and the setgroups and
 * getgroups calls. */
#include <vemar/cred.h>
#include <vemar/user_namespace.h>
#include <vemar/slab.h>
#include <vemar/sort.h>
#include <vemar/errno.h>

extern "C" {
/* The architecture's user copies: the number of bytes not copied. */
unsigned long __arch_copy_from_user(void *to, const void *from, unsigned long n);
unsigned long __arch_copy_to_user(void *to, const void *from, unsigned long n);
}

namespace {

int gid_cmp(const void *a, const void *b)
{
	kgid_t ga = *(const kgid_t *)a, gb = *(const kgid_t *)b;
	return gid_gt(ga, gb) - gid_lt(ga, gb);
}

template <typename Id> long groups_to_user(Id *grouplist, const struct group_info *group_info)
{
	struct user_namespace *user_ns = current_user_ns();
	for (int i = 0; i < group_info->ngroups; i++) {
		Id gid = (Id)from_kgid_munged(user_ns, group_info->gid[i]);
		if (sizeof(Id) == 2 && from_kgid_munged(user_ns, group_info->gid[i]) > 0xffff)
			gid = (Id)overflowgid;
		if (__arch_copy_to_user(grouplist + i, &gid, sizeof(gid)))
			return -EFAULT;
	}
	return 0;
}

template <typename Id> long groups_from_user(struct group_info *group_info, const Id *grouplist)
{
	struct user_namespace *user_ns = current_user_ns();
	for (int i = 0; i < group_info->ngroups; i++) {
		Id id;
		if (__arch_copy_from_user(&id, grouplist + i, sizeof(id)))
			return -EFAULT;
		/* The 16-bit form's "unchanged" value widens to the invalid id. */
		gid_t gid = (sizeof(Id) == 2 && id == (Id)0xffff) ? (gid_t)-1 : (gid_t)id;
		kgid_t kgid = make_kgid(user_ns, gid);
		if (!gid_valid(kgid))
			return -EINVAL;
		group_info->gid[i] = kgid;
	}
	return 0;
}

template <typename Id> long do_getgroups(int gidsetsize, Id *grouplist)
{
	const struct cred *cred = current_cred();
	if (gidsetsize < 0)
		return -EINVAL;
	int i = cred->group_info->ngroups;
	if (gidsetsize) {
		if (i > gidsetsize)
			return -EINVAL;
		if (groups_to_user(grouplist, cred->group_info))
			return -EFAULT;
	}
	return i;
}

template <typename Id> long do_setgroups(int gidsetsize, Id *grouplist)
{
	if (!may_setgroups())
		return -EPERM;
	if ((unsigned)gidsetsize > NGROUPS_MAX)
		return -EINVAL;

	struct group_info *group_info = groups_alloc(gidsetsize);
	if (!group_info)
		return -ENOMEM;
	long retval = groups_from_user(group_info, grouplist);
	if (retval) {
		put_group_info(group_info);
		return retval;
	}
	groups_sort(group_info);
	retval = set_current_groups(group_info);
	put_group_info(group_info);
	return retval;
}

} // namespace

struct group_info *groups_alloc(int gidsetsize)
{
	if (gidsetsize < 0)
		return nullptr;
	struct group_info *gi = (struct group_info *)kvmalloc_node(
		sizeof(*gi) + sizeof(kgid_t) * (size_t)gidsetsize, GFP_KERNEL_ACCOUNT, NUMA_NO_NODE);
	if (!gi)
		return nullptr;
	atomic_set(&gi->usage, 1);
	gi->ngroups = gidsetsize;
	return gi;
}

void groups_free(struct group_info *group_info)
{
	kvfree(group_info);
}

void groups_sort(struct group_info *group_info)
{
	sort(group_info->gid, (size_t)group_info->ngroups, sizeof(*group_info->gid), gid_cmp, nullptr);
}

int groups_search(const struct group_info *group_info, kgid_t grp)
{
	if (!group_info)
		return 0;
	unsigned int left = 0, right = (unsigned int)group_info->ngroups;
	while (left < right) {
		unsigned int mid = (left + right) / 2;
		if (gid_gt(grp, group_info->gid[mid]))
			left = mid + 1;
		else if (gid_lt(grp, group_info->gid[mid]))
			right = mid;
		else
			return 1;
	}
	return 0;
}

void set_groups(struct cred *new_cred, struct group_info *group_info)
{
	if (new_cred->group_info)
		put_group_info(new_cred->group_info);
	get_group_info(group_info);
	new_cred->group_info = group_info;
}

int set_current_groups(struct group_info *group_info)
{
	struct cred *new_cred = prepare_creds();
	if (!new_cred)
		return -ENOMEM;
	set_groups(new_cred, group_info);
	return commit_creds(new_cred);
}

int in_group_p(kgid_t grp)
{
	const struct cred *cred = current_cred();
	return gid_eq(grp, cred->fsgid) || groups_search(cred->group_info, grp);
}

int in_egroup_p(kgid_t grp)
{
	const struct cred *cred = current_cred();
	return gid_eq(grp, cred->egid) || groups_search(cred->group_info, grp);
}

bool may_setgroups(void)
{
	struct user_namespace *user_ns = current_user_ns();
	return ns_capable_setid(user_ns, CAP_SETGID) && userns_may_setgroups(user_ns);
}

long sys_getgroups(int gidsetsize, gid_t *grouplist)
{
	return do_getgroups(gidsetsize, grouplist);
}

long sys_setgroups(int gidsetsize, gid_t *grouplist)
{
	return do_setgroups(gidsetsize, grouplist);
}

long sys_getgroups16(int gidsetsize, u16 *grouplist)
{
	return do_getgroups(gidsetsize, grouplist);
}

long sys_setgroups16(int gidsetsize, u16 *grouplist)
{
	return do_setgroups(gidsetsize, grouplist);
}
