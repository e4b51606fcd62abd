/* The security hooks: each asks the modules in turn; the capability module
 * is the only one built, and it keeps no per-credential blob. */
#include <vemar/security.h>
#include <vemar/errno.h>

int security_capable(const struct cred *cred, struct user_namespace *ns, int cap, unsigned int opts)
{
	return cap_capable(cred, ns, cap, opts);
}

int security_capget(struct task_struct *target, kernel_cap_t *effective, kernel_cap_t *inheritable,
		    kernel_cap_t *permitted)
{
	return cap_capget(target, effective, inheritable, permitted);
}

int security_capset(struct cred *new_cred, const struct cred *old, const kernel_cap_t *effective,
		    const kernel_cap_t *inheritable, const kernel_cap_t *permitted)
{
	return cap_capset(new_cred, old, effective, inheritable, permitted);
}

int security_prepare_creds(struct cred *new_cred, const struct cred *old, gfp_t gfp)
{
	return 0;
}

int security_cred_alloc_blank(struct cred *cred, gfp_t gfp)
{
	return 0;
}

void security_cred_free(struct cred *cred)
{
}

int security_kernel_act_as(struct cred *new_cred, u32 secid)
{
	return 0;
}

/* No module knows security contexts: none can be converted. */
int security_secctx_to_secid(const char *secdata, u32 seclen, u32 *secid)
{
	*secid = 0;
	return -EOPNOTSUPP;
}

int security_kernel_create_files_as(struct cred *new_cred, struct inode *inode)
{
	return 0;
}

int security_file_lock(struct file *, unsigned int)
{
	/* The capability module has no opinion on file locks. */
	return 0;
}

int security_task_kill(struct task_struct *, struct ksiginfo *, int, const struct cred *)
{
	/* The capability module has no opinion on signals. */
	return 0;
}

int security_task_setscheduler(struct task_struct *p)
{
	return cap_task_setscheduler(p);
}

/* The capability module lets anyone read scheduling settings. */
int security_task_getscheduler(struct task_struct *)
{
	return 0;
}

int security_task_setnice(struct task_struct *p, int nice)
{
	return cap_task_setnice(p, nice);
}

int security_task_fix_setuid(struct cred *new_cred, const struct cred *old, int flags)
{
	return cap_task_fix_setuid(new_cred, old, flags);
}

/* The capability module has no group-id fix-ups. */
int security_task_fix_setgid(struct cred *, const struct cred *, int)
{
	return 0;
}
