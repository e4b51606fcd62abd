/* The security-module hooks the credential and capability code calls, and
 * the keyring operations on credential records.  The capability module is
 * the one module here: it decides capability checks and capset; the
 * credential blobs are empty and no keyrings exist yet, so the keyring
 * operations have nothing to act on. */
#pragma once

#include <vemar/types.h>
#include <vemar/capability.h>

struct cred;
struct task_struct;
struct user_namespace;
struct inode;
struct key;
struct ksiginfo;
struct file;

__BEGIN_DECLS
/* A signal to p: 0 allows it (no module refuses one). */
int security_task_kill(struct task_struct *p, struct ksiginfo *info, int sig, const struct cred *cred);
int security_capable(const struct cred *cred, struct user_namespace *ns, int cap, unsigned int opts);
int security_task_fix_setuid(struct cred *new_cred, const struct cred *old, int flags);
int security_task_fix_setgid(struct cred *new_cred, const struct cred *old, int flags);
int security_capget(struct task_struct *target, kernel_cap_t *effective, kernel_cap_t *inheritable,
		    kernel_cap_t *permitted);
int security_capset(struct cred *new_cred, const struct cred *old, const kernel_cap_t *effective,
		    const kernel_cap_t *inheritable, const kernel_cap_t *permitted);
int security_prepare_creds(struct cred *new_cred, const struct cred *old, gfp_t gfp);
int security_cred_alloc_blank(struct cred *cred, gfp_t gfp);
void security_cred_free(struct cred *cred);
int security_kernel_act_as(struct cred *new_cred, u32 secid);
int security_secctx_to_secid(const char *secdata, u32 seclen, u32 *secid);
int security_kernel_create_files_as(struct cred *new_cred, struct inode *inode);
/* Changing or reading how p is scheduled, and changing its nice value:
 * 0 allows, a negative error number refuses. */
int security_task_setscheduler(struct task_struct *p);
int security_task_getscheduler(struct task_struct *p);
int security_task_setnice(struct task_struct *p, int nice);
/* A lock request on an open file: 0 allows it (no module refuses one). */
int security_file_lock(struct file *file, unsigned int cmd);

/* The capability module's own decisions. */
int cap_capable(const struct cred *cred, struct user_namespace *targ_ns, int cap, unsigned int opts);
int cap_task_fix_setuid(struct cred *new_cred, const struct cred *old, int flags);
int cap_capget(struct task_struct *target, kernel_cap_t *effective, kernel_cap_t *inheritable,
	       kernel_cap_t *permitted);
int cap_capset(struct cred *new_cred, const struct cred *old, const kernel_cap_t *effective,
	       const kernel_cap_t *inheritable, const kernel_cap_t *permitted);
int cap_task_setscheduler(struct task_struct *p);
int cap_task_setnice(struct task_struct *p, int nice);

struct key *key_get(struct key *key);
void key_put(struct key *key);
void key_fsuid_changed(struct cred *new_cred);
void key_fsgid_changed(struct cred *new_cred);
int install_thread_keyring_to_cred(struct cred *new_cred);
void key_free_user_ns(struct user_namespace *ns);
__END_DECLS
