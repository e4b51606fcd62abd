/* Pid namespaces: one level of the process-number hierarchy, with its
 * number allocator, its first process (the child reaper) and the slab
 * cache for pids of its level.  Task creation calls copy_pid_ns through
 * the namespace bundle; the pid allocator reads the fields. */
#pragma once

#include <vemar/types.h>
#include <vemar/idr.h>
#include <vemar/ns_common.h>
#include <vemar/rcupdate.h>

#define MAX_PID_NS_LEVEL 32
/* Allocation count bit: the namespace still accepts new pids. */
#define PIDNS_ADDING (1U << 31)

struct kmem_cache;
struct task_struct;
struct user_namespace;
struct ucounts;
struct fs_pin;

struct pid_namespace {
	struct idr idr;
	struct rcu_head rcu;
	unsigned int pid_allocated;
	struct task_struct *child_reaper;
	struct kmem_cache *pid_cachep;
	unsigned int level;
	struct pid_namespace *parent;
	struct fs_pin *bacct;
	struct user_namespace *user_ns;
	struct ucounts *ucounts;
	int reboot;
	struct ns_header ns;
};

__BEGIN_DECLS
extern struct pid_namespace init_pid_ns;
extern const struct ns_operations pidns_operations;
extern const struct ns_operations pidns_for_children_operations;

void pid_namespaces_init(void);
struct pid_namespace *copy_pid_ns(unsigned long flags, struct user_namespace *user_ns,
				  struct pid_namespace *old_ns);
void put_pid_ns(struct pid_namespace *ns);
void zap_pid_ns_processes(struct pid_namespace *pid_ns);
int reboot_pid_ns(struct pid_namespace *pid_ns, int cmd);
/* The cursor view of "ns_last_pid": the last number handed out, and the
 * write that makes the next allocation start above value. */
int pid_ns_last_pid(struct pid_namespace *ns);
int pid_ns_set_last_pid(struct pid_namespace *ns, int value);
__END_DECLS

static inline struct pid_namespace *get_pid_ns(struct pid_namespace *ns)
{
	if (ns != &init_pid_ns)
		refcount_inc(&ns->ns.count);
	return ns;
}

