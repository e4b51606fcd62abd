/* User namespaces: creation at clone and unshare, the deferred free, the
 * id maps and the translation of ids through them, the map and setgroups
 * writes with their permission rules, and the namespace operations.  Map
 * writers hold userns_state_mutex; readers take no lock and rely on the
 * writer publishing the extents before the count. */
#include <vemar/user_namespace.h>
#include <vemar/cred.h>
#include <vemar/capability.h>
#include <vemar/security.h>
#include <vemar/nsproxy.h>
#include <vemar/sched.h>
#include <vemar/slab.h>
#include <vemar/string.h>
#include <vemar/sort.h>
#include <vemar/bsearch.h>
#include <vemar/mutex.h>
#include <vemar/err.h>
#include <vemar/errno.h>
#include <vemar/init.h>
#include <vemar/workqueue.h>

extern "C" {
unsigned long __arch_copy_from_user(void *to, const void *from, unsigned long n);
}

int overflowuid = 65534;
int overflowgid = 65534;

namespace {
void free_user_ns(struct work_struct *work);
constexpr long LONG_MAX_VALUE = 0x7fffffffffffffffL;
constexpr long INT_MAX_VALUE = 0x7fffffff;
} // namespace

/* Until the per-user process limit of the initial namespace is set from the
 * thread maximum at fork set-up, every limit stands at its ceiling. */
struct user_namespace init_user_ns = {
	.uid_map = { .nr_extents = 1, .extent = { { 0, 0, 4294967295U } } },
	.gid_map = { .nr_extents = 1, .extent = { { 0, 0, 4294967295U } } },
	.projid_map = { .nr_extents = 1, .extent = { { 0, 0, 4294967295U } } },
	.parent = nullptr,
	.level = 0,
	.owner = GLOBAL_ROOT_UID,
	.group = GLOBAL_ROOT_GID,
	.ns = { .stashed = nullptr, .ops = &userns_operations, .inum = PROC_USER_INIT_INO, .count = REFCOUNT_INIT(3) },
	.flags = USERNS_INIT_FLAGS,
	.parent_could_setfcap = false,
	.keyring_name_list = { &init_user_ns.keyring_name_list, &init_user_ns.keyring_name_list },
	.user_keyring_register = nullptr,
	.keyring_sem = __RWSEM_INITIALIZER(init_user_ns.keyring_sem),
	.work = __WORK_INITIALIZER(init_user_ns.work, nullptr),
	.set = nullptr,
	.sysctls = nullptr,
	.ucounts = nullptr,
	.ucount_max = { INT_MAX_VALUE, INT_MAX_VALUE, INT_MAX_VALUE, INT_MAX_VALUE, INT_MAX_VALUE, INT_MAX_VALUE,
			INT_MAX_VALUE, INT_MAX_VALUE, INT_MAX_VALUE, INT_MAX_VALUE, INT_MAX_VALUE, INT_MAX_VALUE,
			LONG_MAX_VALUE, LONG_MAX_VALUE, LONG_MAX_VALUE, LONG_MAX_VALUE },
};

__BEGIN_DECLS
/* Interim hooks of subsystems not built yet, each answering as the system
 * does without them: no task is chrooted before there is a file system, a
 * task's soft resource limits are infinite before the signal record holds
 * them, and no thread group or file-system context is shared before task
 * creation shares them. */
bool current_chrooted(void) __weak;
unsigned long userns_current_rlimit(unsigned int resource) __weak;
bool userns_setns_unshared(struct task_struct *task) __weak;
__END_DECLS

namespace {

struct kmem_cache *user_ns_cachep;
DEFINE_MUTEX(userns_state_mutex);

constexpr unsigned int RLIMIT_NPROC_NR = 6;
constexpr unsigned int RLIMIT_MEMLOCK_NR = 8;
constexpr unsigned int RLIMIT_SIGPENDING_NR = 11;
constexpr unsigned int RLIMIT_MSGQUEUE_NR = 12;

unsigned long current_rlimit(unsigned int resource)
{
	return userns_current_rlimit ? userns_current_rlimit(resource) : ~0UL;
}

unsigned long enforced_nproc_rlimit(void)
{
	unsigned long limit = ~0UL;
	/* The initial namespace's root is not held to its process limit. */
	if (current_user_ns() != &init_user_ns || !uid_eq(current_uid(), GLOBAL_ROOT_UID))
		limit = current_rlimit(RLIMIT_NPROC_NR);
	return limit;
}

/* A credential record enters a namespace with the full capability set of
 * that namespace and nothing of its old keys' authority. */
void set_cred_user_ns(struct cred *cred, struct user_namespace *user_ns)
{
	cred->securebits = 0;
	cred->cap_inheritable = CAP_EMPTY_SET;
	cred->cap_permitted = CAP_FULL_SET;
	cred->cap_effective = CAP_FULL_SET;
	cred->cap_ambient = CAP_EMPTY_SET;
	cred->cap_bset = CAP_FULL_SET;
	key_put(cred->request_key_auth);
	cred->request_key_auth = nullptr;
	cred->user_ns = user_ns;
}

void free_user_ns(struct work_struct *work)
{
	struct user_namespace *parent, *ns = container_of(work, struct user_namespace, work);

	do {
		struct ucounts *ucounts = ns->ucounts;
		parent = ns->parent;
		struct uid_gid_map *maps[] = { &ns->uid_map, &ns->gid_map, &ns->projid_map };
		for (struct uid_gid_map *map : maps) {
			if (map->nr_extents > UID_GID_MAP_MAX_BASE_EXTENTS) {
				kfree(map->forward);
				kfree(map->reverse);
			}
		}
		retire_userns_sysctls(ns);
		key_free_user_ns(ns);
		ns_free_inum(&ns->ns);
		kmem_cache_free(user_ns_cachep, ns);
		dec_ucount(ucounts, UCOUNT_USER_NAMESPACES);
		ns = parent;
	} while (refcount_dec_and_test(&parent->ns.count));
}

struct idmap_key {
	bool map_up;
	u32 id;
	u32 count;
};

int cmp_map_id(const void *k, const void *e)
{
	const struct idmap_key *key = (const struct idmap_key *)k;
	const struct uid_gid_extent *el = (const struct uid_gid_extent *)e;
	u32 first = key->map_up ? el->lower_first : el->first;
	u32 last = first + el->count - 1;
	u32 id2 = key->id + key->count - 1;

	if (key->id >= first && key->id <= last && id2 >= first && id2 <= last)
		return 0;
	if (key->id < first || id2 < first)
		return -1;
	return 1;
}

const struct uid_gid_extent *map_id_range_down_max(unsigned extents, struct uid_gid_map *map, u32 id, u32 count)
{
	struct idmap_key key = { false, id, count };
	return (const struct uid_gid_extent *)bsearch(&key, map->forward, extents, sizeof(struct uid_gid_extent),
						     cmp_map_id);
}

const struct uid_gid_extent *map_id_range_down_base(unsigned extents, struct uid_gid_map *map, u32 id, u32 count)
{
	u32 id2 = id + count - 1;
	for (unsigned idx = 0; idx < extents; idx++) {
		u32 first = map->extent[idx].first;
		u32 last = first + map->extent[idx].count - 1;
		if (id >= first && id <= last && id2 >= first && id2 <= last)
			return &map->extent[idx];
	}
	return nullptr;
}

const struct uid_gid_extent *map_id_up_base(unsigned extents, struct uid_gid_map *map, u32 id)
{
	for (unsigned idx = 0; idx < extents; idx++) {
		u32 first = map->extent[idx].lower_first;
		u32 last = first + map->extent[idx].count - 1;
		if (id >= first && id <= last)
			return &map->extent[idx];
	}
	return nullptr;
}

const struct uid_gid_extent *map_id_up_max(unsigned extents, struct uid_gid_map *map, u32 id)
{
	struct idmap_key key = { true, id, 1 };
	return (const struct uid_gid_extent *)bsearch(&key, map->reverse, extents, sizeof(struct uid_gid_extent),
						     cmp_map_id);
}

int cmp_extents_forward(const void *a, const void *b)
{
	const struct uid_gid_extent *e1 = (const struct uid_gid_extent *)a, *e2 = (const struct uid_gid_extent *)b;
	return (e1->first > e2->first) - (e1->first < e2->first);
}

int cmp_extents_reverse(const void *a, const void *b)
{
	const struct uid_gid_extent *e1 = (const struct uid_gid_extent *)a, *e2 = (const struct uid_gid_extent *)b;
	return (e1->lower_first > e2->lower_first) - (e1->lower_first < e2->lower_first);
}

struct uid_gid_extent *map_extent(struct uid_gid_map *map, unsigned idx)
{
	return map->nr_extents <= UID_GID_MAP_MAX_BASE_EXTENTS ? &map->extent[idx] : &map->forward[idx];
}

bool mappings_overlap(struct uid_gid_map *new_map, const struct uid_gid_extent *extent)
{
	u32 upper_first = extent->first, lower_first = extent->lower_first;
	u32 upper_last = upper_first + extent->count - 1, lower_last = lower_first + extent->count - 1;

	for (unsigned idx = 0; idx < new_map->nr_extents; idx++) {
		const struct uid_gid_extent *prev = map_extent(new_map, idx);
		u32 prev_upper_first = prev->first, prev_lower_first = prev->lower_first;
		u32 prev_upper_last = prev_upper_first + prev->count - 1;
		u32 prev_lower_last = prev_lower_first + prev->count - 1;

		if (prev_upper_first <= upper_last && prev_upper_last >= upper_first)
			return true;
		if (prev_lower_first <= lower_last && prev_lower_last >= lower_first)
			return true;
	}
	return false;
}

int insert_extent(struct uid_gid_map *map, const struct uid_gid_extent *extent)
{
	if (map->nr_extents == UID_GID_MAP_MAX_BASE_EXTENTS) {
		struct uid_gid_extent *forward = (struct uid_gid_extent *)kmalloc_array(
			UID_GID_MAP_MAX_EXTENTS, sizeof(struct uid_gid_extent), GFP_KERNEL);
		if (!forward)
			return -ENOMEM;
		/* The inline extents share their room with the two pointers. */
		memcpy(forward, map->extent, map->nr_extents * sizeof(map->extent[0]));
		map->forward = forward;
		map->reverse = nullptr;
	}
	struct uid_gid_extent *dest =
		map->nr_extents < UID_GID_MAP_MAX_BASE_EXTENTS ? &map->extent[map->nr_extents] : &map->forward[map->nr_extents];
	*dest = *extent;
	map->nr_extents++;
	return 0;
}

int sort_idmaps(struct uid_gid_map *map)
{
	if (map->nr_extents <= UID_GID_MAP_MAX_BASE_EXTENTS)
		return 0;
	sort(map->forward, map->nr_extents, sizeof(struct uid_gid_extent), cmp_extents_forward, nullptr);
	map->reverse = (struct uid_gid_extent *)kmemdup(map->forward, map->nr_extents * sizeof(struct uid_gid_extent),
							GFP_KERNEL);
	if (!map->reverse)
		return -ENOMEM;
	sort(map->reverse, map->nr_extents, sizeof(struct uid_gid_extent), cmp_extents_reverse, nullptr);
	return 0;
}

bool is_space(char c)
{
	return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

char *skip_spaces(char *s)
{
	while (is_space(*s))
		s++;
	return s;
}

/* One unsigned decimal 32-bit number; false when there is none or it does
 * not fit. */
bool parse_u32(char **pos, u32 *out)
{
	char *p = *pos;
	u64 v = 0;
	if (*p < '0' || *p > '9')
		return false;
	while (*p >= '0' && *p <= '9') {
		v = v * 10 + (u64)(*p - '0');
		if (v > 0xffffffffULL)
			return false;
		p++;
	}
	*out = (u32)v;
	*pos = p;
	return true;
}

/* A capability held by the opener's credentials (the file's, not the
 * writer's: a map file handed to a privileged task grants nothing). */
bool opener_ns_capable(const struct cred *opener, struct user_namespace *ns, int cap)
{
	return security_capable(opener, ns, cap, CAP_OPT_NONE) == 0;
}

bool verify_root_map(const struct cred *opener, struct user_namespace *map_ns, struct uid_gid_map *new_map)
{
	const struct user_namespace *file_ns = opener->user_ns;
	bool maps_root = false;

	for (unsigned idx = 0; idx < new_map->nr_extents; idx++) {
		if (map_extent(new_map, idx)->lower_first == 0) {
			maps_root = true;
			break;
		}
	}
	if (!maps_root)
		return true;

	/* The new namespace's root may hold file capabilities only where the
	 * writer could have set them itself. */
	if (map_ns == file_ns)
		return map_ns->parent_could_setfcap;
	return opener_ns_capable(opener, map_ns->parent, CAP_SETFCAP);
}

bool new_idmap_permitted(const struct cred *opener, struct user_namespace *ns, int cap_setid,
			 struct uid_gid_map *new_map)
{
	if (cap_setid == CAP_SETUID && !verify_root_map(opener, ns, new_map))
		return false;

	/* The owner may map its own id, once, without privilege. */
	if (new_map->nr_extents == 1 && new_map->extent[0].count == 1 && uid_eq(ns->owner, opener->euid)) {
		u32 id = new_map->extent[0].lower_first;
		if (cap_setid == CAP_SETUID) {
			if (uid_eq(make_kuid(ns->parent, id), opener->euid))
				return true;
		} else if (cap_setid == CAP_SETGID) {
			if (!(ns->flags & USERNS_SETGROUPS_ALLOWED) && gid_eq(make_kgid(ns->parent, id), opener->egid))
				return true;
		}
	}

	if (!cap_valid(cap_setid))
		return true;

	return ns_capable(ns->parent, cap_setid) && opener_ns_capable(opener, ns->parent, cap_setid);
}

void free_new_map(struct uid_gid_map *new_map)
{
	if (new_map->nr_extents > UID_GID_MAP_MAX_BASE_EXTENTS) {
		kfree(new_map->forward);
		kfree(new_map->reverse);
	}
}

/* Parses the text into new_map; 0 or -EINVAL / -ENOMEM. */
int parse_map(char *kbuf, struct uid_gid_map *new_map)
{
	char *next_line;
	for (char *pos = kbuf; pos; pos = next_line) {
		struct uid_gid_extent extent;

		next_line = strchr(pos, '\n');
		if (next_line) {
			*next_line = '\0';
			next_line++;
			if (*next_line == '\0')
				next_line = nullptr;
		}

		pos = skip_spaces(pos);
		if (!parse_u32(&pos, &extent.first) || !is_space(*pos))
			return -EINVAL;
		pos = skip_spaces(pos);
		if (!parse_u32(&pos, &extent.lower_first) || !is_space(*pos))
			return -EINVAL;
		pos = skip_spaces(pos);
		if (!parse_u32(&pos, &extent.count) || (*pos && !is_space(*pos)))
			return -EINVAL;
		pos = skip_spaces(pos);
		if (*pos != '\0')
			return -EINVAL;

		if (extent.first == (u32)-1 || extent.lower_first == (u32)-1)
			return -EINVAL;
		/* A count of zero, or a range that wraps. */
		if ((u32)(extent.first + extent.count) <= extent.first)
			return -EINVAL;
		if ((u32)(extent.lower_first + extent.count) <= extent.lower_first)
			return -EINVAL;
		if (mappings_overlap(new_map, &extent))
			return -EINVAL;
		if (new_map->nr_extents + 1 == UID_GID_MAP_MAX_EXTENTS && next_line)
			return -EINVAL;
		int ret = insert_extent(new_map, &extent);
		if (ret < 0)
			return ret;
	}
	return new_map->nr_extents ? 0 : -EINVAL;
}

} // namespace

u32 map_id_range_down(struct uid_gid_map *map, u32 id, u32 count)
{
	const struct uid_gid_extent *extent;
	unsigned extents = READ_ONCE(map->nr_extents);
	smp_rmb();
	if (extents <= UID_GID_MAP_MAX_BASE_EXTENTS)
		extent = map_id_range_down_base(extents, map, id, count);
	else
		extent = map_id_range_down_max(extents, map, id, count);
	return extent ? (id - extent->first) + extent->lower_first : (u32)-1;
}

u32 map_id_up(struct uid_gid_map *map, u32 id)
{
	const struct uid_gid_extent *extent;
	unsigned extents = READ_ONCE(map->nr_extents);
	smp_rmb();
	if (extents <= UID_GID_MAP_MAX_BASE_EXTENTS)
		extent = map_id_up_base(extents, map, id);
	else
		extent = map_id_up_max(extents, map, id);
	return extent ? (id - extent->lower_first) + extent->first : (u32)-1;
}

kuid_t make_kuid(struct user_namespace *ns, uid_t uid)
{
	return KUIDT_INIT(map_id_range_down(&ns->uid_map, uid, 1));
}

uid_t from_kuid(struct user_namespace *targ, kuid_t kuid)
{
	return map_id_up(&targ->uid_map, __kuid_val(kuid));
}

uid_t from_kuid_munged(struct user_namespace *targ, kuid_t kuid)
{
	uid_t uid = from_kuid(targ, kuid);
	return uid == (uid_t)-1 ? (uid_t)overflowuid : uid;
}

kgid_t make_kgid(struct user_namespace *ns, gid_t gid)
{
	return KGIDT_INIT(map_id_range_down(&ns->gid_map, gid, 1));
}

gid_t from_kgid(struct user_namespace *targ, kgid_t kgid)
{
	return map_id_up(&targ->gid_map, __kgid_val(kgid));
}

gid_t from_kgid_munged(struct user_namespace *targ, kgid_t kgid)
{
	gid_t gid = from_kgid(targ, kgid);
	return gid == (gid_t)-1 ? (gid_t)overflowgid : gid;
}

kprojid_t make_kprojid(struct user_namespace *ns, projid_t projid)
{
	return KPROJIDT_INIT(map_id_range_down(&ns->projid_map, projid, 1));
}

projid_t from_kprojid(struct user_namespace *targ, kprojid_t kprojid)
{
	return map_id_up(&targ->projid_map, __kprojid_val(kprojid));
}

projid_t from_kprojid_munged(struct user_namespace *targ, kprojid_t kprojid)
{
	projid_t projid = from_kprojid(targ, kprojid);
	return projid == (projid_t)-1 ? (projid_t)OVERFLOW_PROJID : projid;
}

bool in_userns(const struct user_namespace *ancestor, const struct user_namespace *child)
{
	const struct user_namespace *ns;
	for (ns = child; ns->level > ancestor->level; ns = ns->parent)
		;
	return ns == ancestor;
}

bool current_in_userns(const struct user_namespace *target_ns)
{
	return in_userns(target_ns, current_user_ns());
}

int create_user_ns(struct cred *new_cred)
{
	struct user_namespace *ns, *parent_ns = new_cred->user_ns;
	kuid_t owner = new_cred->euid;
	kgid_t group = new_cred->egid;
	struct ucounts *ucounts;
	int ret;

	if (parent_ns->level > USER_NS_MAX_LEVEL)
		return -ENOSPC;
	ucounts = inc_ucount(parent_ns, owner, UCOUNT_USER_NAMESPACES);
	if (!ucounts)
		return -ENOSPC;

	/* A chrooted task could otherwise escape its root with the new
	 * namespace's capabilities. */
	ret = -EPERM;
	if (current_chrooted && current_chrooted())
		goto fail_dec;
	if (!kuid_has_mapping(parent_ns, owner) || !kgid_has_mapping(parent_ns, group))
		goto fail_dec;

	ret = -ENOMEM;
	ns = (struct user_namespace *)kmem_cache_zalloc(user_ns_cachep, GFP_KERNEL);
	if (!ns)
		goto fail_dec;
	ns->parent_could_setfcap = cap_raised(new_cred->cap_effective, CAP_SETFCAP);
	ret = ns_alloc_inum(&ns->ns);
	if (ret)
		goto fail_free;
	ns->ns.ops = &userns_operations;
	refcount_set(&ns->ns.count, 1);
	/* The parent reference of the record passes to the child. */
	ns->parent = parent_ns;
	ns->level = parent_ns->level + 1;
	ns->owner = owner;
	ns->group = group;
	INIT_WORK(&ns->work, free_user_ns);
	for (int i = 0; i < UCOUNT_RLIMIT_FIRST; i++)
		ns->ucount_max[i] = INT_MAX_VALUE;
	set_userns_rlimit_max(ns, UCOUNT_RLIMIT_NPROC, enforced_nproc_rlimit());
	set_userns_rlimit_max(ns, UCOUNT_RLIMIT_MSGQUEUE, current_rlimit(RLIMIT_MSGQUEUE_NR));
	set_userns_rlimit_max(ns, UCOUNT_RLIMIT_SIGPENDING, current_rlimit(RLIMIT_SIGPENDING_NR));
	set_userns_rlimit_max(ns, UCOUNT_RLIMIT_MEMLOCK, current_rlimit(RLIMIT_MEMLOCK_NR));
	ns->ucounts = ucounts;

	/* A child of a namespace that denies setgroups denies it too. */
	mutex_lock(&userns_state_mutex);
	ns->flags = parent_ns->flags;
	mutex_unlock(&userns_state_mutex);

	INIT_LIST_HEAD(&ns->keyring_name_list);
	init_rwsem(&ns->keyring_sem);
	ret = -ENOMEM;
	if (!setup_userns_sysctls(ns))
		goto fail_inum;

	set_cred_user_ns(new_cred, ns);
	return 0;

fail_inum:
	ns_free_inum(&ns->ns);
fail_free:
	kmem_cache_free(user_ns_cachep, ns);
fail_dec:
	dec_ucount(ucounts, UCOUNT_USER_NAMESPACES);
	return ret;
}

int unshare_userns(unsigned long unshare_flags, struct cred **new_cred)
{
	if (!(unshare_flags & CL_NEW_USER_NS))
		return 0;
	struct cred *cred = prepare_creds();
	if (!cred)
		return -ENOMEM;
	int err = create_user_ns(cred);
	if (err)
		put_cred(cred);
	else
		*new_cred = cred;
	return err;
}

/* Weak: without the system workqueue (host tests, or before it exists)
 * a namespace is freed where its last reference goes. */
bool queue_work_on(int cpu, struct workqueue *wq, struct work_item *work) __weak;
extern struct workqueue *system_wq __weak;

/* The free takes the namespace's sysctl directory down, which may sleep,
 * and the last reference may go in any context: it runs on the system
 * workqueue. */
void __put_user_ns(struct user_namespace *ns)
{
	if (&queue_work_on && &system_wq && system_wq)
		schedule_work(&ns->work);
	else
		free_user_ns(&ns->work);
}

ssize_t map_write_cred(const struct cred *opener, struct user_namespace *ns, const char *buf, size_t count,
		       loff_t *ppos, int cap_setid, struct uid_gid_map *map, struct uid_gid_map *parent_map)
{
	struct uid_gid_map new_map;
	ssize_t ret;
	char *kbuf;

	if (*ppos != 0 || count >= PAGE_SIZE)
		return -EINVAL;
	kbuf = (char *)kmalloc(count + 1, GFP_KERNEL);
	if (!kbuf)
		return -ENOMEM;
	if (__arch_copy_from_user(kbuf, buf, count)) {
		kfree(kbuf);
		return -EFAULT;
	}
	kbuf[count] = '\0';

	memset(&new_map, 0, sizeof(new_map));
	mutex_lock(&userns_state_mutex);

	/* A map is written once. */
	ret = -EPERM;
	if (map->nr_extents != 0)
		goto out;
	if (cap_valid(cap_setid) && !opener_ns_capable(opener, ns, CAP_SYS_ADMIN))
		goto out;

	ret = parse_map(kbuf, &new_map);
	if (ret)
		goto out;

	ret = -EPERM;
	if (!new_idmap_permitted(opener, ns, cap_setid, &new_map))
		goto out;

	/* The lower ids become kernel ids through the parent's map. */
	for (unsigned idx = 0; idx < new_map.nr_extents; idx++) {
		struct uid_gid_extent *e = map_extent(&new_map, idx);
		u32 lower_first = map_id_range_down(parent_map, e->lower_first, e->count);
		if (lower_first == (u32)-1)
			goto out;
		e->lower_first = lower_first;
	}

	ret = sort_idmaps(&new_map);
	if (ret < 0)
		goto out;

	if (new_map.nr_extents <= UID_GID_MAP_MAX_BASE_EXTENTS) {
		memcpy(map->extent, new_map.extent, new_map.nr_extents * sizeof(new_map.extent[0]));
	} else {
		map->forward = new_map.forward;
		map->reverse = new_map.reverse;
	}
	smp_wmb();
	WRITE_ONCE(map->nr_extents, new_map.nr_extents);

	*ppos = (loff_t)count;
	ret = (ssize_t)count;
	mutex_unlock(&userns_state_mutex);
	kfree(kbuf);
	return ret;

out:
	free_new_map(&new_map);
	mutex_unlock(&userns_state_mutex);
	kfree(kbuf);
	return ret;
}

ssize_t setgroups_write(struct user_namespace *ns, const char *buf, size_t count, loff_t *ppos)
{
	char kbuf[8], *pos;
	bool setgroups_allowed;
	ssize_t ret = -EINVAL;

	if (*ppos != 0 || count >= sizeof(kbuf))
		return -EINVAL;
	if (__arch_copy_from_user(kbuf, buf, count))
		return -EFAULT;
	kbuf[count] = '\0';
	pos = kbuf;

	if (strncmp(pos, "allow", 5) == 0) {
		pos += 5;
		setgroups_allowed = true;
	} else if (strncmp(pos, "deny", 4) == 0) {
		pos += 4;
		setgroups_allowed = false;
	} else {
		return ret;
	}
	pos = skip_spaces(pos);
	if (*pos != '\0')
		return ret;

	ret = -EPERM;
	mutex_lock(&userns_state_mutex);
	if (setgroups_allowed) {
		/* Once denied, setgroups never comes back. */
		if (!(ns->flags & USERNS_SETGROUPS_ALLOWED))
			goto out_unlock;
	} else {
		/* Denying is only meaningful before the gid map exists. */
		if (ns->gid_map.nr_extents != 0)
			goto out_unlock;
		ns->flags &= ~USERNS_SETGROUPS_ALLOWED;
	}
	mutex_unlock(&userns_state_mutex);

	*ppos = (loff_t)count;
	return (ssize_t)count;
out_unlock:
	mutex_unlock(&userns_state_mutex);
	return ret;
}

bool userns_may_setgroups(const struct user_namespace *ns)
{
	mutex_lock(&userns_state_mutex);
	bool allowed = ns->gid_map.nr_extents != 0 && (ns->flags & USERNS_SETGROUPS_ALLOWED);
	mutex_unlock(&userns_state_mutex);
	return allowed;
}

namespace {

struct user_namespace *to_user_ns(struct ns_header *ns)
{
	return container_of(ns, struct user_namespace, ns);
}

struct ns_header *userns_get(struct task_struct *task)
{
	rcu_read_lock();
	struct user_namespace *user_ns = get_user_ns(__task_cred(task)->user_ns);
	rcu_read_unlock();
	return user_ns ? &user_ns->ns : nullptr;
}

void userns_put(struct ns_header *ns)
{
	put_user_ns(to_user_ns(ns));
}

int userns_install(struct nsset *nss, struct ns_header *ns)
{
	struct user_namespace *user_ns = to_user_ns(ns);

	/* Re-entering one's own namespace would regain capabilities. */
	if (user_ns == current_user_ns())
		return -EINVAL;
	/* Other threads or a shared root and working directory would keep
	 * the old namespace's view next to the new credentials. */
	if (userns_setns_unshared && !userns_setns_unshared(current))
		return -EINVAL;
	if (!ns_capable(user_ns, CAP_SYS_ADMIN))
		return -EPERM;
	if (!(nss->flags & CL_NEW_USER_NS) || !nss->cred)
		return -EINVAL;

	struct cred *cred = (struct cred *)nss->cred;
	put_user_ns(cred->user_ns);
	set_cred_user_ns(cred, get_user_ns(user_ns));
	if (set_cred_ucounts(cred) < 0)
		return -EINVAL;
	return 0;
}

struct user_namespace *userns_owner(struct ns_header *ns)
{
	return to_user_ns(ns)->parent;
}

} // namespace

struct ns_header *ns_get_owner(struct ns_header *ns)
{
	struct user_namespace *my_user_ns = current_user_ns();
	struct user_namespace *owner, *p;

	owner = p = ns->ops->owner(ns);
	for (;;) {
		if (!p)
			return (struct ns_header *)ERR_PTR(-EPERM);
		if (p == my_user_ns)
			break;
		p = p->parent;
	}
	return &get_user_ns(owner)->ns;
}

const struct ns_operations userns_operations = {
	.name = "user",
	.real_ns_name = nullptr,
	.type = (int)CL_NEW_USER_NS,
	.get = userns_get,
	.put = userns_put,
	.install = userns_install,
	.owner = userns_owner,
	.get_parent = ns_get_owner,
};

void user_namespaces_init(void)
{
	user_ns_cachep = kmem_cache_create("user_namespace", sizeof(struct user_namespace), 8,
					   SLAB_PANIC | SLAB_ACCOUNT, nullptr);
}

extern "C" int __init user_namespaces_initcall(void)
{
	user_namespaces_init();
	return 0;
}
subsys_initcall(user_namespaces_initcall);
