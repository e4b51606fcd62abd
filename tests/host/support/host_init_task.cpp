/* Host layer: the boot task, its thread group and the initial UTS
 * namespace, which the image's start-up code (init/, not built on the
 * host) defines; scheduler tests make the task the idle task. */
#include <vemar/sched.h>
#include <vemar/cred.h>
#include <vemar/pid.h>
#include <vemar/signal_group.h>
#include <vemar/nsproxy.h>
#include <vemar/utsname.h>
#include <vemar/user_namespace.h>

namespace {
unsigned long host_init_stack[THREAD_SIZE / sizeof(unsigned long)];
} // namespace

struct task_struct init_task = {
	.thread_info = { .flags = 0, .preempt_count = INIT_PREEMPT_COUNT, .cpu = 0, .__pad = 0 },
	.stack_canary = 0,
	.stack = host_init_stack,
	.__state = 0,
	.pid = 0,
	.comm = "swapper",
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
};

struct signal_group init_signals = {
	.pids = { &init_struct_pid, &init_struct_pid, &init_struct_pid, &init_struct_pid },
};

struct uts_namespace init_uts_ns = {
	.name = { .sysname = "Vemar", .nodename = "(none)", .release = "host", .version = "host",
		  .machine = "aarch64", .domainname = "(none)" },
	.user_ns = &init_user_ns,
	.ucounts = nullptr,
	.ns = { .stashed = nullptr, .ops = &utsns_operations, .inum = PROC_UTS_INIT_INO, .count = REFCOUNT_INIT(2) },
};

extern "C" __attribute__((weak)) void set_task_stack_end_magic(struct task_struct *tsk)
{
	*end_of_stack(tsk) = STACK_END_MAGIC;
}
