/* Kernel tunables: tables of `ctl_table` entries registered under a path
 * and shown as files under /proc/sys, the value handlers that convert
 * between the text of those files and the variables, and the tree the
 * registrations build (fs/proc/proc_sysctl.cpp).  Subsystems register
 * their tables from their initcalls; the proc file system calls the
 * handlers on reads and writes. */
#pragma once

#include <vemar/types.h>
#include <vemar/atomic.h>
#include <vemar/wait.h>
#include <vemar/rbtree.h>
#include <vemar/list.h>
#include <vemar/uidgid.h>
#include <vemar/rcupdate.h>

struct ctl_table;
struct completion;

/* (entry, write flag, kernel buffer, length in/out, position in/out). */
typedef int proc_handler(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos);

/* Change notification of one entry: pollers wait until the count moves. */
struct sysctl_poll {
	atomic_t event;
	wait_queue_head_t wait;
};

#define DEFINE_SYSCTL_POLL(name) \
	struct sysctl_poll name = { .event = ATOMIC_INIT(0), .wait = __WAIT_QUEUE_HEAD_INITIALIZER(name.wait) }

struct ctl_table {
	const char *procname;
	void *data;
	int maxlen;
	umode_t mode;
	struct ctl_table *child;
	proc_handler *proc_handler;
	struct sysctl_poll *poll;
	void *extra1;
	void *extra2;
};

struct sysctl_header;
struct sysctl_dir;
struct sysctl_set;
struct sysctl_root;

/* One entry's place in its directory's name tree. */
struct sysctl_node {
	struct rbtree_node node;
	struct sysctl_header *header;
};

/* One registered table. */
struct sysctl_header {
	struct ctl_table *ctl_table;
	/* The use count and the deferred free share storage. */
	union {
		int used;
		struct rcu_head rcu;
	};
	int count;
	int nreg;
	struct completion *unregistering;
	struct ctl_table *ctl_table_arg;
	struct sysctl_root *root;
	struct sysctl_set *set;
	struct sysctl_dir *parent;
	struct sysctl_node *node;
	struct hlist_head inodes;
};

/* A directory: a header whose table is one directory entry, and the
 * entries of every header registered in it, ordered by name. */
struct sysctl_dir {
	struct sysctl_header header;
	struct rb_root root;
};

struct sysctl_set {
	int (*is_seen)(struct sysctl_set *set);
	struct sysctl_dir dir;
};

struct sysctl_root {
	struct sysctl_set default_set;
	struct sysctl_set *(*lookup)(struct sysctl_root *root);
	void (*set_ownership)(struct sysctl_header *head, struct ctl_table *table, kuid_t *uid, kgid_t *gid);
	int (*permissions)(struct sysctl_header *head, struct ctl_table *table);
};

struct sysctl_path {
	const char *procname;
};

/* Write policy at a non-zero file position. */
enum sysctl_writes_mode {
	SYSCTL_WRITES_LEGACY = -1,
	SYSCTL_WRITES_WARN = 0,
	SYSCTL_WRITES_STRICT = 1,
};

__BEGIN_DECLS
extern int sysctl_writes_strict;
extern struct ctl_table sysctl_mount_point[];
extern const int sysctl_vals[];

/* Value handlers. */
int proc_dostring(struct ctl_table *, int, void *, size_t *, loff_t *);
int proc_dobool(struct ctl_table *, int, void *, size_t *, loff_t *);
int proc_dointvec(struct ctl_table *, int, void *, size_t *, loff_t *);
int proc_douintvec(struct ctl_table *, int, void *, size_t *, loff_t *);
int proc_dointvec_minmax(struct ctl_table *, int, void *, size_t *, loff_t *);
int proc_douintvec_minmax(struct ctl_table *, int, void *, size_t *, loff_t *);
int proc_dou8vec_minmax(struct ctl_table *, int, void *, size_t *, loff_t *);
int proc_dointvec_jiffies(struct ctl_table *, int, void *, size_t *, loff_t *);
int proc_dointvec_userhz_jiffies(struct ctl_table *, int, void *, size_t *, loff_t *);
int proc_dointvec_ms_jiffies(struct ctl_table *, int, void *, size_t *, loff_t *);
int proc_doulongvec_minmax(struct ctl_table *, int, void *, size_t *, loff_t *);
int proc_doulongvec_ms_jiffies_minmax(struct ctl_table *, int, void *, size_t *, loff_t *);
int proc_do_large_bitmap(struct ctl_table *, int, void *, size_t *, loff_t *);
int proc_dointvec_minmax_sysadmin(struct ctl_table *, int, void *, size_t *, loff_t *);
int proc_dointvec_minmax_warn_RT_change(struct ctl_table *, int, void *, size_t *, loff_t *);

/* The tree. */
struct sysctl_header *__register_sysctl_table(struct sysctl_set *set, const char *path, struct ctl_table *table);
struct sysctl_header *register_sysctl(const char *path, struct ctl_table *table);
struct sysctl_header *__register_sysctl_paths(struct sysctl_set *set, const struct sysctl_path *path,
					      struct ctl_table *table);
struct sysctl_header *register_sysctl_paths(const struct sysctl_path *path, struct ctl_table *table);
struct sysctl_header *register_sysctl_table(struct ctl_table *table);
void unregister_sysctl_table(struct sysctl_header *header);
void setup_sysctl_set(struct sysctl_set *set, struct sysctl_root *root, int (*is_seen)(struct sysctl_set *));
void retire_sysctl_set(struct sysctl_set *set);
int sysctl_perm(struct sysctl_header *head, struct ctl_table *table, int op);
struct sysctl_header *sysctl_head_grab(struct sysctl_header *head);
void sysctl_head_finish(struct sysctl_header *head);
void proc_sys_poll_notify(struct sysctl_poll *poll);

/* Start-up: the base tables, and the "sysctl." words of the command line. */
void sysctl_init(void);
void do_sysctl_args(void);
__END_DECLS

/* Bounds shared by many tables: sysctl_vals[SYSCTL_ZERO_IDX] ... */
#define SYSCTL_ZERO ((void *)&sysctl_vals[0])
#define SYSCTL_ONE ((void *)&sysctl_vals[1])
#define SYSCTL_TWO ((void *)&sysctl_vals[2])
#define SYSCTL_FOUR ((void *)&sysctl_vals[3])
#define SYSCTL_ONE_HUNDRED ((void *)&sysctl_vals[4])
#define SYSCTL_TWO_HUNDRED ((void *)&sysctl_vals[5])
#define SYSCTL_ONE_THOUSAND ((void *)&sysctl_vals[6])
#define SYSCTL_THREE_THOUSAND ((void *)&sysctl_vals[7])
#define SYSCTL_INT_MAX ((void *)&sysctl_vals[8])
#define SYSCTL_NEG_ONE ((void *)&sysctl_vals[9])
