/* Process identifiers: a pid names a task, a thread group, a process group
 * or a session with one number per pid-namespace level, independent of the
 * tasks' lifetimes.  Task creation allocates and attaches them, exit
 * detaches them; everyone else translates between numbers, pids and tasks
 * here.  pidfds are descriptors that refer to a pid. */
#pragma once

#include <vemar/types.h>
#include <vemar/refcount.h>
#include <vemar/spinlock.h>
#include <vemar/wait.h>
#include <vemar/rcupdate.h>

enum pid_type {
	PIDTYPE_PID,
	PIDTYPE_TGID,
	PIDTYPE_PGID,
	PIDTYPE_SID,
	PIDTYPE_MAX,
};

struct pid_namespace;
struct task_struct;
struct file;

/* A pid's number in one namespace. */
struct upid {
	int nr;
	struct pid_namespace *ns;
};

struct pid {
	refcount_t count;
	unsigned int level;
	spinlock_t lock;
	struct hlist_head tasks[PIDTYPE_MAX];
	struct hlist_head inodes;
	wait_queue_head_t wait_pidfd;
	struct rcu_head rcu;
	struct upid numbers[1];	/* level + 1 entries: the record is sized for them */
};

/* Bounds of automatic allocation: numbers below RESERVED_PIDS are handed
 * out only on the first pass through a namespace (and on request). */
#define PID_MAX_DEFAULT 0x8000
#define PID_MAX_LIMIT 0x400000
#define RESERVED_PIDS 300
#define PIDS_PER_CPU_DEFAULT 1024
#define PIDS_PER_CPU_MIN 8

/* pidfd open flags. */
#define PIDFD_NONBLOCK 0x800
#define PIDFD_RDWR 0x2
#define PIDFD_CLOEXEC 0x80000

__BEGIN_DECLS
extern struct pid init_struct_pid;
extern int pid_max;
extern int pid_max_min;
extern int pid_max_max;
extern spinlock_t pidmap_lock;

void pid_idr_init(void);
struct pid *alloc_pid(struct pid_namespace *ns, pid_t *set_tid, size_t set_tid_size);
void free_pid(struct pid *pid);
void disable_pid_allocation(struct pid_namespace *ns);
void put_pid(struct pid *pid);

void attach_pid(struct task_struct *task, enum pid_type type);
void detach_pid(struct task_struct *task, enum pid_type type);
void change_pid(struct task_struct *task, enum pid_type type, struct pid *pid);
void exchange_tids(struct task_struct *left, struct task_struct *right);
void transfer_pid(struct task_struct *old, struct task_struct *new_task, enum pid_type type);

struct pid *find_pid_ns(int nr, struct pid_namespace *ns);
struct pid *find_vpid(int nr);
struct pid *find_get_pid(int nr);
struct pid *find_ge_pid(int nr, struct pid_namespace *ns);
struct task_struct *pid_task(struct pid *pid, enum pid_type type);
struct task_struct *get_pid_task(struct pid *pid, enum pid_type type);
struct pid *get_task_pid(struct task_struct *task, enum pid_type type);
pid_t pid_nr_ns(struct pid *pid, struct pid_namespace *ns);
pid_t pid_vnr(struct pid *pid);
struct pid_namespace *task_active_pid_ns(struct task_struct *tsk);
pid_t __task_pid_nr_ns(struct task_struct *task, enum pid_type type, struct pid_namespace *ns);
struct task_struct *find_task_by_pid_ns(pid_t nr, struct pid_namespace *ns);
struct task_struct *find_task_by_vpid(pid_t vnr);
struct task_struct *find_get_task_by_vpid(pid_t nr);

/* pidfds (kernel/pidfd.cpp): anonymous-inode files "[pidfd]" holding a
 * pid reference. */
extern const struct file_operations pidfd_fops;
int pidfd_create(struct pid *pid, unsigned int flags);
struct pid *pidfd_pid(const struct file *file);
struct pid *pidfd_get_pid(unsigned int fd, unsigned int *flags);
long sys_pidfd_open(pid_t pid, unsigned int flags);
long sys_pidfd_getfd(int pidfd, int fd, unsigned int flags);
__END_DECLS

static inline struct pid *get_pid(struct pid *pid)
{
	if (pid)
		refcount_inc(&pid->count);
	return pid;
}

/* The pid's number in the initial namespace (0 for none). */
static inline pid_t pid_nr(struct pid *pid)
{
	return pid ? pid->numbers[0].nr : 0;
}

static inline struct pid_namespace *ns_of_pid(struct pid *pid)
{
	return pid ? pid->numbers[pid->level].ns : nullptr;
}

/* Whether the pid has a task of the type. */
static inline bool pid_has_task(struct pid *pid, enum pid_type type)
{
	return !!pid->tasks[type].first;
}

static inline pid_t task_pid_nr_ns(struct task_struct *tsk, struct pid_namespace *ns)
{
	return __task_pid_nr_ns(tsk, PIDTYPE_PID, ns);
}
static inline pid_t task_pid_vnr(struct task_struct *tsk)
{
	return __task_pid_nr_ns(tsk, PIDTYPE_PID, nullptr);
}
static inline pid_t task_tgid_nr_ns(struct task_struct *tsk, struct pid_namespace *ns)
{
	return __task_pid_nr_ns(tsk, PIDTYPE_TGID, ns);
}
static inline pid_t task_tgid_vnr(struct task_struct *tsk)
{
	return __task_pid_nr_ns(tsk, PIDTYPE_TGID, nullptr);
}
static inline pid_t task_pgrp_nr_ns(struct task_struct *tsk, struct pid_namespace *ns)
{
	return __task_pid_nr_ns(tsk, PIDTYPE_PGID, ns);
}
static inline pid_t task_pgrp_vnr(struct task_struct *tsk)
{
	return __task_pid_nr_ns(tsk, PIDTYPE_PGID, nullptr);
}
static inline pid_t task_session_nr_ns(struct task_struct *tsk, struct pid_namespace *ns)
{
	return __task_pid_nr_ns(tsk, PIDTYPE_SID, ns);
}
static inline pid_t task_session_vnr(struct task_struct *tsk)
{
	return __task_pid_nr_ns(tsk, PIDTYPE_SID, nullptr);
}
