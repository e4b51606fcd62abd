/* The boot CPU's first task, whose stack is the image's init_thread_union. */
#include <vemar/sched.h>
#include <vemar/percpu.h>
#include <vemar/cred.h>
#include <vemar/pid.h>
#include <vemar/signal_group.h>
#include <vemar/signal.h>
#include <vemar/nsproxy.h>
#include <vemar/fs_struct.h>
#include <vemar/file.h>
#include <vemar/mm_space.h>

/* In initialised data: the boot code reads them before BSS is cleared. */
unsigned long __per_cpu_offset[NR_CPUS] __section(".data") = {};

struct task_struct init_task __section(".data") __aligned(64) = {
	.thread_info = { .flags = 0, .preempt_count = INIT_PREEMPT_COUNT, .cpu = 0, .__pad = 0 },
	.stack_canary = 0,
	.stack = init_stack,
	.__state = 0,
	.pid = 0,
	.comm = "swapper",
	.active_mm = &init_mm,
	.tgid = 0,
	.thread_pid = &init_struct_pid,
	.pid_links = { { nullptr, &init_struct_pid.tasks[PIDTYPE_PID].first },
		       { nullptr, &init_struct_pid.tasks[PIDTYPE_TGID].first },
		       { nullptr, &init_struct_pid.tasks[PIDTYPE_PGID].first },
		       { nullptr, &init_struct_pid.tasks[PIDTYPE_SID].first } },
	.signal = &init_signals,
	.ptracer_cred = nullptr,
	.real_cred = &init_cred,
	.cred = &init_cred,
	.cached_requested_key = nullptr,
	.nsproxy = &init_nsproxy,
	.alloc_lock = __SPIN_LOCK_UNLOCKED(init_task.alloc_lock),
	.pdeath_signal = 0,
	.files = &init_files,
	.fs = &init_fs,
	.posix_cputimers = INIT_CPU_TIMERS,
	.pending = { LIST_HEAD_INIT(init_task.pending.list), 0 },
	.sas_ss_flags = SS_DISABLE,
	.restart_block = { .arch_data = 0, .fn = do_no_restart_syscall, .futex = {} },
};

/* The boot task's thread group, process group and session are its own. */
struct signal_group init_signals = {
	.shared_pending = { LIST_HEAD_INIT(init_signals.shared_pending.list), 0 },
	.pids = { &init_struct_pid, &init_struct_pid, &init_struct_pid, &init_struct_pid },
	.posix_cputimers = INIT_CPU_TIMERS,
};

void set_task_stack_end_magic(struct task_struct *tsk)
{
	*end_of_stack(tsk) = STACK_END_MAGIC;
}
