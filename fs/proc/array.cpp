/* The status files of a process directory: `stat` (one line of numbers in
 * a fixed order), `status` (labelled lines) and `statm` (memory figures in
 * pages), read by process-listing tools. */
#include "internal.h"
#include <vemar/pid_namespace.h>
#include <vemar/sched.h>
#include <vemar/cred.h>
#include <vemar/seq_file.h>
#include <vemar/signal_group.h>
#include <vemar/mm_space.h>
#include <vemar/fs_struct.h>
#include <vemar/user_namespace.h>
#include <vemar/capability.h>
#include <vemar/cpumask.h>

extern "C" int task_prio(const struct task_struct *p);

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

/* Interim trace check: the administrator's capability, or the reader's
 * own thread group. */
bool may_trace(struct task_struct *task)
{
	return task->group_leader == current->group_leader || capable(CAP_SYS_PTRACE);
}

void proc_task_name(struct seq_file *m, struct task_struct *p, bool escape)
{
	char tcomm[16];
	memcpy(tcomm, p->comm, sizeof(tcomm));
	tcomm[15] = 0;
	if (escape) {
		for (const char *c = tcomm; *c; c++) {
			if (*c == '\n')
				seq_puts(m, "\\n");
			else if (*c == '\\')
				seq_puts(m, "\\\\");
			else
				seq_putc(m, *c);
		}
	} else {
		seq_printf(m, "%.64s", tcomm);
	}
}

u64 ns_to_ticks(u64 ns) { return ns / 10000000ULL; }

pid_t parent_tgid(struct task_struct *task, struct pid_namespace *ns)
{
	rcu_read_lock();
	struct task_struct *parent = READ_ONCE(task->real_parent);
	pid_t ppid = (task->__state != TASK_DEAD && parent) ? task_tgid_nr_ns(parent, ns) : 0;
	rcu_read_unlock();
	return ppid;
}

void render_cap(struct seq_file *m, const char *header, kernel_cap_t cap)
{
	seq_printf(m, "%s%08x%08x\n", header, (unsigned)(cap.val >> 32), (unsigned)cap.val);
}
} // namespace

int proc_tgid_stat(struct seq_file *m, struct pid_namespace *ns, struct pid *pid, struct task_struct *task)
{
	bool permitted = may_trace(task);
	struct mm_struct *mm = get_task_mm(task);
	unsigned long vsize = 0, rss = 0, start_code = 0, end_code = 0, start_stack = 0;
	int num_threads = task->signal ? task->signal->nr_threads : 1;
	pid_t ppid = parent_tgid(task, ns);
	pid_t pgid = task_pgrp_nr_ns(task, ns);
	pid_t sid = task_session_nr_ns(task, ns);

	if (mm) {
		vsize = mm->total_vm << 12;
		rss = get_mm_rss(mm);
		if (permitted) {
			start_code = mm->start_code;
			end_code = mm->end_code;
			start_stack = mm->start_stack;
		} else {
			start_code = end_code = 1;
		}
	}

	seq_put_decimal_ull(m, "", (unsigned long long)pid_nr_ns(pid, ns));
	seq_puts(m, " (");
	proc_task_name(m, task, false);
	seq_puts(m, ") ");
	seq_putc(m, get_task_state(task)[0]);
	seq_put_decimal_ll(m, " ", ppid);
	seq_put_decimal_ll(m, " ", pgid);
	seq_put_decimal_ll(m, " ", sid);
	seq_put_decimal_ll(m, " ", 0);	/* no controlling terminal */
	seq_put_decimal_ll(m, " ", -1);
	seq_put_decimal_ull(m, " ", task->flags);
	seq_put_decimal_ull(m, " ", task->min_flt);
	seq_put_decimal_ull(m, " ", 0);
	seq_put_decimal_ull(m, " ", task->maj_flt);
	seq_put_decimal_ull(m, " ", 0);
	seq_put_decimal_ull(m, " ", 0); /* user time: not accounted yet */
	seq_put_decimal_ull(m, " ", 0); /* system time */
	seq_put_decimal_ll(m, " ", 0);
	seq_put_decimal_ll(m, " ", 0);
	seq_put_decimal_ll(m, " ", task_prio(task));
	seq_put_decimal_ll(m, " ", task->static_prio - 120);
	seq_put_decimal_ll(m, " ", num_threads);
	seq_put_decimal_ull(m, " ", 0);
	seq_put_decimal_ull(m, " ", ns_to_ticks(task->start_boottime));
	seq_put_decimal_ull(m, " ", vsize);
	seq_put_decimal_ull(m, " ", mm ? rss : 0);
	seq_put_decimal_ull(m, " ", ~0UL); /* no resource limits yet: unlimited */
	seq_put_decimal_ull(m, " ", start_code);
	seq_put_decimal_ull(m, " ", end_code);
	seq_put_decimal_ull(m, " ", start_stack);
	seq_put_decimal_ull(m, " ", 0);
	seq_put_decimal_ull(m, " ", 0);
	/* No signal state yet: pending, blocked, ignored, caught are empty. */
	seq_put_decimal_ull(m, " ", 0);
	seq_put_decimal_ull(m, " ", 0);
	seq_put_decimal_ull(m, " ", 0);
	seq_put_decimal_ull(m, " ", 0);
	seq_put_decimal_ull(m, " ", 0); /* wchan */
	seq_put_decimal_ull(m, " ", 0);
	seq_put_decimal_ull(m, " ", 0);
	seq_put_decimal_ll(m, " ", task->exit_signal);
	seq_put_decimal_ll(m, " ", (long long)task_cpu(task));
	seq_put_decimal_ull(m, " ", task->rt_priority);
	seq_put_decimal_ull(m, " ", task->policy);
	seq_put_decimal_ull(m, " ", 0);
	seq_put_decimal_ull(m, " ", 0);
	seq_put_decimal_ll(m, " ", 0);
	if (mm && permitted) {
		seq_put_decimal_ull(m, " ", mm->start_data);
		seq_put_decimal_ull(m, " ", mm->end_data);
		seq_put_decimal_ull(m, " ", mm->start_brk);
		seq_put_decimal_ull(m, " ", mm->arg_start);
		seq_put_decimal_ull(m, " ", mm->arg_end);
		seq_put_decimal_ull(m, " ", mm->env_start);
		seq_put_decimal_ull(m, " ", mm->env_end);
	} else {
		seq_puts(m, " 0 0 0 0 0 0 0");
	}
	if (permitted)
		seq_put_decimal_ll(m, " ", task->exit_code);
	else
		seq_puts(m, " 0");
	seq_putc(m, '\n');
	if (mm)
		mmput(mm);
	return 0;
}

int proc_pid_statm(struct seq_file *m, struct pid_namespace *, struct pid *, struct task_struct *task)
{
	struct mm_struct *mm = get_task_mm(task);
	if (mm) {
		unsigned long shared = get_mm_counter(mm, MM_FILEPAGES) + get_mm_counter(mm, MM_SHMEMPAGES);
		unsigned long text = (((mm->end_code + 4095) & ~4095UL) - (mm->start_code & ~4095UL)) >> 12;
		unsigned long resident = shared + get_mm_counter(mm, MM_ANONPAGES);
		unsigned long data = mm->data_vm + mm->stack_vm;
		seq_put_decimal_ull(m, "", mm->total_vm);
		seq_put_decimal_ull(m, " ", resident);
		seq_put_decimal_ull(m, " ", shared);
		seq_put_decimal_ull(m, " ", text);
		seq_put_decimal_ull(m, " ", 0);
		seq_put_decimal_ull(m, " ", data);
		seq_put_decimal_ull(m, " ", 0);
		seq_putc(m, '\n');
		mmput(mm);
	} else {
		seq_write(m, "0 0 0 0 0 0 0\n", 14);
	}
	return 0;
}

int proc_pid_status(struct seq_file *m, struct pid_namespace *ns, struct pid *pid, struct task_struct *task)
{
	struct user_namespace *user_ns = current_user_ns();
	const struct cred *cred = get_task_cred(task);

	seq_puts(m, "Name:\t");
	proc_task_name(m, task, true);
	seq_putc(m, '\n');
	if (task->fs)
		seq_printf(m, "Umask:\t%#04o\n", task->fs->umask);
	seq_puts(m, "State:\t");
	seq_puts(m, get_task_state(task));
	seq_put_decimal_ull(m, "\nTgid:\t", (unsigned long long)task_tgid_nr_ns(task, ns));
	seq_put_decimal_ull(m, "\nNgid:\t", 0);
	seq_put_decimal_ull(m, "\nPid:\t", (unsigned long long)pid_nr_ns(pid, ns));
	seq_put_decimal_ull(m, "\nPPid:\t", (unsigned long long)parent_tgid(task, ns));
	seq_put_decimal_ull(m, "\nTracerPid:\t", 0);
	seq_put_decimal_ull(m, "\nUid:\t", from_kuid_munged(user_ns, cred->uid));
	seq_put_decimal_ull(m, "\t", from_kuid_munged(user_ns, cred->euid));
	seq_put_decimal_ull(m, "\t", from_kuid_munged(user_ns, cred->suid));
	seq_put_decimal_ull(m, "\t", from_kuid_munged(user_ns, cred->fsuid));
	seq_put_decimal_ull(m, "\nGid:\t", from_kgid_munged(user_ns, cred->gid));
	seq_put_decimal_ull(m, "\t", from_kgid_munged(user_ns, cred->egid));
	seq_put_decimal_ull(m, "\t", from_kgid_munged(user_ns, cred->sgid));
	seq_put_decimal_ull(m, "\t", from_kgid_munged(user_ns, cred->fsgid));
	seq_put_decimal_ull(m, "\nFDSize:\t", 0);
	seq_puts(m, "\nGroups:\t");
	if (cred->group_info)
		for (int g = 0; g < cred->group_info->ngroups; g++)
			seq_put_decimal_ull(m, g ? " " : "", from_kgid_munged(user_ns, cred->group_info->gid[g]));
	seq_putc(m, ' ');

	struct pid_namespace *pns = ns_of_pid(pid);
	seq_puts(m, "\nNStgid:");
	for (unsigned g = ns->level; g <= pns->level; g++)
		seq_put_decimal_ull(m, "\t", (unsigned long long)task_tgid_nr_ns(task, pid->numbers[g].ns));
	seq_puts(m, "\nNSpid:");
	for (unsigned g = ns->level; g <= pns->level; g++)
		seq_put_decimal_ull(m, "\t", (unsigned long long)task_pid_nr_ns(task, pid->numbers[g].ns));
	seq_puts(m, "\nNSpgid:");
	for (unsigned g = ns->level; g <= pns->level; g++)
		seq_put_decimal_ull(m, "\t", (unsigned long long)task_pgrp_nr_ns(task, pid->numbers[g].ns));
	seq_puts(m, "\nNSsid:");
	for (unsigned g = ns->level; g <= pns->level; g++)
		seq_put_decimal_ull(m, "\t", (unsigned long long)task_session_nr_ns(task, pid->numbers[g].ns));
	seq_putc(m, '\n');

	struct mm_struct *mm = get_task_mm(task);
	if (mm) {
		seq_printf(m, "VmSize:\t%8lu kB\n", mm->total_vm << 2);
		seq_printf(m, "VmRSS:\t%8lu kB\n", get_mm_rss(mm) << 2);
		seq_puts(m, "CoreDumping:\t0\n");
		seq_puts(m, "THP_enabled:\t1\n");
		mmput(mm);
	}
	seq_put_decimal_ull(m, "Threads:\t", task->signal ? (unsigned long long)task->signal->nr_threads : 1);
	seq_puts(m, "\nSigQ:\t0/0\n");
	seq_puts(m, "SigPnd:\t0000000000000000\n");
	seq_puts(m, "ShdPnd:\t0000000000000000\n");
	seq_puts(m, "SigBlk:\t0000000000000000\n");
	seq_puts(m, "SigIgn:\t0000000000000000\n");
	seq_puts(m, "SigCgt:\t0000000000000000\n");
	render_cap(m, "CapInh:\t", cred->cap_inheritable);
	render_cap(m, "CapPrm:\t", cred->cap_permitted);
	render_cap(m, "CapEff:\t", cred->cap_effective);
	render_cap(m, "CapBnd:\t", cred->cap_bset);
	render_cap(m, "CapAmb:\t", cred->cap_ambient);
	seq_puts(m, "NoNewPrivs:\t0");
	seq_puts(m, "\nSeccomp:\t0");
	seq_puts(m, "\nSeccomp_filters:\t0");
	seq_puts(m, "\nSpeculation_Store_Bypass:\tunknown");
	seq_puts(m, "\nSpeculationIndirectBranch:\tunknown\n");
	seq_printf(m, "Cpus_allowed:\t%*pb\n", (int)nr_cpu_ids, cpumask_bits(task->cpus_ptr));
	seq_printf(m, "Cpus_allowed_list:\t%*pbl\n", (int)nr_cpu_ids, cpumask_bits(task->cpus_ptr));
	seq_puts(m, "voluntary_ctxt_switches:\t0\nnonvoluntary_ctxt_switches:\t0\n");
	put_cred(cred);
	return 0;
}
