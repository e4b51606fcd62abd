/* Task credentials: the shared, reference-counted records of who a task is
 * (ids, capability sets, keyrings, user namespace) and the supplementary
 * group lists hung off them.  A record never changes once published: the
 * task copies its own (prepare_creds), edits the copy and installs it
 * (commit_creds) or drops it (abort_creds).  Called by task creation, the
 * id-changing calls, exec, the file-permission code and every privilege
 * check. */
#pragma once

#include <vemar/types.h>
#include <vemar/atomic.h>
#include <vemar/uidgid.h>
#include <vemar/capability.h>
#include <vemar/rcupdate.h>
#include <asm/current.h>

struct task_struct;
struct user_namespace;
struct user_account;
struct ucounts;
struct key;
struct inode;

/* The sorted supplementary group list. */
struct group_info {
	atomic_t usage;
	int ngroups;
	kgid_t gid[];
};
#define NGROUPS_MAX 65536

struct cred {
	atomic_t usage;
	kuid_t uid;
	kgid_t gid;
	kuid_t suid;
	kgid_t sgid;
	kuid_t euid;
	kgid_t egid;
	kuid_t fsuid;
	kgid_t fsgid;
	unsigned int securebits;
	kernel_cap_t cap_inheritable;
	kernel_cap_t cap_permitted;
	kernel_cap_t cap_effective;
	kernel_cap_t cap_bset;
	kernel_cap_t cap_ambient;
	unsigned char jit_keyring;	/* request-key destination */
	struct key *session_keyring;
	struct key *process_keyring;
	struct key *thread_keyring;
	struct key *request_key_auth;
	void *security;
	struct user_account *user;
	struct user_namespace *user_ns;
	struct ucounts *ucounts;
	struct group_info *group_info;
	union {
		int non_rcu;	/* never published to RCU readers */
		struct rcu_head rcu;
	};
};

__BEGIN_DECLS
extern struct cred init_cred;
extern struct group_info init_groups;

void cred_init(void);

struct cred *prepare_creds(void);
struct cred *prepare_exec_creds(void);
struct cred *prepare_kernel_cred(struct task_struct *daemon);
struct cred *cred_alloc_blank(void);
int commit_creds(struct cred *new_cred);
void abort_creds(struct cred *new_cred);
const struct cred *override_creds(const struct cred *new_cred);
void revert_creds(const struct cred *old);
const struct cred *get_task_cred(struct task_struct *task);
void __put_cred(struct cred *cred);
int copy_creds(struct task_struct *p, unsigned long clone_flags);
void exit_creds(struct task_struct *task);
int set_cred_ucounts(struct cred *new_cred);
int set_security_override(struct cred *new_cred, u32 secid);
int set_security_override_from_ctx(struct cred *new_cred, const char *secctx);
int set_create_files_as(struct cred *new_cred, struct inode *inode);
int cred_fscmp(const struct cred *a, const struct cred *b);

/* The current task's subjective credentials. */
const struct cred *current_cred(void);

struct group_info *groups_alloc(int gidsetsize);
void groups_free(struct group_info *group_info);
void groups_sort(struct group_info *group_info);
int groups_search(const struct group_info *group_info, kgid_t grp);
void set_groups(struct cred *new_cred, struct group_info *group_info);
int set_current_groups(struct group_info *group_info);
int in_group_p(kgid_t grp);
int in_egroup_p(kgid_t grp);
bool may_setgroups(void);

long sys_setgroups(int gidsetsize, gid_t *grouplist);
long sys_getgroups(int gidsetsize, gid_t *grouplist);
long sys_setgroups16(int gidsetsize, u16 *grouplist);
long sys_getgroups16(int gidsetsize, u16 *grouplist);
__END_DECLS

static inline struct cred *get_new_cred(struct cred *cred)
{
	atomic_inc(&cred->usage);
	return cred;
}
static inline const struct cred *get_cred(const struct cred *cred)
{
	struct cred *nonconst = (struct cred *)cred;
	if (!cred)
		return cred;
	nonconst->non_rcu = 0;
	return get_new_cred(nonconst);
}
static inline const struct cred *get_cred_rcu(const struct cred *cred)
{
	struct cred *nonconst = (struct cred *)cred;
	if (!cred)
		return nullptr;
	if (!atomic_inc_not_zero(&nonconst->usage))
		return nullptr;
	nonconst->non_rcu = 0;
	return cred;
}
static inline void put_cred(const struct cred *cred)
{
	struct cred *nonconst = (struct cred *)cred;
	if (cred && atomic_dec_and_test(&nonconst->usage))
		__put_cred(nonconst);
}

static inline struct group_info *get_group_info(struct group_info *gi)
{
	atomic_inc(&gi->usage);
	return gi;
}
static inline void put_group_info(struct group_info *gi)
{
	if (atomic_dec_and_test(&gi->usage))
		groups_free(gi);
}

#define current_uid() (current_cred()->uid)
#define current_gid() (current_cred()->gid)
#define current_euid() (current_cred()->euid)
#define current_egid() (current_cred()->egid)
#define current_suid() (current_cred()->suid)
#define current_sgid() (current_cred()->sgid)
#define current_fsuid() (current_cred()->fsuid)
#define current_fsgid() (current_cred()->fsgid)
#define current_cap() (current_cred()->cap_effective)
#define current_user() (current_cred()->user)
#define current_ucounts() (current_cred()->ucounts)
#define current_user_ns() (current_cred()->user_ns)

/* Another task's objective credentials; the caller holds the RCU read lock. */
#define __task_cred(task) rcu_dereference((task)->real_cred)
#define task_cred_xxx(task, xxx)                                 \
	({                                                       \
		__typeof__(((struct cred *)nullptr)->xxx) ___val; \
		rcu_read_lock();                                 \
		___val = __task_cred((task))->xxx;               \
		rcu_read_unlock();                               \
		___val;                                          \
	})
#define task_uid(task) (task_cred_xxx((task), uid))
#define task_euid(task) (task_cred_xxx((task), euid))
#define task_ucounts(task) (task_cred_xxx((task), ucounts))
