/* The status files of a process directory: `stat` (one line of numbers in
 * a fixed order), `status` (labelled lines) and `statm` (memory figures in
 * pages), read by process-listing tools.  Each show routine gathers its
 * figures into a record and hands it to the renderer (pid_render.cpp). */
#include "internal.h"
#include <vemar/proc_pid_render.h>
#include <vemar/pid_namespace.h>
#include <vemar/sched.h>
#include <vemar/task.h>
#include <vemar/cred.h>
#include <vemar/seq_file.h>
#include <vemar/signal.h>
#include <vemar/signal_group.h>
#include <vemar/mm_space.h>
#include <vemar/mm_types.h>
#include <vemar/fs_struct.h>
#include <vemar/file.h>
#include <vemar/user_namespace.h>
#include <vemar/capability.h>
#include <vemar/cpumask.h>
#include <vemar/ptrace.h>
#include <vemar/process_calls.h>
#include <vemar/workqueue.h>
#include <vemar/resource.h>
#include <vemar/tty.h>


extern "C" int task_prio(const struct task_struct *p);
extern "C" unsigned long get_wchan(struct task_struct *p);

namespace {
const char *const task_state_array[] = {
	"R (running)", "S (sleeping)", "D (disk sleep)", "T (stopped)", "t (tracing stop)",
	"X (dead)",    "Z (zombie)",   "P (parked)",     "I (idle)",
};

unsigned task_state_index(struct task_struct *tsk)
{
	unsigned state = READ_ONCE(tsk->__state);
	unsigned tsk_state = (state | (unsigned)tsk->exit_state) & 0x7f;
	if (state == TASK_IDLE)
		return 8;
	if (state == TASK_RTLOCK_WAIT)
		return 2;
	return tsk_state ? (unsigned)(32 - __builtin_clz(tsk_state)) : 0;
}

const char *get_task_state(struct task_struct *tsk) { return task_state_array[task_state_index(tsk)]; }

/* The name shown: the command name, or a workqueue worker's description. */
void task_name(struct task_struct *p, char *buf, size_t size)
{
	if (p->flags & PF_WQ_WORKER) {
		wq_worker_comm(buf, size, p);
		return;
	}
	size_t n = size < sizeof(p->comm) ? size : sizeof(p->comm);
	memcpy(buf, p->comm, n);
	buf[n - 1] = 0;
}

pid_t parent_tgid(struct task_struct *task, struct pid_namespace *ns)
{
	rcu_read_lock();
	struct task_struct *parent = READ_ONCE(task->real_parent);
	pid_t ppid = (proc_task_alive(task) && parent) ? task_tgid_nr_ns(parent, ns) : 0;
	rcu_read_unlock();
	return ppid;
}

pid_t tracer_pid(struct task_struct *task, struct pid_namespace *ns)
{
	rcu_read_lock();
	pid_t tpid = 0;
	if (proc_task_alive(task) && task->ptrace) {
		struct task_struct *tracer = READ_ONCE(task->parent);
		if (tracer)
			tpid = task_pid_nr_ns(tracer, ns);
	}
	rcu_read_unlock();
	return tpid;
}

void collect_sigign_sigcatch(struct task_struct *p, u64 *ign, u64 *catch_)
{
	const struct sig_action *k = p->sighand->action;
	*ign = *catch_ = 0;
	for (int i = 1; i <= _NSIG; ++i, ++k) {
		if (k->handler == SIG_IGN_HANDLER)
			*ign |= 1ULL << (i - 1);
		else if (k->handler != SIG_DFL_HANDLER)
			*catch_ |= 1ULL << (i - 1);
	}
}

int encode_tty(dev_t dev)
{
	unsigned major = MAJOR(dev), minor = MINOR(dev);
	return (int)((minor & 0xff) | (major << 8) | ((minor & ~0xffU) << 12));
}

unsigned long counter(struct mm_struct *mm, int member)
{
	long v = atomic_long_read(&mm->rss_stat[member]);
	return v < 0 ? 0 : (unsigned long)v;
}

unsigned long text_pages(struct mm_struct *mm)
{
	return (PAGE_ALIGN(mm->end_code) - (mm->start_code & PAGE_MASK)) >> PAGE_SHIFT;
}

void do_task_stat(struct seq_file *m, struct pid_namespace *ns, struct pid *pid, struct task_struct *task,
		  bool whole)
{
	struct proc_stat_record r = {};
	char tcomm[64];
	unsigned long flags;
	bool permitted = ptrace_may_access(task, PTRACE_MODE_READ_FSCREDS | PTRACE_MODE_NOAUDIT);
	struct mm_struct *mm = get_task_mm(task);

	task_name(task, tcomm, sizeof(tcomm));
	r.comm = tcomm;
	r.state = get_task_state(task)[0];
	r.pid = pid_nr_ns(pid, ns);
	r.session = r.pgrp = r.tty_pgrp = -1;
	u64 cutime = 0, cstime = 0, cgtime = 0, utime, stime, gtime = 0;
	unsigned long cmin_flt = 0, cmaj_flt = 0, min_flt = 0, maj_flt = 0, rsslim = 0;
	u64 sigign = 0, sigcatch = 0;
	int num_threads = 0;

	if (__lock_task_sighand(task, &flags)) {
		struct signal_group *sig = task->signal;
		struct tty_struct *tty = (struct tty_struct *)sig->tty;
		if (tty) {
			struct pid *pgrp = tty_get_pgrp(tty);
			r.tty_pgrp = pid_nr_ns(pgrp, ns);
			put_pid(pgrp);
			r.tty_nr = encode_tty(tty_devnum(tty));
		}
		num_threads = sig->nr_threads;
		collect_sigign_sigcatch(task, &sigign, &sigcatch);
		cmin_flt = sig->cmin_flt;
		cmaj_flt = sig->cmaj_flt;
		cutime = sig->cutime;
		cstime = sig->cstime;
		cgtime = sig->cgtime;
		rsslim = (unsigned long)READ_ONCE(sig->rlim[RLIMIT_RSS].rlim_cur);
		if (whole) {
			struct task_struct *t;
			for_each_thread(task, t) {
				min_flt += t->min_flt;
				maj_flt += t->maj_flt;
				gtime += t->gtime;
			}
			min_flt += sig->min_flt;
			maj_flt += sig->maj_flt;
			gtime += sig->gtime;
		}
		r.session = task_session_nr_ns(task, ns);
		r.ppid = parent_tgid(task, ns);
		r.pgrp = task_pgrp_nr_ns(task, ns);
		unlock_task_sighand(task, &flags);
	}

	r.wchan = permitted && (!whole || num_threads < 2) && get_wchan(task) != 0;
	if (whole) {
		thread_group_cputime_adjusted(task, &utime, &stime);
	} else {
		task_cputime_adjusted(task, &utime, &stime);
		min_flt = task->min_flt;
		maj_flt = task->maj_flt;
		gtime = task->gtime;
	}
	r.flags = task->flags;
	r.min_flt = min_flt;
	r.cmin_flt = cmin_flt;
	r.maj_flt = maj_flt;
	r.cmaj_flt = cmaj_flt;
	r.utime = utime;
	r.stime = stime;
	r.cutime = cutime;
	r.cstime = cstime;
	r.priority = task_prio(task);
	r.nice = task->static_prio - 120;
	r.num_threads = num_threads;
	r.start_time = task->start_boottime;
	r.rsslim = rsslim;
	if (mm) {
		r.vsize = mm->total_vm << PAGE_SHIFT;
		r.rss = get_mm_rss(mm);
		if (permitted) {
			r.start_code = mm->start_code;
			r.end_code = mm->end_code;
			r.start_stack = mm->start_stack;
		} else {
			r.start_code = r.end_code = 1;
		}
	}
	r.pending = task->pending.signal;
	r.blocked = task->blocked;
	r.ignored = sigign;
	r.caught = sigcatch;
	r.exit_signal = task->exit_signal;
	r.cpu = (int)task_cpu(task);
	r.rt_priority = task->rt_priority;
	r.policy = task->policy;
	r.gtime = gtime;
	r.cgtime = cgtime;
	if (mm && permitted) {
		r.has_layout = true;
		r.start_data = mm->start_data;
		r.end_data = mm->end_data;
		r.start_brk = mm->start_brk;
		r.arg_start = mm->arg_start;
		r.arg_end = mm->arg_end;
		r.env_start = mm->env_start;
		r.env_end = mm->env_end;
	}
	r.permitted = permitted;
	r.exit_code = task->exit_code;
	proc_stat_render(m, &r);
	if (mm)
		mmput(mm);
}

void task_mem_gather(struct mm_struct *mm, struct proc_task_mem_record *r)
{
	r->anon = counter(mm, MM_ANONPAGES);
	r->file = counter(mm, MM_FILEPAGES);
	r->shmem = counter(mm, MM_SHMEMPAGES);
	r->hiwater_rss = mm->hiwater_rss;
	r->peak_vm = mm->hiwater_vm;
	r->total_vm = mm->total_vm;
	r->locked_vm = mm->locked_vm;
	r->pinned_vm = (unsigned long)atomic64_read(&mm->pinned_vm);
	r->data_vm = mm->data_vm;
	r->stack_vm = mm->stack_vm;
	unsigned long text = text_pages(mm);
	if (text > mm->exec_vm)
		text = mm->exec_vm;
	r->text = text;
	r->lib = mm->exec_vm - text;
	long ptb = atomic_long_read(&mm->pgtables_bytes);
	r->page_tables = ptb < 0 ? 0 : (unsigned long)ptb;
	r->swap = counter(mm, MM_SWAPENTS);
}

u64 cap_bits(kernel_cap_t cap) { return cap.val; }
} // namespace

void proc_task_name(struct seq_file *m, struct task_struct *p, bool escape)
{
	char tcomm[64];
	task_name(p, tcomm, sizeof(tcomm));
	if (!escape) {
		seq_printf(m, "%.64s", tcomm);
		return;
	}
	for (const char *c = tcomm; *c; c++) {
		if (*c == '\n')
			seq_puts(m, "\\n");
		else if (*c == '\\')
			seq_puts(m, "\\\\");
		else
			seq_putc(m, *c);
	}
}

int proc_tgid_stat(struct seq_file *m, struct pid_namespace *ns, struct pid *pid, struct task_struct *task)
{
	do_task_stat(m, ns, pid, task, true);
	return 0;
}

int proc_tid_stat(struct seq_file *m, struct pid_namespace *ns, struct pid *pid, struct task_struct *task)
{
	do_task_stat(m, ns, pid, task, false);
	return 0;
}

unsigned long task_statm(struct mm_struct *mm, unsigned long *shared, unsigned long *text, unsigned long *data,
			 unsigned long *resident)
{
	*shared = counter(mm, MM_FILEPAGES) + counter(mm, MM_SHMEMPAGES);
	*text = text_pages(mm);
	*data = mm->data_vm + mm->stack_vm;
	*resident = *shared + counter(mm, MM_ANONPAGES);
	return mm->total_vm;
}

int proc_pid_statm(struct seq_file *m, struct pid_namespace *, struct pid *, struct task_struct *task)
{
	struct proc_statm_record r = {};
	struct mm_struct *mm = get_task_mm(task);
	if (mm) {
		r.has_mm = true;
		r.size = task_statm(mm, &r.shared, &r.text, &r.data, &r.resident);
		mmput(mm);
	}
	proc_statm_render(m, &r);
	return 0;
}

int proc_pid_status(struct seq_file *m, struct pid_namespace *ns, struct pid *pid, struct task_struct *task)
{
	struct user_namespace *user_ns = m->file ? m->file->f_cred->user_ns : current_user_ns();
	struct proc_status_record r = {};
	char tcomm[64];
	unsigned long flags;

	task_name(task, tcomm, sizeof(tcomm));
	r.name = tcomm;
	r.state = get_task_state(task);
	r.tgid = task_tgid_nr_ns(task, ns);
	r.pid = pid_nr_ns(pid, ns);
	r.ppid = parent_tgid(task, ns);
	r.tracer_pid = tracer_pid(task, ns);

	const struct cred *cred = get_task_cred(task);
	r.uid[0] = from_kuid_munged(user_ns, cred->uid);
	r.uid[1] = from_kuid_munged(user_ns, cred->euid);
	r.uid[2] = from_kuid_munged(user_ns, cred->suid);
	r.uid[3] = from_kuid_munged(user_ns, cred->fsuid);
	r.gid[0] = from_kgid_munged(user_ns, cred->gid);
	r.gid[1] = from_kgid_munged(user_ns, cred->egid);
	r.gid[2] = from_kgid_munged(user_ns, cred->sgid);
	r.gid[3] = from_kgid_munged(user_ns, cred->fsgid);
	if (cred->group_info) {
		r.ngroups = cred->group_info->ngroups;
		for (int g = 0; g < r.ngroups && g < PROC_STATUS_MAX_GROUPS; g++)
			r.groups[g] = from_kgid_munged(user_ns, cred->group_info->gid[g]);
	}
	r.cap_inheritable = cap_bits(cred->cap_inheritable);
	r.cap_permitted = cap_bits(cred->cap_permitted);
	r.cap_effective = cap_bits(cred->cap_effective);
	r.cap_bset = cap_bits(cred->cap_bset);
	r.cap_ambient = cap_bits(cred->cap_ambient);

	task_lock(task);
	if (task->fs) {
		r.has_umask = true;
		r.umask = (unsigned)task->fs->umask;
	}
	if (task->files)
		r.fd_size = READ_ONCE(task->files->fdt)->max_fds;
	task_unlock(task);

	struct pid_namespace *pns = ns_of_pid(pid);
	int level = 0;
	for (unsigned g = ns->level; g <= pns->level && level < PROC_STATUS_MAX_LEVELS; g++, level++) {
		struct pid_namespace *lns = pid->numbers[g].ns;
		r.ns_tgid[level] = task_tgid_nr_ns(task, lns);
		r.ns_pid[level] = task_pid_nr_ns(task, lns);
		r.ns_pgid[level] = task_pgrp_nr_ns(task, lns);
		r.ns_sid[level] = task_session_nr_ns(task, lns);
	}
	r.nlevels = level;

	struct mm_struct *mm = get_task_mm(task);
	if (mm) {
		r.has_mm = true;
		task_mem_gather(mm, &r.mem);
		r.core_dumping = mm->core_state != nullptr;
		r.thp_enabled = !(mm->flags & (1UL << MMF_DISABLE_THP));
		mmput(mm);
	}

	if (__lock_task_sighand(task, &flags)) {
		r.threads = task->signal->nr_threads;
		r.sig_pending = task->pending.signal;
		r.shd_pending = task->signal->shared_pending.signal;
		r.sig_blocked = task->blocked;
		collect_sigign_sigcatch(task, &r.sig_ignored, &r.sig_caught);
		if (cred->ucounts) {
			long q = atomic_long_read(&cred->ucounts->ucount[UCOUNT_RLIMIT_SIGPENDING]);
			r.sigq_queued = q < 0 ? 0 : (unsigned long)q;
		}
		r.sigq_limit = (unsigned long)READ_ONCE(task->signal->rlim[RLIMIT_SIGPENDING].rlim_cur);
		unlock_task_sighand(task, &flags);
	}
	put_cred(cred);

	/* Neither the speculation controls nor seccomp are built: the
	 * speculation queries answer "invalid argument". */
	r.store_bypass = "unknown";
	r.indirect_branch = "unsupported";
	r.cpus_allowed = cpumask_bits(task->cpus_ptr);
	r.nr_cpu_ids = nr_cpu_ids;
	r.voluntary_switches = task->nr_voluntary_switches;
	r.involuntary_switches = task->nr_involuntary_switches;
	proc_status_render(m, &r);
	return 0;
}
