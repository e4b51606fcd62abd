// SPDX-License-Identifier: GPL-2.0
/* The process calls that read and change a process's own identity and
 * environment: ids, process groups and sessions, priorities, resource
 * limits and usage, the system's names, the file-creation mask, the
 * current CPU, the system summary and prctl.
 *
 * Group and session changes hold tasklist_lock for writing, priority walks
 * and limit changes for reading; limits are read and written under the
 * group leader's task lock; the names under uts_sem. */
#include <vemar/resource.h>
#include <vemar/exit.h>
#include <vemar/signal.h>
#include <vemar/task.h>
#include <vemar/sched.h>
#include <vemar/sched_attr.h>
#include <vemar/cred.h>
#include <vemar/capability.h>
#include <vemar/user_namespace.h>
#include <vemar/pid.h>
#include <vemar/pid_namespace.h>
#include <vemar/utsname.h>
#include <vemar/uaccess.h>
#include <vemar/fs_struct.h>
#include <vemar/file.h>
#include <vemar/mm_space.h>
#include <vemar/loadavg.h>
#include <vemar/proc_sysinfo.h>
#include <vemar/jiffies.h>
#include <vemar/ktime.h>
#include <vemar/timekeeping.h>
#include <vemar/string.h>
#include <vemar/sprintf.h>
#include <vemar/errno.h>
#include <vemar/err.h>
#include <vemar/smp.h>
#include <vemar/rwsem.h>
#include <vemar/nsproxy.h>
#include "pid_tasks.h"

/* The CPU timers' watch on RLIMIT_CPU (a weak reference: without them the
 * limit is not enforced). */
extern "C" int update_rlimit_cpu(struct task_struct *task, unsigned long rlim_new) __weak;
#include "fork_interim.h"
#include <vemar/process_calls.h>
#include <vemar/seccomp.h>

/* Personality flags this code looks at. */
#define UNAME26 0x0020000
#define PER_32BIT_HOST 0x0008 /* the 32-bit personality */

/* prctl's options. */
#define PR_SET_PDEATHSIG 1
#define PR_GET_PDEATHSIG 2
#define PR_GET_DUMPABLE 3
#define PR_SET_DUMPABLE 4
#define PR_GET_TIMING 13
#define PR_SET_TIMING 14
#define PR_SET_NAME 15
#define PR_GET_NAME 16
#define PR_SET_TIMERSLACK 29
#define PR_GET_TIMERSLACK 30
#define PR_TASK_PERF_EVENTS_DISABLE 31
#define PR_TASK_PERF_EVENTS_ENABLE 32
#define PR_MCE_KILL 33
#define PR_MCE_KILL_GET 34
#define PR_SET_MM 35
#define PR_SET_CHILD_SUBREAPER 36
#define PR_GET_CHILD_SUBREAPER 37
#define PR_GET_SECCOMP 21
#define PR_SET_SECCOMP 22
#define PR_SET_NO_NEW_PRIVS 38
#define PR_GET_NO_NEW_PRIVS 39
#define PR_GET_TID_ADDRESS 40
#define PR_SET_THP_DISABLE 41
#define PR_GET_THP_DISABLE 42
#define PR_PAC_RESET_KEYS 54
#define PR_SET_IO_FLUSHER 57
#define PR_GET_IO_FLUSHER 58
#define PR_PAC_SET_ENABLED_KEYS 60
#define PR_PAC_GET_ENABLED_KEYS 61
#define PR_SET_MM_MAP 14
#define PR_SET_MM_MAP_SIZE 15
#define PRCTL_MM_MAP_SIZE 104

/* Task flags set by prctl. */
#define PF_MCE_PROCESS 0x00000080
#define PF_MEMALLOC_NOIO 0x00080000
#define PF_LOCAL_THROTTLE 0x00100000
#define PF_MCE_EARLY 0x08000000
/* atomic_flags bits. */
#define PFA_NO_NEW_PRIVS 0

#define MMF_DUMPABLE_MASK ((1UL << MMF_DUMPABLE_BITS) - 1)
#define MMF_DISABLE_THP_MASK (1UL << MMF_DISABLE_THP)

namespace {

/* The pid of a task's thread group, process group or session. */
inline struct pid *task_pid_type_group(struct task_struct *task, enum pid_type type)
{
	return task->signal->pids[type];
}

inline struct task_struct *find_task(pid_t who)
{
	return who ? find_task_by_vpid(who) : current;
}

/* The nanoseconds of a time as a (seconds, microseconds) pair. */
struct timeval_user ns_to_timeval(u64 ns)
{
	return { (long)(ns / 1000000000ULL), (long)(ns % 1000000000ULL / 1000) };
}

inline long clock_ticks_of(u64 ns)
{
	return (long)(ns / (1000000000ULL / USER_HZ));
}

/* ---- priorities ---------------------------------------------------------- */

bool set_one_prio_perm(struct task_struct *p)
{
	const struct cred *cred = current_cred(), *pcred = __task_cred(p);
	if (uid_eq(pcred->uid, cred->euid) || uid_eq(pcred->euid, cred->euid))
		return true;
	return ns_capable(pcred->user_ns, CAP_SYS_NICE);
}

int set_one_prio(struct task_struct *p, int niceval, int error)
{
	if (!set_one_prio_perm(p))
		return -EPERM;
	if (niceval < task_nice(p) && !can_nice(p, niceval))
		return -EACCES;
	set_user_nice(p, niceval);
	return error == -ESRCH ? 0 : error;
}

/* Calls fn on each task the selection names; false when the selector is
 * unknown. */
template <typename Fn>
int for_each_prio_task(int which, int who, Fn fn)
{
	switch (which) {
	case 0: {	/* a process */
		struct task_struct *p = find_task(who);
		if (p)
			fn(p);
		return 0;
	}
	case 1: {	/* a process group */
		struct pid *pgrp = who ? find_vpid(who) : task_pid_type_group(current, PIDTYPE_PGID);
		for_each_pid_task(pgrp, PIDTYPE_PGID, [&](struct task_struct *p) {
			fn(p);
			return false;
		});
		return 0;
	}
	case 2: {	/* a user */
		struct user_namespace *ns = current_user_ns();
		kuid_t uid = who ? make_kuid(ns, (uid_t)who) : current_uid();
		if (!uid_valid(uid))
			return 0;
		struct task_struct *g;
		list_for_each_entry(g, &init_task.tasks, tasks) {
			struct task_struct *t;
			for_each_thread(g, t) {
				if (uid_eq(task_uid(t), uid) && task_pid_vnr(t))
					fn(t);
			}
		}
		return 0;
	}
	default:
		return -EINVAL;
	}
}

/* Another user than the caller's needs a per-user record to be named. */
bool user_known(uid_t who)
{
	kuid_t uid = make_kuid(current_user_ns(), who);
	if (uid_eq(uid, current_uid()))
		return true;
	struct user_account *user = find_user(uid);
	if (!user)
		return false;
	free_uid(user);
	return true;
}

/* ---- identity reads --------------------------------------------------------- */

inline uid_t munged(kuid_t uid)
{
	return from_kuid_munged(current_user_ns(), uid);
}

inline gid_t munged(kgid_t gid)
{
	return from_kgid_munged(current_user_ns(), gid);
}

int put_ids(u32 a, u32 b, u32 c, void __user *pa, void __user *pb, void __user *pc)
{
	int ret = put_user_u32(a, pa);
	if (!ret)
		ret = put_user_u32(b, pb);
	if (!ret)
		ret = put_user_u32(c, pc);
	return ret;
}

/* ---- usage ------------------------------------------------------------------ */

void accumulate_thread_rusage(struct task_struct *t, struct rusage *r)
{
	r->ru_nvcsw += (long)t->nr_voluntary_switches;
	r->ru_nivcsw += (long)t->nr_involuntary_switches;
	r->ru_minflt += (long)t->min_flt;
	r->ru_majflt += (long)t->maj_flt;
}

} // namespace

/* The group's user and system time: its dead threads' and every live
 * thread's, adjusted so that reports never go backwards. */
void thread_group_cputime_adjusted(struct task_struct *p, u64 *ut, u64 *st)
{
	struct signal_group *sig = p->signal;
	struct task_cputime sum = { sig->utime, sig->stime, sig->sum_sched_runtime };
	rcu_read_lock();
	struct task_struct *t;
	for_each_thread(p, t) {
		sum.utime += t->utime;
		sum.stime += t->stime;
		sum.sum_exec_runtime += t->se.sum_exec_runtime;
	}
	rcu_read_unlock();
	cputime_adjust(&sum, &sig->prev_cputime, ut, st);
}

void task_rusage(struct task_struct *p, int who, struct rusage *r)
{
	memset(r, 0, sizeof(*r));
	u64 utime = 0, stime = 0;
	unsigned long maxrss = 0;

	if (who == RUSAGE_THREAD) {
		task_cputime_adjusted(p, &utime, &stime);
		accumulate_thread_rusage(p, r);
		maxrss = p->signal->maxrss;
		goto out;
	}

	spin_lock_irq(&p->sighand->siglock);
	if (who == RUSAGE_CHILDREN || who == RUSAGE_BOTH) {
		struct signal_group *sig = p->signal;
		utime = sig->cutime;
		stime = sig->cstime;
		r->ru_nvcsw = (long)sig->cnvcsw;
		r->ru_nivcsw = (long)sig->cnivcsw;
		r->ru_minflt = (long)sig->cmin_flt;
		r->ru_majflt = (long)sig->cmaj_flt;
		r->ru_inblock = (long)sig->cinblock;
		r->ru_oublock = (long)sig->coublock;
		maxrss = sig->cmaxrss;
	}
	if (who == RUSAGE_SELF || who == RUSAGE_BOTH) {
		struct signal_group *sig = p->signal;
		u64 tgutime, tgstime;
		spin_unlock_irq(&p->sighand->siglock);
		thread_group_cputime_adjusted(p, &tgutime, &tgstime);
		spin_lock_irq(&p->sighand->siglock);
		utime += tgutime;
		stime += tgstime;
		r->ru_nvcsw += (long)sig->nvcsw;
		r->ru_nivcsw += (long)sig->nivcsw;
		r->ru_minflt += (long)sig->min_flt;
		r->ru_majflt += (long)sig->maj_flt;
		r->ru_inblock += (long)sig->inblock;
		r->ru_oublock += (long)sig->oublock;
		if (maxrss < sig->maxrss)
			maxrss = sig->maxrss;
		struct task_struct *t;
		for_each_thread(p, t)
			accumulate_thread_rusage(t, r);
	}
	spin_unlock_irq(&p->sighand->siglock);

out:
	r->ru_utime = ns_to_timeval(utime);
	r->ru_stime = ns_to_timeval(stime);
	if (who != RUSAGE_CHILDREN) {
		struct mm_struct *mm = get_task_mm(p);
		if (mm) {
			unsigned long rss = get_mm_rss(mm);
			unsigned long peak = mm->hiwater_rss > rss ? mm->hiwater_rss : rss;
			if (maxrss < peak)
				maxrss = peak;
			mmput(mm);
		}
	}
	r->ru_maxrss = (long)(maxrss * (PAGE_SIZE / 1024));
}

/* ---- ids ---------------------------------------------------------------- */

long sys_getpid(void)
{
	return task_tgid_vnr(current);
}

long sys_gettid(void)
{
	return task_pid_vnr(current);
}

long sys_getppid(void)
{
	rcu_read_lock();
	pid_t pid = task_tgid_nr_ns(current->real_parent, task_active_pid_ns(current));
	rcu_read_unlock();
	return pid;
}

long sys_getuid(void)
{
	return munged(current_uid());
}

long sys_geteuid(void)
{
	return munged(current_euid());
}

long sys_getgid(void)
{
	return munged(current_gid());
}

long sys_getegid(void)
{
	return munged(current_egid());
}

long sys_getresuid(uid_t __user *ruidp, uid_t __user *euidp, uid_t __user *suidp)
{
	const struct cred *cred = current_cred();
	return put_ids(munged(cred->uid), munged(cred->euid), munged(cred->suid), ruidp, euidp, suidp);
}

long sys_getresgid(gid_t __user *rgidp, gid_t __user *egidp, gid_t __user *sgidp)
{
	const struct cred *cred = current_cred();
	return put_ids(munged(cred->gid), munged(cred->egid), munged(cred->sgid), rgidp, egidp, sgidp);
}

/* ---- priorities ------------------------------------------------------------ */

long sys_setpriority(int which, int who, int niceval)
{
	if (niceval < MIN_NICE)
		niceval = MIN_NICE;
	if (niceval > MAX_NICE)
		niceval = MAX_NICE;
	int error = -ESRCH;
	if (which == 2 && who && !user_known((uid_t)who))
		return -ESRCH;
	read_lock(&tasklist_lock);
	rcu_read_lock();
	int ret = for_each_prio_task(which, who, [&](struct task_struct *p) { error = set_one_prio(p, niceval, error); });
	rcu_read_unlock();
	read_unlock(&tasklist_lock);
	return ret ? ret : error;
}

long sys_getpriority(int which, int who)
{
	long retval = -ESRCH;
	if (which == 2 && who && !user_known((uid_t)who))
		return -ESRCH;
	read_lock(&tasklist_lock);
	rcu_read_lock();
	int ret = for_each_prio_task(which, who, [&](struct task_struct *p) {
		long niceval = 20 - task_nice(p);
		if (niceval > retval)
			retval = niceval;
	});
	rcu_read_unlock();
	read_unlock(&tasklist_lock);
	return ret ? ret : retval;
}

/* ---- limits -------------------------------------------------------------- */

int do_prlimit(struct task_struct *tsk, unsigned int resource, struct rlimit64 *new_rlim,
	       struct rlimit64 *old_rlim)
{
	if (resource >= RLIM_NLIMITS)
		return -EINVAL;
	if (new_rlim) {
		int ret = rlimit_check_new(resource, *new_rlim, sysctl_nr_open);
		if (ret)
			return ret;
	}

	int retval = 0;
	read_lock(&tasklist_lock);
	if (!tsk->sighand) {
		retval = -ESRCH;
		goto out;
	}
	{
		struct rlimit64 *rlim = tsk->signal->rlim + resource;
		task_lock(tsk->group_leader);
		if (new_rlim) {
			if (new_rlim->rlim_max > rlim->rlim_max && !capable(CAP_SYS_RESOURCE))
				retval = -EPERM;
		}
		if (!retval) {
			if (old_rlim)
				*old_rlim = *rlim;
			if (new_rlim)
				*rlim = *new_rlim;
		}
		task_unlock(tsk->group_leader);
	}
	/* A finite CPU-time limit is watched by the group's profiling
	 * clock. */
	if (!retval && new_rlim && resource == RLIMIT_CPU && new_rlim->rlim_cur != RLIM64_INFINITY &&
	    update_rlimit_cpu)
		update_rlimit_cpu(tsk, (unsigned long)new_rlim->rlim_cur);
out:
	read_unlock(&tasklist_lock);
	return retval;
}

long sys_getrlimit(unsigned int resource, void __user *rlim)
{
	struct rlimit64 value;
	int ret = do_prlimit(current, resource, nullptr, &value);
	if (!ret && copy_to_user(rlim, &value, sizeof(value)))
		ret = -EFAULT;
	return ret;
}

long sys_setrlimit(unsigned int resource, const void __user *rlim)
{
	struct rlimit64 new_rlim;
	if (copy_from_user(&new_rlim, rlim, sizeof(new_rlim)))
		return -EFAULT;
	return do_prlimit(current, resource, &new_rlim, nullptr);
}

namespace {

/* Whether the caller may read or change tsk's limits. */
bool check_prlimit_permission(struct task_struct *task)
{
	const struct cred *cred = current_cred(), *tcred;
	if (current == task)
		return true;
	tcred = __task_cred(task);
	bool id_match = uid_eq(cred->uid, tcred->euid) && uid_eq(cred->uid, tcred->suid) &&
			uid_eq(cred->uid, tcred->uid) && gid_eq(cred->gid, tcred->egid) &&
			gid_eq(cred->gid, tcred->sgid) && gid_eq(cred->gid, tcred->gid);
	return id_match || ns_capable(tcred->user_ns, CAP_SYS_RESOURCE);
}

} // namespace

long sys_prlimit64(pid_t pid, unsigned int resource, const void __user *new_rlim, void __user *old_rlim)
{
	struct rlimit64 old64, new64;
	if (new_rlim && copy_from_user(&new64, new_rlim, sizeof(new64)))
		return -EFAULT;

	rcu_read_lock();
	struct task_struct *tsk = find_task(pid);
	if (!tsk) {
		rcu_read_unlock();
		return -ESRCH;
	}
	if (!check_prlimit_permission(tsk)) {
		rcu_read_unlock();
		return -EPERM;
	}
	get_task_struct(tsk);
	rcu_read_unlock();

	int ret = do_prlimit(tsk, resource, new_rlim ? &new64 : nullptr, old_rlim ? &old64 : nullptr);
	if (!ret && old_rlim && copy_to_user(old_rlim, &old64, sizeof(old64)))
		ret = -EFAULT;
	put_task_struct(tsk);
	return ret;
}

long sys_getrusage(int who, void __user *ru)
{
	if (who != RUSAGE_SELF && who != RUSAGE_CHILDREN && who != RUSAGE_THREAD)
		return -EINVAL;
	struct rusage r;
	task_rusage(current, who, &r);
	return copy_to_user(ru, &r, sizeof(r)) ? -EFAULT : 0;
}

long sys_times(void __user *tbuf)
{
	if (tbuf) {
		u64 tgutime, tgstime;
		thread_group_cputime_adjusted(current, &tgutime, &tgstime);
		spin_lock_irq(&current->sighand->siglock);
		u64 cutime = current->signal->cutime, cstime = current->signal->cstime;
		spin_unlock_irq(&current->sighand->siglock);
		struct tms tmp = { clock_ticks_of(tgutime), clock_ticks_of(tgstime), clock_ticks_of(cutime),
				   clock_ticks_of(cstime) };
		if (copy_to_user(tbuf, &tmp, sizeof(tmp)))
			return -EFAULT;
	}
	/* The tick rate is a whole multiple of the user's clock rate. */
	static_assert(HZ % USER_HZ == 0, "clock ticks from jiffies");
	return (long)(get_jiffies_64() / (HZ / USER_HZ));
}

/* ---- names ----------------------------------------------------------------- */

namespace {

/* "2.6.<75><rest>" for programs that ask for the old release form: the
 * rest of the release after its first three numbers. */
void override_release(char *release, size_t len)
{
	char rest[__NEW_UTS_LEN + 1];
	strscpy(rest, release, sizeof(rest));
	int ndots = 0;
	size_t i;
	for (i = 0; rest[i]; i++) {
		if (rest[i] == '.' && ++ndots >= 3)
			break;
		if (!(rest[i] == '.' || (rest[i] >= '0' && rest[i] <= '9')))
			break;
	}
	char buf[65];
	snprintf(buf, sizeof(buf), "2.6.%u%s", 75u, rest + i);
	strscpy(release, buf, len);
}

} // namespace

long sys_newuname(void __user *name)
{
	struct new_utsname tmp;
	down_read(&uts_sem);
	memcpy(&tmp, utsname(), sizeof(tmp));
	up_read(&uts_sem);
	if (current->personality & UNAME26)
		override_release(tmp.release, sizeof(tmp.release));
	if ((current->personality & 0xff) == PER_32BIT_HOST)
		strscpy(tmp.machine, "armv8l", sizeof(tmp.machine));
	return copy_to_user(name, &tmp, sizeof(tmp)) ? -EFAULT : 0;
}

namespace {

long set_uts_field(char *(*field)(struct new_utsname *), int proc, const char __user *name, int len)
{
	if (!ns_capable(current->nsproxy->uts_ns->user_ns, CAP_SYS_ADMIN))
		return -EPERM;
	if ((unsigned int)len > __NEW_UTS_LEN)
		return -EINVAL;
	char tmp[__NEW_UTS_LEN];
	if (copy_from_user(tmp, name, (unsigned long)len))
		return -EFAULT;
	down_write(&uts_sem);
	char *f = field(utsname());
	memcpy(f, tmp, (size_t)len);
	memset(f + len, 0, sizeof(utsname()->nodename) - (size_t)len);
	up_write(&uts_sem);
	uts_proc_notify(proc);
	return 0;
}

char *nodename_of(struct new_utsname *u)
{
	return u->nodename;
}

char *domainname_of(struct new_utsname *u)
{
	return u->domainname;
}

} // namespace

long sys_sethostname(const char __user *name, int len)
{
	return set_uts_field(nodename_of, 3, name, len);
}

long sys_setdomainname(const char __user *name, int len)
{
	return set_uts_field(domainname_of, 4, name, len);
}

long sys_gethostname(char __user *name, int len)
{
	if (len < 0)
		return -EINVAL;
	char tmp[__NEW_UTS_LEN + 1];
	down_read(&uts_sem);
	struct new_utsname *u = utsname();
	size_t i = strlen(u->nodename) + 1;
	if (i > (size_t)len)
		i = (size_t)len;
	memcpy(tmp, u->nodename, i);
	up_read(&uts_sem);
	return copy_to_user(name, tmp, i) ? -EFAULT : 0;
}

/* ---- the file-creation mask, the CPU, the summary -------------------------------------- */

long sys_umask(int mask)
{
	return __atomic_exchange_n(&current->fs->umask, mask & 0777, __ATOMIC_ACQ_REL);
}

long sys_getcpu(unsigned __user *cpup, unsigned __user *nodep, void __user *)
{
	int err = 0;
	int cpu = (int)raw_smp_processor_id();
	if (cpup)
		err |= put_user_u32((u32)cpu, cpup);
	if (nodep)
		err |= put_user_u32((u32)cpu_to_node(cpu), nodep);
	return err ? -EFAULT : 0;
}

int do_sysinfo(struct sysinfo_record *info)
{
	memset(info, 0, sizeof(*info));
	u64 boot = (u64)ktime_get_boottime();
	info->uptime = (long)(boot / 1000000000ULL + (boot % 1000000000ULL ? 1 : 0));

	get_avenrun(info->loads, 0, 16 - 11);	/* to a scale of 65536 */
	info->procs = (u16)nr_threads;

	struct meminfo_figures f;
	meminfo_gather(&f);
	info->totalram = f.total;
	info->freeram = f.free;
	info->sharedram = f.shmem;
	info->bufferram = f.buffers;
	info->totalswap = f.swap_total;
	info->freeswap = f.swap_free;
	info->mem_unit = PAGE_SIZE;

	/* In bytes with a unit of 1 when every figure still fits. */
	unsigned long mem_total = info->totalram + info->totalswap;
	if (mem_total < info->totalram || mem_total < info->totalswap)
		return 0;
	unsigned int bitcount = 0;
	for (u32 unit = info->mem_unit; unit > 1; unit >>= 1)
		bitcount++;
	if ((mem_total << bitcount) >> bitcount != mem_total)
		return 0;
	info->mem_unit = 1;
	info->totalram <<= bitcount;
	info->freeram <<= bitcount;
	info->sharedram <<= bitcount;
	info->bufferram <<= bitcount;
	info->totalswap <<= bitcount;
	info->freeswap <<= bitcount;
	info->totalhigh <<= bitcount;
	info->freehigh <<= bitcount;
	return 0;
}

long sys_sysinfo(void __user *info)
{
	struct sysinfo_record val;
	do_sysinfo(&val);
	return copy_to_user(info, &val, sizeof(val)) ? -EFAULT : 0;
}

/* ---- process groups and sessions ---------------------------------------------- */

long sys_setpgid(pid_t pid, pid_t pgid)
{
	struct task_struct *group_leader = current->group_leader;
	if (!pid)
		pid = task_pid_vnr(group_leader);
	if (!pgid)
		pgid = pid;
	if (pgid < 0)
		return -EINVAL;

	long err = -ESRCH;
	rcu_read_lock();
	write_lock_irq(&tasklist_lock);
	struct task_struct *p = find_task_by_vpid(pid);
	struct pid *pgrp;
	if (!p)
		goto out;
	err = -EINVAL;
	if (!thread_group_leader(p))
		goto out;

	if (same_thread_group(p->real_parent, group_leader)) {
		err = -EPERM;
		if (task_pid_type_group(p, PIDTYPE_SID) != task_pid_type_group(group_leader, PIDTYPE_SID))
			goto out;
		err = -EACCES;
		if (!(p->flags & PF_FORKNOEXEC))
			goto out;
	} else {
		err = -ESRCH;
		if (p != group_leader)
			goto out;
	}

	err = -EPERM;
	if (p->signal->pids[PIDTYPE_SID] == p->thread_pid)	/* a session leader */
		goto out;

	pgrp = p->thread_pid;
	if (pgid != pid) {
		pgrp = find_vpid(pgid);
		bool found = for_each_pid_task(pgrp, PIDTYPE_PGID, [&](struct task_struct *g) {
			return task_pid_type_group(g, PIDTYPE_SID) == task_pid_type_group(group_leader, PIDTYPE_SID);
		});
		if (!found)
			goto out;
	}

	if (task_pid_type_group(p, PIDTYPE_PGID) != pgrp)
		change_pid(p, PIDTYPE_PGID, pgrp);
	err = 0;
out:
	write_unlock_irq(&tasklist_lock);
	rcu_read_unlock();
	return err;
}

namespace {

long do_getpgid_or_sid(pid_t pid, enum pid_type type)
{
	long retval;
	rcu_read_lock();
	struct pid *grp;
	if (!pid) {
		grp = task_pid_type_group(current, type);
	} else {
		struct task_struct *p = find_task_by_vpid(pid);
		retval = -ESRCH;
		if (!p)
			goto out;
		grp = task_pid_type_group(p, type);
	}
	retval = -ESRCH;
	if (!grp)
		goto out;
	retval = pid_vnr(grp);
out:
	rcu_read_unlock();
	return retval;
}

} // namespace

long sys_getpgid(pid_t pid)
{
	return do_getpgid_or_sid(pid, PIDTYPE_PGID);
}

long sys_getsid(pid_t pid)
{
	return do_getpgid_or_sid(pid, PIDTYPE_SID);
}

long sys_setsid(void)
{
	struct task_struct *group_leader = current->group_leader;
	struct pid *sid = task_pid_type_group(group_leader, PIDTYPE_TGID);
	pid_t session = pid_vnr(sid);
	long err = -EPERM;

	write_lock_irq(&tasklist_lock);
	/* Already a session leader? */
	if (task_pid_type_group(group_leader, PIDTYPE_SID) == sid)
		goto out;
	/* A process group with our id must not exist. */
	if (pid_has_task(sid, PIDTYPE_PGID))
		goto out;
	change_pid(group_leader, PIDTYPE_SID, sid);
	change_pid(group_leader, PIDTYPE_PGID, sid);
	/* Terminals are not built: there is no controlling terminal to drop. */
	current->signal->tty = nullptr;
	err = session;
out:
	write_unlock_irq(&tasklist_lock);
	return err;
}

/* ---- prctl ------------------------------------------------------------------ */

/* The architecture's pointer-authentication controls (arch/arm64/kernel/
 * pointer_auth.cpp); weak references, so that the portable builds of this
 * file link without the architecture, where the options are -22. */
__BEGIN_DECLS
long ptrauth_prctl_reset_keys(struct task_struct *tsk, unsigned long arg) __weak;
long ptrauth_set_enabled_keys(struct task_struct *tsk, unsigned long keys, unsigned long enabled) __weak;
long ptrauth_get_enabled_keys(struct task_struct *tsk) __weak;
__END_DECLS

namespace {

bool is_child_reaper_task(struct task_struct *p)
{
	return task_active_pid_ns(p)->child_reaper == p;
}

int walk_mark_subreaper(struct task_struct *p, void *)
{
	/* A namespace's init starts a subtree of its own. */
	if (p->signal->has_child_subreaper || is_child_reaper_task(p))
		return 0;
	p->signal->has_child_subreaper = 1;
	return 1;
}

} // namespace

long sys_prctl(int option, unsigned long arg2, unsigned long arg3, unsigned long arg4, unsigned long arg5)
{
	struct task_struct *me = current;
	long error = 0;

	switch (option) {
	case PR_SET_PDEATHSIG:
		if (!valid_signal(arg2))
			return -EINVAL;
		me->pdeath_signal = (int)arg2;
		break;
	case PR_GET_PDEATHSIG:
		error = put_user_u32((u32)me->pdeath_signal, (void __user *)arg2);
		break;
	case PR_GET_DUMPABLE:
		error = me->mm ? (long)(READ_ONCE(me->mm->flags) & MMF_DUMPABLE_MASK) : 0;
		break;
	case PR_SET_DUMPABLE:
		if (arg2 != 0 && arg2 != 1)
			return -EINVAL;
		if (me->mm) {
			unsigned long old = READ_ONCE(me->mm->flags), desired;
			do
				desired = (old & ~MMF_DUMPABLE_MASK) | arg2;
			while (!__atomic_compare_exchange_n(&me->mm->flags, &old, desired, false, __ATOMIC_ACQ_REL,
							    __ATOMIC_RELAXED));
		}
		break;
	case PR_GET_TIMING:
		error = 0;	/* statistical timing */
		break;
	case PR_SET_TIMING:
		if (arg2 != 0)
			error = -EINVAL;
		break;
	case PR_SET_NAME: {
		char comm[sizeof(me->comm)] = {};
		if (strncpy_from_user(comm, (const char __user *)arg2, sizeof(comm) - 1) < 0)
			return -EFAULT;
		task_lock(me);
		strscpy(me->comm, comm, sizeof(me->comm));
		task_unlock(me);
		break;
	}
	case PR_GET_NAME: {
		char comm[sizeof(me->comm)];
		task_lock(me);
		strscpy(comm, me->comm, sizeof(comm));
		task_unlock(me);
		if (copy_to_user((void __user *)arg2, comm, sizeof(comm)))
			return -EFAULT;
		break;
	}
	case PR_SET_TIMERSLACK:
		me->timer_slack_ns = arg2 ? arg2 : me->default_timer_slack_ns;
		break;
	case PR_GET_TIMERSLACK:
		error = (long)me->timer_slack_ns;
		break;
	case PR_TASK_PERF_EVENTS_DISABLE:
	case PR_TASK_PERF_EVENTS_ENABLE:
		/* No performance counters exist: nothing to switch. */
		break;
	case PR_MCE_KILL:
		if (arg4 | arg5)
			return -EINVAL;
		switch (arg2) {
		case 0:	/* clear */
			if (arg3 != 0)
				return -EINVAL;
			me->flags &= ~PF_MCE_PROCESS;
			break;
		case 1:	/* set */
			me->flags |= PF_MCE_PROCESS;
			if (arg3 == 1)
				me->flags |= PF_MCE_EARLY;
			else if (arg3 == 0)
				me->flags &= ~PF_MCE_EARLY;
			else if (arg3 == 2)
				me->flags &= ~(PF_MCE_EARLY | PF_MCE_PROCESS);
			else
				return -EINVAL;
			break;
		default:
			return -EINVAL;
		}
		break;
	case PR_MCE_KILL_GET:
		if (arg2 | arg3 | arg4 | arg5)
			return -EINVAL;
		if (me->flags & PF_MCE_PROCESS)
			error = (me->flags & PF_MCE_EARLY) ? 1 : 0;
		else
			error = 2;
		break;
	case PR_SET_MM:
		if (arg4 || (arg3 && arg2 != 12 && arg2 != PR_SET_MM_MAP && arg2 != PR_SET_MM_MAP_SIZE) || arg5)
			return -EINVAL;
		if (arg2 == PR_SET_MM_MAP_SIZE)
			return put_user_u32(PRCTL_MM_MAP_SIZE, (void __user *)arg3);
		if (arg2 != PR_SET_MM_MAP && !capable(CAP_SYS_RESOURCE))
			return -EPERM;
		/* The memory-layout changes come with program execution. */
		return -EINVAL;
	case PR_SET_CHILD_SUBREAPER:
		me->signal->is_child_subreaper = !!arg2;
		if (arg2)
			walk_process_tree(me, walk_mark_subreaper, nullptr);
		break;
	case PR_GET_CHILD_SUBREAPER:
		error = put_user_u32(me->signal->is_child_subreaper, (void __user *)arg2);
		break;
	case PR_GET_SECCOMP:
		error = prctl_get_seccomp();
		break;
	case PR_SET_SECCOMP:
		error = prctl_set_seccomp(arg2, (void __user *)arg3);
		break;
	case PR_SET_NO_NEW_PRIVS:
		if (arg2 != 1 || arg3 || arg4 || arg5)
			return -EINVAL;
		__atomic_fetch_or(&me->atomic_flags, 1UL << PFA_NO_NEW_PRIVS, __ATOMIC_SEQ_CST);
		break;
	case PR_GET_NO_NEW_PRIVS:
		if (arg2 || arg3 || arg4 || arg5)
			return -EINVAL;
		error = (long)((__atomic_load_n(&me->atomic_flags, __ATOMIC_RELAXED) >> PFA_NO_NEW_PRIVS) & 1);
		break;
	case PR_GET_TID_ADDRESS:
		error = put_user_u64((u64)(unsigned long)me->clear_child_tid, (void __user *)arg2);
		break;
	case PR_SET_THP_DISABLE:
	case PR_GET_THP_DISABLE:
		if (arg3 || arg4 || arg5 || (option == PR_GET_THP_DISABLE && arg2))
			return -EINVAL;
		if (!me->mm)
			return option == PR_GET_THP_DISABLE ? 0 : -EINVAL;
		if (down_write_killable(&me->mm->mmap_lock))
			return -EINTR;
		if (option == PR_GET_THP_DISABLE)
			error = !!(me->mm->flags & MMF_DISABLE_THP_MASK);
		else if (arg2)
			me->mm->flags |= MMF_DISABLE_THP_MASK;
		else
			me->mm->flags &= ~MMF_DISABLE_THP_MASK;
		up_write(&me->mm->mmap_lock);
		break;
	case PR_SET_IO_FLUSHER:
		if (!capable(CAP_SYS_RESOURCE))
			return -EPERM;
		if (arg3 || arg4 || arg5)
			return -EINVAL;
		if (arg2 == 1)
			me->flags |= PF_MEMALLOC_NOIO | PF_LOCAL_THROTTLE;
		else if (arg2 == 0)
			me->flags &= ~(PF_MEMALLOC_NOIO | PF_LOCAL_THROTTLE);
		else
			return -EINVAL;
		break;
	case PR_GET_IO_FLUSHER:
		if (!capable(CAP_SYS_RESOURCE))
			return -EPERM;
		if (arg2 || arg3 || arg4 || arg5)
			return -EINVAL;
		error = (me->flags & (PF_MEMALLOC_NOIO | PF_LOCAL_THROTTLE)) == (PF_MEMALLOC_NOIO | PF_LOCAL_THROTTLE);
		break;
	case PR_PAC_RESET_KEYS:
		if (arg3 || arg4 || arg5)
			return -EINVAL;
		error = ptrauth_prctl_reset_keys ? ptrauth_prctl_reset_keys(me, arg2) : -EINVAL;
		break;
	case PR_PAC_SET_ENABLED_KEYS:
		if (arg4 || arg5)
			return -EINVAL;
		error = ptrauth_set_enabled_keys ? ptrauth_set_enabled_keys(me, arg2, arg3) : -EINVAL;
		break;
	case PR_PAC_GET_ENABLED_KEYS:
		if (arg2 || arg3 || arg4 || arg5)
			return -EINVAL;
		error = ptrauth_get_enabled_keys ? ptrauth_get_enabled_keys(me) : -EINVAL;
		break;
	default:
		/* The architecture's other options (vector length,
		 * speculation, tagged addresses), core scheduling and the
		 * capability options are not built. */
		error = -EINVAL;
		break;
	}
	return error;
}
