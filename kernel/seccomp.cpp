// SPDX-License-Identifier: GPL-2.0
/* Seccomp: attaching filters, the chains' lifetime, the call's and
 * prctl's operations and the sysctl files; the check at every system-call
 * entry is in kernel/seccomp_entry.cpp.  Strict mode allows read, write, exit and signal return; any
 * other call ends the thread with SIGKILL.  Filter mode runs every call's
 * description through the thread's chain of classic BPF filters, newest
 * first, and acts on the most restrictive result.  Chains only grow: a
 * new filter points at the chain it was attached over, children share
 * their parent's chain, and exec keeps it.  Calls a whole chain allows
 * whatever their arguments are cached per filter in two bitmaps. */
#include <vemar/seccomp.h>
#include <vemar/filter.h>
#include <vemar/bitmap.h>
#include <vemar/capability.h>
#include <vemar/cred.h>
#include <vemar/errno.h>
#include <vemar/err.h>
#include <vemar/exit.h>
#include <vemar/mutex.h>
#include <vemar/printk.h>
#include <vemar/refcount.h>
#include <vemar/sched.h>
#include <vemar/signal.h>
#include <vemar/signal_group.h>
#include <vemar/slab.h>
#include <vemar/string.h>
#include <vemar/syscalls.h>
#include <vemar/sysctl.h>
#include <vemar/init.h>
#include <vemar/uaccess.h>
#include <vemar/bug.h>
#include <asm/thread_info.h>
#include "seccomp_internal.h"

namespace {

constexpr unsigned NR_CALLS = 449;
constexpr unsigned MAX_INSNS_PER_PATH = 32768;
constexpr unsigned FILTER_FLAG_MASK = SECCOMP_FILTER_FLAG_TSYNC | SECCOMP_FILTER_FLAG_LOG |
				      SECCOMP_FILTER_FLAG_SPEC_ALLOW | SECCOMP_FILTER_FLAG_NEW_LISTENER |
				      SECCOMP_FILTER_FLAG_TSYNC_ESRCH;

} // namespace


namespace {

/* The actions logged (bits as in the names table below). */
constexpr u32 LOG_KILL_PROCESS = 1 << 0, LOG_KILL_THREAD = 1 << 1, LOG_TRAP = 1 << 2, LOG_ERRNO = 1 << 3,
	      LOG_TRACE = 1 << 4, LOG_LOG = 1 << 5, LOG_ALLOW = 1 << 6, LOG_USER_NOTIF = 1 << 7;
u32 seccomp_actions_logged = LOG_KILL_PROCESS | LOG_KILL_THREAD | LOG_TRAP | LOG_ERRNO | LOG_USER_NOTIF |
			     LOG_TRACE | LOG_LOG;

struct seccomp_log_name {
	u32 log;
	const char *name;
};
const seccomp_log_name seccomp_log_names[] = {
	{ LOG_KILL_PROCESS, "kill_process" }, { LOG_KILL_THREAD, "kill_thread" }, { LOG_TRAP, "trap" },
	{ LOG_ERRNO, "errno" },		      { LOG_USER_NOTIF, "user_notif" },   { LOG_TRACE, "trace" },
	{ LOG_LOG, "log" },		      { LOG_ALLOW, "allow" },
};

inline bool task_no_new_privs(struct task_struct *t)
{
	return __atomic_load_n(&t->atomic_flags, __ATOMIC_RELAXED) & 1UL; /* bit 0: no new privileges */
}

inline void set_seccomp_work(struct task_struct *t) { set_tsk_thread_flag(t, TIF_SECCOMP); }

void seccomp_cache_prepare_bitmap(struct seccomp_prog_link *sfilter, unsigned long *bitmap,
				  const unsigned long *bitmap_prev, u32 arch)
{
	struct seccomp_call_data sd = {};
	sd.arch = arch;
	if (bitmap_prev)
		bitmap_copy(bitmap, bitmap_prev, NR_CALLS);
	else
		bitmap_fill(bitmap, NR_CALLS);
	for (unsigned nr = 0; nr < NR_CALLS; nr++) {
		if (!test_bit(nr, bitmap))
			continue;
		sd.nr = (s32)nr;
		if (!seccomp_is_const_allow(sfilter->prog, &sd))
			__clear_bit(nr, bitmap);
	}
}

void seccomp_cache_prepare(struct seccomp_prog_link *sfilter)
{
	struct seccomp_prog_link *prev = sfilter->prev;
	seccomp_cache_prepare_bitmap(sfilter, sfilter->allow_native, prev ? prev->allow_native : nullptr,
				     AUDIT_ARCH_AARCH64);
	seccomp_cache_prepare_bitmap(sfilter, sfilter->allow_compat, prev ? prev->allow_compat : nullptr,
				     AUDIT_ARCH_ARM);
}

void __seccomp_filter_orphan(struct seccomp_prog_link *) {}

void __put_seccomp_filter(struct seccomp_prog_link *filter)
{
	while (filter && refcount_dec_and_test(&filter->refs)) {
		struct seccomp_prog_link *prev = filter->prev;
		bpf_prog_destroy(filter->prog);
		kfree(filter);
		filter = prev;
	}
}

void __seccomp_filter_release(struct seccomp_prog_link *orig)
{
	while (orig && refcount_dec_and_test(&orig->users)) {
		__seccomp_filter_orphan(orig);
		orig = orig->prev;
	}
}

/* ---- attaching ----------------------------------------------------------- */

struct seccomp_prog_link *seccomp_prepare_filter(struct sock_fprog *fprog)
{
	if (fprog->len == 0 || fprog->len > BPF_MAXINSNS)
		return (struct seccomp_prog_link *)ERR_PTR(-EINVAL);
	/* Without no-new-privileges a filter could fool a set-id program. */
	if (!task_no_new_privs(current) && !ns_capable_noaudit(current_user_ns(), CAP_SYS_ADMIN))
		return (struct seccomp_prog_link *)ERR_PTR(-EACCES);
	auto *sfilter = static_cast<struct seccomp_prog_link *>(kzalloc(sizeof(struct seccomp_prog_link), GFP_KERNEL));
	if (!sfilter)
		return (struct seccomp_prog_link *)ERR_PTR(-ENOMEM);
	int ret = bpf_prog_create_from_user(&sfilter->prog, fprog, seccomp_check_filter, true);
	if (ret < 0) {
		kfree(sfilter);
		return (struct seccomp_prog_link *)ERR_PTR(ret);
	}
	refcount_set(&sfilter->refs, 1);
	refcount_set(&sfilter->users, 1);
	return sfilter;
}

struct seccomp_prog_link *seccomp_prepare_user_filter(const void __user *user_filter)
{
	struct sock_fprog fprog;
	if (copy_from_user(&fprog, user_filter, sizeof(fprog)))
		return (struct seccomp_prog_link *)ERR_PTR(-EFAULT);
	return seccomp_prepare_filter(&fprog);
}

inline bool seccomp_may_assign_mode(unsigned long seccomp_mode)
{
	return current->seccomp.mode == 0 || (unsigned long)current->seccomp.mode == seccomp_mode;
}

inline void seccomp_assign_mode(struct task_struct *task, int mode)
{
	task->seccomp.mode = mode;
	/* The mode is visible before the work flag makes the entry look. */
	smp_mb();
	set_seccomp_work(task);
}

/* Whether the newer chain extends the older one. */
bool is_ancestor(struct seccomp_prog_link *parent, struct seccomp_prog_link *child)
{
	if (!parent)
		return true;
	for (; child; child = child->prev)
		if (child == parent)
			return true;
	return false;
}

/* Every other thread can take the caller's chain; else its id. */
long seccomp_can_sync_threads(void)
{
	struct task_struct *caller = current, *thread;
	for_each_thread(caller, thread) {
		if (thread == caller)
			continue;
		if (thread->seccomp.mode == SECCOMP_MODE_DISABLED ||
		    (thread->seccomp.mode == SECCOMP_MODE_FILTER &&
		     is_ancestor(thread->seccomp.filter, caller->seccomp.filter)))
			continue;
		long failed = task_pid_vnr(thread);
		return failed ? failed : -ESRCH;
	}
	return 0;
}

void seccomp_sync_threads(unsigned long flags)
{
	struct task_struct *caller = current, *thread;
	for_each_thread(caller, thread) {
		if (thread == caller)
			continue;
		refcount_inc(&caller->seccomp.filter->refs);
		refcount_inc(&caller->seccomp.filter->users);
		__seccomp_filter_release(thread->seccomp.filter);
		__put_seccomp_filter(thread->seccomp.filter);
		thread->seccomp.filter = caller->seccomp.filter;
		thread->seccomp.filter_count = caller->seccomp.filter_count;
		if (task_no_new_privs(caller))
			__atomic_fetch_or(&thread->atomic_flags, 1UL, __ATOMIC_SEQ_CST);
		if (thread->seccomp.mode == SECCOMP_MODE_DISABLED)
			seccomp_assign_mode(thread, SECCOMP_MODE_FILTER);
	}
}

long seccomp_attach_filter(unsigned int flags, struct seccomp_prog_link *filter)
{
	unsigned long total_insns = filter->prog->len;
	for (struct seccomp_prog_link *walker = current->seccomp.filter; walker; walker = walker->prev)
		total_insns += walker->prog->len + 4; /* a penalty for each filter */
	if (total_insns > MAX_INSNS_PER_PATH)
		return -ENOMEM;

	if (flags & SECCOMP_FILTER_FLAG_TSYNC) {
		long ret = seccomp_can_sync_threads();
		if (ret) {
			if (flags & SECCOMP_FILTER_FLAG_TSYNC_ESRCH)
				return -ESRCH;
			return ret;
		}
	}
	if (flags & SECCOMP_FILTER_FLAG_LOG)
		filter->log = true;
	filter->prev = current->seccomp.filter;
	seccomp_cache_prepare(filter);
	current->seccomp.filter = filter;
	current->seccomp.filter_count++;
	if (flags & SECCOMP_FILTER_FLAG_TSYNC)
		seccomp_sync_threads(flags);
	return 0;
}

long seccomp_set_mode_strict(void)
{
	long ret = -EINVAL;
	spin_lock_irq(&current->sighand->siglock);
	if (seccomp_may_assign_mode(SECCOMP_MODE_STRICT)) {
		seccomp_assign_mode(current, SECCOMP_MODE_STRICT);
		ret = 0;
	}
	spin_unlock_irq(&current->sighand->siglock);
	return ret;
}

long seccomp_set_mode_filter(unsigned int flags, const void __user *filter)
{
	if (flags & ~FILTER_FLAG_MASK)
		return -EINVAL;
	if ((flags & SECCOMP_FILTER_FLAG_NEW_LISTENER) && (flags & SECCOMP_FILTER_FLAG_TSYNC) &&
	    !(flags & SECCOMP_FILTER_FLAG_TSYNC_ESRCH))
		return -EINVAL;
	/* No listener file can be made: the supervisor interface is not
	 * built. */
	if (flags & SECCOMP_FILTER_FLAG_NEW_LISTENER)
		return -EINVAL;

	struct seccomp_prog_link *prepared = seccomp_prepare_user_filter(filter);
	if (IS_ERR(prepared))
		return PTR_ERR(prepared);

	long ret = -EINVAL;
	if ((flags & SECCOMP_FILTER_FLAG_TSYNC) && mutex_lock_killable(&current->signal->cred_guard_mutex))
		goto out_free;
	spin_lock_irq(&current->sighand->siglock);
	if (seccomp_may_assign_mode(SECCOMP_MODE_FILTER)) {
		ret = seccomp_attach_filter(flags, prepared);
		if (!ret) {
			prepared = nullptr;
			seccomp_assign_mode(current, SECCOMP_MODE_FILTER);
		}
	}
	spin_unlock_irq(&current->sighand->siglock);
	if (flags & SECCOMP_FILTER_FLAG_TSYNC)
		mutex_unlock(&current->signal->cred_guard_mutex);
out_free:
	if (prepared)
		__put_seccomp_filter(prepared);
	return ret;
}

long seccomp_get_action_avail(const void __user *uaction)
{
	u32 action;
	if (copy_from_user(&action, uaction, sizeof(action)))
		return -EFAULT;
	switch (action) {
	case SECCOMP_RET_KILL_PROCESS:
	case SECCOMP_RET_KILL_THREAD:
	case SECCOMP_RET_TRAP:
	case SECCOMP_RET_ERRNO:
	case SECCOMP_RET_USER_NOTIF:
	case SECCOMP_RET_TRACE:
	case SECCOMP_RET_LOG:
	case SECCOMP_RET_ALLOW:
		return 0;
	default:
		return -EOPNOTSUPP;
	}
}

long seccomp_get_notif_sizes(void __user *usizes)
{
	/* The notification (id, pid, flags, call), the response (id, value,
	 * error, flags) and the call description. */
	u16 sizes[3] = { 80, 24, sizeof(struct seccomp_call_data) };
	if (copy_to_user(usizes, sizes, sizeof(sizes)))
		return -EFAULT;
	return 0;
}

/* ---- the sysctl files ------------------------------------------------------ */

char actions_avail[] = "kill_process kill_thread trap errno user_notif trace log allow";

/* The names of the logged actions, space-separated. */
void names_from_actions_logged(char *buf, size_t size, u32 logged)
{
	size_t n = 0;
	buf[0] = 0;
	for (const auto &e : seccomp_log_names) {
		if (!(logged & e.log))
			continue;
		size_t len = strlen(e.name);
		if (n + len + 2 > size)
			break;
		if (n)
			buf[n++] = ' ';
		memcpy(buf + n, e.name, len);
		n += len;
		buf[n] = 0;
	}
}

int actions_from_names(const char *names, u32 *actions)
{
	*actions = 0;
	const char *p = names;
	while (*p) {
		while (*p == ' ' || *p == '\n')
			p++;
		if (!*p)
			break;
		const char *start = p;
		while (*p && *p != ' ' && *p != '\n')
			p++;
		size_t len = (size_t)(p - start);
		bool found = false;
		for (const auto &e : seccomp_log_names) {
			if (strlen(e.name) == len && !memcmp(e.name, start, len)) {
				*actions |= e.log;
				found = true;
				break;
			}
		}
		if (!found)
			return -EINVAL;
	}
	return 0;
}

int seccomp_actions_logged_handler(struct ctl_table *ro_table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	char names[64];
	struct ctl_table table = *ro_table;
	if (write && !capable(CAP_SYS_ADMIN))
		return -EPERM;
	memset(names, 0, sizeof(names));
	if (!write)
		names_from_actions_logged(names, sizeof(names), seccomp_actions_logged);
	table.data = names;
	table.maxlen = sizeof(names);
	int ret = proc_dostring(&table, write, buffer, lenp, ppos);
	if (ret || !write)
		return ret;
	u32 actions;
	ret = actions_from_names(names, &actions);
	if (ret)
		return ret;
	if (actions & LOG_ALLOW)
		return -EINVAL;
	seccomp_actions_logged = actions;
	return 0;
}

struct ctl_table seccomp_sysctl_table[] = {
	{ .procname = "actions_avail", .data = actions_avail, .maxlen = sizeof(actions_avail), .mode = 0444,
	  .proc_handler = proc_dostring },
	{ .procname = "actions_logged", .mode = 0644, .proc_handler = seccomp_actions_logged_handler },
	{},
};

} // namespace

/* ---- filtering ----------------------------------------------------------- */

/* Logging goes to the audit service, which is not built: nothing is
 * recorded. */
void seccomp_log(unsigned long, long, u32, bool) {}

static bool seccomp_cache_check_allow(const struct seccomp_prog_link *sfilter, const struct seccomp_call_data *sd)
{
	if (sd->nr < 0 || (unsigned)sd->nr >= NR_CALLS)
		return false;
	if (sd->arch == AUDIT_ARCH_AARCH64)
		return test_bit((unsigned)sd->nr, sfilter->allow_native);
	if (sd->arch == AUDIT_ARCH_ARM)
		return test_bit((unsigned)sd->nr, sfilter->allow_compat);
	WARN_ON_ONCE(true);
	return false;
}

u32 seccomp_run_filters(const struct seccomp_call_data *sd, struct seccomp_prog_link **match)
{
	u32 ret = SECCOMP_RET_ALLOW;
	struct seccomp_prog_link *f = READ_ONCE(current->seccomp.filter);
	if (WARN_ON(!f))
		return SECCOMP_RET_KILL_PROCESS;
	if (seccomp_cache_check_allow(f, sd))
		return SECCOMP_RET_ALLOW;
	for (; f; f = f->prev) {
		u32 cur = bpf_prog_run_seccomp(f->prog, sd);
		if ((s32)(cur & SECCOMP_RET_ACTION_FULL) < (s32)(ret & SECCOMP_RET_ACTION_FULL)) {
			ret = cur;
			*match = f;
		}
	}
	return ret;
}

extern "C" int __init seccomp_sysctl_init(void)
{
	if (!register_sysctl("kernel/seccomp", seccomp_sysctl_table))
		printk(KERN_WARNING "seccomp: sysctl registration failed\n");
	return 0;
}
device_initcall(seccomp_sysctl_init);


long sys_seccomp(unsigned int op, unsigned int flags, void __user *uargs)
{
	switch (op) {
	case SECCOMP_SET_MODE_STRICT:
		if (flags != 0 || uargs != nullptr)
			return -EINVAL;
		return seccomp_set_mode_strict();
	case SECCOMP_SET_MODE_FILTER:
		return seccomp_set_mode_filter(flags, uargs);
	case SECCOMP_GET_ACTION_AVAIL:
		if (flags != 0)
			return -EINVAL;
		return seccomp_get_action_avail(uargs);
	case SECCOMP_GET_NOTIF_SIZES:
		if (flags != 0)
			return -EINVAL;
		return seccomp_get_notif_sizes(uargs);
	default:
		return -EINVAL;
	}
}

SYSCALL_DEFINE3(seccomp, unsigned int, op, unsigned int, flags, void __user *, uargs)
{
	return sys_seccomp(op, flags, uargs);
}

long prctl_get_seccomp(void)
{
	return current->seccomp.mode;
}

long prctl_set_seccomp(unsigned long seccomp_mode, void __user *filter)
{
	switch (seccomp_mode) {
	case SECCOMP_MODE_STRICT:
		return sys_seccomp(SECCOMP_SET_MODE_STRICT, 0, nullptr);
	case SECCOMP_MODE_FILTER:
		return sys_seccomp(SECCOMP_SET_MODE_FILTER, 0, filter);
	default:
		return -EINVAL;
	}
}

void copy_seccomp(struct task_struct *p)
{
	lockdep_assert_held(&current->sighand->siglock);
	p->seccomp = current->seccomp;
	if (p->seccomp.filter) {
		refcount_inc(&p->seccomp.filter->refs);
		refcount_inc(&p->seccomp.filter->users);
	}
	if (p->seccomp.mode != SECCOMP_MODE_DISABLED)
		set_tsk_thread_flag(p, TIF_SECCOMP);
}

void seccomp_filter_release(struct task_struct *tsk)
{
	struct seccomp_prog_link *orig = tsk->seccomp.filter;
	tsk->seccomp.filter = nullptr;
	__seccomp_filter_release(orig);
	__put_seccomp_filter(orig);
}
