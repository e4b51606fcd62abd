/* The namespace bundle of a task (nsproxy), shared by every task that lives
 * in the same set of namespaces, and the working record of setns.  Task
 * creation calls copy_namespaces, exit exit_task_namespaces, unshare
 * unshare_nsproxy_namespaces. */
#pragma once

#include <vemar/types.h>
#include <vemar/atomic.h>

#include <vemar/clone_flags.h>

struct uts_namespace;
struct ipc_ns;
struct mnt_namespace;
struct pid_namespace;
struct net;
struct time_namespace;
struct cgroup_ns;
struct fs_struct;
struct task_struct;
struct user_namespace;
struct cred;

struct nsproxy {
	atomic_t count;
	struct uts_namespace *uts_ns;
	struct ipc_ns *ipc_ns;
	struct mnt_namespace *mnt_ns;
	struct pid_namespace *pid_ns_for_children;
	struct net *net_ns;
	struct time_namespace *time_ns;
	struct time_namespace *time_ns_for_children;
	struct cgroup_ns *cgroup_ns;
};

/* One setns call's namespaces and credentials under construction. */
struct nsset {
	unsigned int flags;
	struct nsproxy *nsproxy;
	struct fs_struct *fs;
	const struct cred *cred;
};

__BEGIN_DECLS
extern struct nsproxy init_nsproxy;

void nsproxy_cache_init(void);
int copy_namespaces(unsigned long flags, struct task_struct *tsk);
struct nsproxy *create_new_namespaces(unsigned long flags, struct task_struct *tsk,
				      struct user_namespace *user_ns, struct fs_struct *new_fs);
void free_nsproxy(struct nsproxy *ns);
int unshare_nsproxy_namespaces(unsigned long unshare_flags, struct nsproxy **new_nsp,
			       struct cred *new_cred, struct fs_struct *new_fs);
void switch_task_namespaces(struct task_struct *p, struct nsproxy *new_ns);
void exit_task_namespaces(struct task_struct *p);
long sys_setns(int fd, int flags);
__END_DECLS

static inline void get_nsproxy(struct nsproxy *ns)
{
	atomic_inc(&ns->count);
}
static inline void put_nsproxy(struct nsproxy *ns)
{
	if (atomic_dec_and_test(&ns->count))
		free_nsproxy(ns);
}
