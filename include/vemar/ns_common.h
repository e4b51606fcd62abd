/* The header every namespace starts its own record with, and the per-kind
 * operations table behind the namespace files and setns. */
#pragma once

#include <vemar/types.h>
#include <vemar/refcount.h>

struct dentry;
struct task_struct;
struct user_namespace;
struct nsset;
struct ns_header;

struct ns_operations {
	const char *name;
	const char *real_ns_name;	/* shown in place of name when set */
	int type;			/* the clone flag of the kind */
	struct ns_header *(*get)(struct task_struct *task);
	void (*put)(struct ns_header *ns);
	int (*install)(struct nsset *nsset, struct ns_header *ns);
	struct user_namespace *(*owner)(struct ns_header *ns);
	struct ns_header *(*get_parent)(struct ns_header *ns);
};

struct ns_header {
	struct dentry *stashed;
	const struct ns_operations *ops;
	unsigned int inum;
	refcount_t count;
};

/* Proc inode numbers of the initial namespaces. */
#define PROC_IPC_INIT_INO 0xEFFFFFFFU
#define PROC_UTS_INIT_INO 0xEFFFFFFEU
#define PROC_USER_INIT_INO 0xEFFFFFFDU
#define PROC_PID_INIT_INO 0xEFFFFFFCU
#define PROC_CGROUP_INIT_INO 0xEFFFFFFBU
#define PROC_TIME_INIT_INO 0xEFFFFFFAU

__BEGIN_DECLS
/* A namespace's proc inode number; the proc file system replaces these
 * (interim: a private counter below the initial namespaces' numbers). */
int ns_alloc_inum(struct ns_header *ns);
void ns_free_inum(struct ns_header *ns);
__END_DECLS
