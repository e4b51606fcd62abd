/* User namespaces with their id maps, per-user accounts (user_account, one
 * per kernel uid) and the hierarchical per-namespace counters (ucounts).
 * Called by the credential code, task creation, the namespace kinds that
 * charge a ucount, and the file-permission code through the id
 * translations of uidgid.h. */
#pragma once

#include <vemar/types.h>
#include <vemar/atomic.h>
#include <vemar/uidgid.h>
#include <vemar/ns_common.h>
#include <vemar/workqueue.h>
#include <vemar/rwsem.h>
#include <vemar/ratelimit.h>
#include <vemar/percpu_counter.h>

#define UID_GID_MAP_MAX_BASE_EXTENTS 5
#define UID_GID_MAP_MAX_EXTENTS 340

struct uid_gid_extent {
	u32 first;
	u32 lower_first;
	u32 count;
};
static_assert(sizeof(struct uid_gid_extent) == 12);

struct uid_gid_map {
	u32 nr_extents;
	union {
		struct uid_gid_extent extent[UID_GID_MAP_MAX_BASE_EXTENTS];
		struct {
			struct uid_gid_extent *forward;
			struct uid_gid_extent *reverse;
		};
	};
};

#define USERNS_SETGROUPS_ALLOWED 1UL
#define USERNS_INIT_FLAGS USERNS_SETGROUPS_ALLOWED

/* The ucount counters: 0 to 11 namespace-wide, 12 to 15 resource limits. */
enum ucount_type {
	UCOUNT_USER_NAMESPACES,
	UCOUNT_PID_NAMESPACES,
	UCOUNT_UTS_NAMESPACES,
	UCOUNT_IPC_NAMESPACES,
	UCOUNT_NET_NAMESPACES,
	UCOUNT_MNT_NAMESPACES,
	UCOUNT_CGROUP_NAMESPACES,
	UCOUNT_TIME_NAMESPACES,
	UCOUNT_INOTIFY_INSTANCES,
	UCOUNT_INOTIFY_WATCHES,
	UCOUNT_FANOTIFY_GROUPS,
	UCOUNT_FANOTIFY_MARKS,
	UCOUNT_RLIMIT_NPROC,
	UCOUNT_RLIMIT_MSGQUEUE,
	UCOUNT_RLIMIT_SIGPENDING,
	UCOUNT_RLIMIT_MEMLOCK,
	UCOUNT_COUNTS,
};
static_assert(UCOUNT_RLIMIT_NPROC == 12 && UCOUNT_COUNTS == 16);
#define UCOUNT_RLIMIT_FIRST UCOUNT_RLIMIT_NPROC

struct cred;
struct ctl_table_set;
struct ctl_table_header;
struct key;

struct user_namespace {
	struct uid_gid_map uid_map;
	struct uid_gid_map gid_map;
	struct uid_gid_map projid_map;
	struct user_namespace *parent;
	int level;
	kuid_t owner;
	kgid_t group;
	struct ns_header ns;
	unsigned long flags;
	bool parent_could_setfcap;
	struct list_head keyring_name_list;
	struct key *user_keyring_register;
	struct rw_semaphore keyring_sem;
	struct work_struct work;
	struct ctl_table_set *set;
	struct ctl_table_header *sysctls;
	struct ucounts *ucounts;
	long ucount_max[UCOUNT_COUNTS];
};

struct ucounts {
	struct hlist_node node;
	struct user_namespace *ns;
	kuid_t uid;
	atomic_t count;
	atomic_long_t ucount[UCOUNT_COUNTS];
};

/* Per kernel uid: what other subsystems charge to a user. */
struct user_account {
	refcount_t __count;
	struct percpu_counter epoll_watches;	/* items of this user's epoll instances */
	unsigned long unix_inflight;
	atomic_long_t pipe_bufs;
	struct hlist_node uidhash_node;
	kuid_t uid;
	atomic_long_t locked_vm;
	struct ratelimit_state ratelimit;
};

#define USER_NS_MAX_LEVEL 32	/* the deepest namespace has level 33 */

__BEGIN_DECLS
extern struct user_namespace init_user_ns;
extern struct ucounts init_ucounts;
extern struct user_account root_user;

/* user_namespace.cpp */
void user_namespaces_init(void);
int create_user_ns(struct cred *new_cred);
int unshare_userns(unsigned long unshare_flags, struct cred **new_cred);
void __put_user_ns(struct user_namespace *ns);
bool in_userns(const struct user_namespace *ancestor, const struct user_namespace *child);
bool current_in_userns(const struct user_namespace *target_ns);
bool userns_may_setgroups(const struct user_namespace *ns);
u32 map_id_range_down(struct uid_gid_map *map, u32 id, u32 count);
u32 map_id_up(struct uid_gid_map *map, u32 id);
/* The body of the uid_map, gid_map and projid_map writes, with the
 * credentials of the file's opener; the proc file code calls it. */
ssize_t map_write_cred(const struct cred *opener, struct user_namespace *ns, const char *buf, size_t count,
		       loff_t *ppos, int cap_setid, struct uid_gid_map *map, struct uid_gid_map *parent_map);
ssize_t setgroups_write(struct user_namespace *ns, const char *buf, size_t count, loff_t *ppos);
/* user_namespace_files.cpp: the proc id-map and setgroups files, whose
 * sequence file holds the namespace as its private value. */
struct seq_file;
struct seq_operations;
struct file;
extern const struct seq_operations proc_uid_seq_operations;
extern const struct seq_operations proc_gid_seq_operations;
extern const struct seq_operations proc_projid_seq_operations;
long proc_uid_map_write(struct file *file, const char *buf, size_t size, loff_t *ppos);
long proc_gid_map_write(struct file *file, const char *buf, size_t size, loff_t *ppos);
long proc_projid_map_write(struct file *file, const char *buf, size_t size, loff_t *ppos);
int proc_setgroups_show(struct seq_file *seq, void *v);
long proc_setgroups_write(struct file *file, const char *buf, size_t count, loff_t *ppos);
struct ns_header *ns_get_owner(struct ns_header *ns);
extern const struct ns_operations userns_operations;

/* user.cpp */
void uid_cache_init(void);
struct user_account *alloc_uid(kuid_t uid);
struct user_account *find_user(kuid_t uid);
void free_uid(struct user_account *up);

/* ucount.cpp */
void user_namespace_sysctl_init(void);
bool setup_userns_sysctls(struct user_namespace *ns);
void retire_userns_sysctls(struct user_namespace *ns);
struct ucounts *alloc_ucounts(struct user_namespace *ns, kuid_t uid);
struct ucounts *get_ucounts(struct ucounts *ucounts);
void put_ucounts(struct ucounts *ucounts);
struct ucounts *inc_ucount(struct user_namespace *ns, kuid_t uid, enum ucount_type type);
void dec_ucount(struct ucounts *ucounts, enum ucount_type type);
long inc_rlimit_ucounts(struct ucounts *ucounts, enum ucount_type type, long v);
bool dec_rlimit_ucounts(struct ucounts *ucounts, enum ucount_type type, long v);
long inc_rlimit_get_ucounts(struct ucounts *ucounts, enum ucount_type type);
void dec_rlimit_put_ucounts(struct ucounts *ucounts, enum ucount_type type);
bool is_ucounts_overlimit(struct ucounts *ucounts, enum ucount_type type, unsigned long rlimit);
__END_DECLS

static inline struct user_namespace *get_user_ns(struct user_namespace *ns)
{
	if (ns)
		refcount_inc(&ns->ns.count);
	return ns;
}
static inline void put_user_ns(struct user_namespace *ns)
{
	if (ns && refcount_dec_and_test(&ns->ns.count))
		__put_user_ns(ns);
}
static inline struct user_account *get_uid(struct user_account *u)
{
	refcount_inc(&u->__count);
	return u;
}
static inline long get_userns_rlimit_max(struct user_namespace *ns, enum ucount_type type)
{
	return READ_ONCE(ns->ucount_max[type]);
}
static inline void set_userns_rlimit_max(struct user_namespace *ns, enum ucount_type type, unsigned long max)
{
	ns->ucount_max[type] = max <= 0x7fffffffffffffffUL ? (long)max : 0x7fffffffffffffffL;
}
