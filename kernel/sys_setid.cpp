// SPDX-License-Identifier: GPL-2.0
/* Identity changes: setuid, setreuid, setresuid, setfsuid and their group
 * counterparts.  Each works on a private copy of the credentials, decides
 * permission against the old ones ("privileged" is the set-user-id or
 * set-group-id capability in the caller's user namespace), lets the
 * security modules fix the capabilities up, and commits the copy. */
#include <vemar/process_calls.h>
#include <vemar/cred.h>
#include <vemar/capability.h>
#include <vemar/security.h>
#include <vemar/user_namespace.h>
#include <vemar/resource.h>
#include <vemar/sched.h>
#include <vemar/task.h>
#include <vemar/errno.h>

namespace {

/* Fix-up kinds. */
constexpr int LSM_SETID_ID = 1, LSM_SETID_RE = 2, LSM_SETID_RES = 4, LSM_SETID_FS = 8;

/* Moves new to the per-user record of its real user. */
int set_user(struct cred *new_cred)
{
	struct user_account *new_user = alloc_uid(new_cred->uid);
	if (!new_user)
		return -EAGAIN;
	free_uid(new_cred->user);
	new_cred->user = new_user;
	return 0;
}

/* The process-limit-exceeded mark: set when the new user is over its
 * process limit and is not root; the failure is left to the next exec. */
void flag_nproc_exceeded(struct cred *new_cred)
{
	if (new_cred->ucounts == current_ucounts())
		return;
	if (is_ucounts_overlimit(new_cred->ucounts, UCOUNT_RLIMIT_NPROC,
				 current->signal->rlim[RLIMIT_NPROC].rlim_cur) &&
	    new_cred->user != &root_user)
		current->flags |= PF_NPROC_EXCEEDED;
	else
		current->flags &= ~PF_NPROC_EXCEEDED;
}

bool setid_privileged(int cap)
{
	return ns_capable_setid(current_user_ns(), cap);
}

/* Ends an identity change: fix-up hook, ucounts and commit. */
long finish_setuid(struct cred *new_cred, const struct cred *old, int kind)
{
	int retval = security_task_fix_setuid(new_cred, old, kind);
	if (retval < 0)
		goto error;
	retval = set_cred_ucounts(new_cred);
	if (retval < 0)
		goto error;
	flag_nproc_exceeded(new_cred);
	return commit_creds(new_cred);
error:
	abort_creds(new_cred);
	return retval;
}

long finish_setgid(struct cred *new_cred, const struct cred *old, int kind)
{
	int retval = security_task_fix_setgid(new_cred, old, kind);
	if (retval < 0) {
		abort_creds(new_cred);
		return retval;
	}
	return commit_creds(new_cred);
}

} // namespace

long sys_setuid(uid_t uid)
{
	struct user_namespace *ns = current_user_ns();
	const struct cred *old = current_cred();
	kuid_t kuid = make_kuid(ns, uid);
	if (!uid_valid(kuid))
		return -EINVAL;
	struct cred *new_cred = prepare_creds();
	if (!new_cred)
		return -ENOMEM;
	long retval = -EPERM;
	if (setid_privileged(CAP_SETUID)) {
		new_cred->suid = new_cred->uid = kuid;
		if (!uid_eq(kuid, old->uid)) {
			retval = set_user(new_cred);
			if (retval < 0)
				goto error;
		}
	} else if (!uid_eq(kuid, old->uid) && !uid_eq(kuid, new_cred->suid)) {
		goto error;
	}
	new_cred->fsuid = new_cred->euid = kuid;
	return finish_setuid(new_cred, old, LSM_SETID_ID);
error:
	abort_creds(new_cred);
	return retval;
}

long sys_setreuid(uid_t ruid, uid_t euid)
{
	struct user_namespace *ns = current_user_ns();
	const struct cred *old = current_cred();
	kuid_t kruid = make_kuid(ns, ruid), keuid = make_kuid(ns, euid);
	if (ruid != (uid_t)-1 && !uid_valid(kruid))
		return -EINVAL;
	if (euid != (uid_t)-1 && !uid_valid(keuid))
		return -EINVAL;
	struct cred *new_cred = prepare_creds();
	if (!new_cred)
		return -ENOMEM;
	long retval = -EPERM;
	bool privileged = setid_privileged(CAP_SETUID);
	if (ruid != (uid_t)-1) {
		new_cred->uid = kruid;
		if (!uid_eq(old->uid, kruid) && !uid_eq(old->euid, kruid) && !privileged)
			goto error;
	}
	if (euid != (uid_t)-1) {
		new_cred->euid = keuid;
		if (!uid_eq(old->uid, keuid) && !uid_eq(old->euid, keuid) && !uid_eq(old->suid, keuid) && !privileged)
			goto error;
	}
	if (!uid_eq(new_cred->uid, old->uid)) {
		retval = set_user(new_cred);
		if (retval < 0)
			goto error;
	}
	if (ruid != (uid_t)-1 || (euid != (uid_t)-1 && !uid_eq(keuid, old->uid)))
		new_cred->suid = new_cred->euid;
	new_cred->fsuid = new_cred->euid;
	return finish_setuid(new_cred, old, LSM_SETID_RE);
error:
	abort_creds(new_cred);
	return retval;
}

long sys_setresuid(uid_t ruid, uid_t euid, uid_t suid)
{
	struct user_namespace *ns = current_user_ns();
	const struct cred *old = current_cred();
	kuid_t kruid = make_kuid(ns, ruid), keuid = make_kuid(ns, euid), ksuid = make_kuid(ns, suid);
	if ((ruid != (uid_t)-1 && !uid_valid(kruid)) || (euid != (uid_t)-1 && !uid_valid(keuid)) ||
	    (suid != (uid_t)-1 && !uid_valid(ksuid)))
		return -EINVAL;
	auto allowed = [&](uid_t id, kuid_t k) {
		return id == (uid_t)-1 || uid_eq(k, old->uid) || uid_eq(k, old->euid) || uid_eq(k, old->suid);
	};
	if (!setid_privileged(CAP_SETUID) && !(allowed(ruid, kruid) && allowed(euid, keuid) && allowed(suid, ksuid)))
		return -EPERM;
	struct cred *new_cred = prepare_creds();
	if (!new_cred)
		return -ENOMEM;
	long retval;
	if (ruid != (uid_t)-1) {
		new_cred->uid = kruid;
		if (!uid_eq(kruid, old->uid)) {
			retval = set_user(new_cred);
			if (retval < 0) {
				abort_creds(new_cred);
				return retval;
			}
		}
	}
	if (euid != (uid_t)-1)
		new_cred->euid = keuid;
	if (suid != (uid_t)-1)
		new_cred->suid = ksuid;
	new_cred->fsuid = new_cred->euid;
	return finish_setuid(new_cred, old, LSM_SETID_RES);
}

long sys_setfsuid(uid_t uid)
{
	const struct cred *old = current_cred();
	uid_t old_fsuid = from_kuid_munged(old->user_ns, old->fsuid);
	kuid_t kuid = make_kuid(old->user_ns, uid);
	if (!uid_valid(kuid))
		return old_fsuid;
	struct cred *new_cred = prepare_creds();
	if (!new_cred)
		return old_fsuid;
	if ((uid_eq(kuid, old->uid) || uid_eq(kuid, old->euid) || uid_eq(kuid, old->suid) ||
	     uid_eq(kuid, old->fsuid) || setid_privileged(CAP_SETUID)) &&
	    !uid_eq(kuid, old->fsuid)) {
		new_cred->fsuid = kuid;
		if (security_task_fix_setuid(new_cred, old, LSM_SETID_FS) == 0) {
			commit_creds(new_cred);
			return old_fsuid;
		}
	}
	abort_creds(new_cred);
	return old_fsuid;
}

long sys_setgid(gid_t gid)
{
	struct user_namespace *ns = current_user_ns();
	const struct cred *old = current_cred();
	kgid_t kgid = make_kgid(ns, gid);
	if (!gid_valid(kgid))
		return -EINVAL;
	struct cred *new_cred = prepare_creds();
	if (!new_cred)
		return -ENOMEM;
	if (setid_privileged(CAP_SETGID)) {
		new_cred->gid = new_cred->egid = new_cred->sgid = new_cred->fsgid = kgid;
	} else if (gid_eq(kgid, old->gid) || gid_eq(kgid, old->sgid)) {
		new_cred->egid = new_cred->fsgid = kgid;
	} else {
		abort_creds(new_cred);
		return -EPERM;
	}
	return finish_setgid(new_cred, old, LSM_SETID_ID);
}

long sys_setregid(gid_t rgid, gid_t egid)
{
	struct user_namespace *ns = current_user_ns();
	const struct cred *old = current_cred();
	kgid_t krgid = make_kgid(ns, rgid), kegid = make_kgid(ns, egid);
	if ((rgid != (gid_t)-1 && !gid_valid(krgid)) || (egid != (gid_t)-1 && !gid_valid(kegid)))
		return -EINVAL;
	struct cred *new_cred = prepare_creds();
	if (!new_cred)
		return -ENOMEM;
	bool privileged = setid_privileged(CAP_SETGID);
	if (rgid != (gid_t)-1) {
		if (!gid_eq(old->gid, krgid) && !gid_eq(old->egid, krgid) && !privileged)
			goto error;
		new_cred->gid = krgid;
	}
	if (egid != (gid_t)-1) {
		if (!gid_eq(old->gid, kegid) && !gid_eq(old->egid, kegid) && !gid_eq(old->sgid, kegid) && !privileged)
			goto error;
		new_cred->egid = kegid;
	}
	if (rgid != (gid_t)-1 || (egid != (gid_t)-1 && !gid_eq(kegid, old->gid)))
		new_cred->sgid = new_cred->egid;
	new_cred->fsgid = new_cred->egid;
	return finish_setgid(new_cred, old, LSM_SETID_RE);
error:
	abort_creds(new_cred);
	return -EPERM;
}

long sys_setresgid(gid_t rgid, gid_t egid, gid_t sgid)
{
	struct user_namespace *ns = current_user_ns();
	const struct cred *old = current_cred();
	kgid_t krgid = make_kgid(ns, rgid), kegid = make_kgid(ns, egid), ksgid = make_kgid(ns, sgid);
	if ((rgid != (gid_t)-1 && !gid_valid(krgid)) || (egid != (gid_t)-1 && !gid_valid(kegid)) ||
	    (sgid != (gid_t)-1 && !gid_valid(ksgid)))
		return -EINVAL;
	auto allowed = [&](gid_t id, kgid_t k) {
		return id == (gid_t)-1 || gid_eq(k, old->gid) || gid_eq(k, old->egid) || gid_eq(k, old->sgid);
	};
	if (!setid_privileged(CAP_SETGID) && !(allowed(rgid, krgid) && allowed(egid, kegid) && allowed(sgid, ksgid)))
		return -EPERM;
	struct cred *new_cred = prepare_creds();
	if (!new_cred)
		return -ENOMEM;
	if (rgid != (gid_t)-1)
		new_cred->gid = krgid;
	if (egid != (gid_t)-1)
		new_cred->egid = kegid;
	if (sgid != (gid_t)-1)
		new_cred->sgid = ksgid;
	new_cred->fsgid = new_cred->egid;
	return finish_setgid(new_cred, old, LSM_SETID_RES);
}

long sys_setfsgid(gid_t gid)
{
	const struct cred *old = current_cred();
	gid_t old_fsgid = from_kgid_munged(old->user_ns, old->fsgid);
	kgid_t kgid = make_kgid(old->user_ns, gid);
	if (!gid_valid(kgid))
		return old_fsgid;
	struct cred *new_cred = prepare_creds();
	if (!new_cred)
		return old_fsgid;
	if ((gid_eq(kgid, old->gid) || gid_eq(kgid, old->egid) || gid_eq(kgid, old->sgid) ||
	     gid_eq(kgid, old->fsgid) || setid_privileged(CAP_SETGID)) &&
	    !gid_eq(kgid, old->fsgid)) {
		new_cred->fsgid = kgid;
		if (security_task_fix_setgid(new_cred, old, LSM_SETID_FS) == 0) {
			commit_creds(new_cred);
			return old_fsgid;
		}
	}
	abort_creds(new_cred);
	return old_fsgid;
}
