/* The per-CPU stoppers and the services on top of them.  Each stopper's
 * lock protects its list and enabled flag (two are always taken in CPU
 * order); stop_cpus_mutex serialises whole-machine stops, and
 * stop_cpus_in_progress keeps two-CPU stops from queueing while one is
 * being queued, so the two kinds cannot interleave their works in
 * opposite orders. */
#include <vemar/stop_machine.h>
#include <vemar/smpboot.h>
#include <vemar/smp.h>
#include <vemar/cpu.h>
#include <vemar/cpumask.h>
#include <vemar/percpu.h>
#include <vemar/sched.h>
#include <vemar/kthread.h>
#include <vemar/mutex.h>
#include <vemar/spinlock.h>
#include <vemar/wait.h>
#include <vemar/atomic.h>
#include <vemar/rcupdate.h>
#include <vemar/printk.h>
#include <vemar/bug.h>
#include <vemar/errno.h>
#include <vemar/init.h>
#include <asm/irqflags.h>
#include <asm/processor.h>

__BEGIN_DECLS
void sched_set_stop_task(int cpu, struct task_struct *stop);
__END_DECLS

struct cpu_stop_done {
	atomic_t nr_todo;
	int ret;
	struct completion completion;
};

namespace {

struct cpu_stopper {
	struct task_struct *thread;
	raw_spinlock_t lock;
	bool enabled;
	struct list_head works;
	struct cpu_stop_work stop_work;
	unsigned long caller;
	cpu_stop_fn_t fn;
};

DEFINE_PER_CPU(struct cpu_stopper, cpu_stopper);
bool stop_machine_initialized;
DEFINE_MUTEX(stop_cpus_mutex);
bool stop_cpus_in_progress;

enum multi_stop_state {
	MULTI_STOP_NONE,
	MULTI_STOP_PREPARE,
	MULTI_STOP_DISABLE_IRQ,
	MULTI_STOP_RUN,
	MULTI_STOP_EXIT,
};

struct multi_stop_data {
	cpu_stop_fn_t fn;
	void *data;
	unsigned int num_threads;
	const struct cpumask *active_cpus;
	enum multi_stop_state state;
	atomic_t thread_ack;
};

void cpu_stop_init_done(struct cpu_stop_done *done, unsigned int nr_todo)
{
	atomic_set(&done->nr_todo, (int)nr_todo);
	done->ret = 0;
	init_completion(&done->completion);
}

void cpu_stop_signal_done(struct cpu_stop_done *done)
{
	if (atomic_dec_and_test(&done->nr_todo))
		complete(&done->completion);
}

void __cpu_stop_queue_work(struct cpu_stopper *stopper, struct cpu_stop_work *work, struct task_struct **wake)
{
	list_add_tail(&work->list, &stopper->works);
	*wake = stopper->thread;
}

bool cpu_stop_queue_work(unsigned int cpu, struct cpu_stop_work *work)
{
	struct cpu_stopper *stopper = &per_cpu(cpu_stopper, cpu);
	struct task_struct *wake = nullptr;
	bool enabled;
	preempt_disable();
	unsigned long flags;
	raw_spin_lock_irqsave(&stopper->lock, flags);
	enabled = stopper->enabled;
	if (enabled)
		__cpu_stop_queue_work(stopper, work, &wake);
	else if (work->done)
		cpu_stop_signal_done(work->done);
	raw_spin_unlock_irqrestore(&stopper->lock, flags);
	if (wake)
		wake_up_process(wake);
	preempt_enable();
	return enabled;
}

void set_state(struct multi_stop_data *msdata, enum multi_stop_state newstate)
{
	atomic_set(&msdata->thread_ack, (int)msdata->num_threads);
	smp_wmb();
	WRITE_ONCE(msdata->state, newstate);
}

void ack_state(struct multi_stop_data *msdata)
{
	if (atomic_dec_and_test(&msdata->thread_ack))
		set_state(msdata, (enum multi_stop_state)(msdata->state + 1));
}

int multi_cpu_stop(void *data)
{
	struct multi_stop_data *msdata = (struct multi_stop_data *)data;
	enum multi_stop_state newstate, curstate = MULTI_STOP_NONE;
	int cpu = (int)smp_processor_id(), err = 0;
	bool is_active;

	unsigned long flags = local_save_flags();
	if (!msdata->active_cpus)
		is_active = cpu == (int)cpumask_first(cpu_online_mask);
	else
		is_active = cpumask_test_cpu((unsigned)cpu, msdata->active_cpus);

	do {
		cpu_relax();
		newstate = READ_ONCE(msdata->state);
		if (newstate != curstate) {
			curstate = newstate;
			switch (curstate) {
			case MULTI_STOP_DISABLE_IRQ:
				local_irq_disable();
				break;
			case MULTI_STOP_RUN:
				if (is_active)
					err = msdata->fn(msdata->data);
				break;
			default:
				break;
			}
			ack_state(msdata);
		} else if (curstate > MULTI_STOP_PREPARE) {
			/* The long spin must not hold up grace periods. */
			rcu_momentary_dyntick_idle();
		}
	} while (curstate != MULTI_STOP_EXIT);

	local_irq_restore(flags);
	return err;
}

int cpu_stop_should_run(unsigned int cpu)
{
	struct cpu_stopper *stopper = &per_cpu(cpu_stopper, cpu);
	unsigned long flags;
	raw_spin_lock_irqsave(&stopper->lock, flags);
	int run = !list_empty(&stopper->works);
	raw_spin_unlock_irqrestore(&stopper->lock, flags);
	return run;
}

void cpu_stopper_thread(unsigned int cpu)
{
	struct cpu_stopper *stopper = &per_cpu(cpu_stopper, cpu);
	struct cpu_stop_work *work;

repeat:
	work = nullptr;
	raw_spin_lock_irq(&stopper->lock);
	if (!list_empty(&stopper->works)) {
		work = list_first_entry(&stopper->works, struct cpu_stop_work, list);
		list_del_init(&work->list);
	}
	raw_spin_unlock_irq(&stopper->lock);

	if (work) {
		cpu_stop_fn_t fn = work->fn;
		void *arg = work->arg;
		struct cpu_stop_done *done = work->done;
		stopper->caller = work->caller;
		stopper->fn = fn;
		preempt_count_add(1);
		unsigned long before = preempt_count();
		int ret = fn(arg);
		if (done) {
			if (ret)
				done->ret = ret;
			cpu_stop_signal_done(done);
		}
		if (preempt_count() != before) {
			static bool warned;
			if (!warned) {
				warned = true;
				WARN(1, "cpu_stop: %ps(%p) leaked preempt count\n", (void *)fn, arg);
			}
			preempt_count_set(before);
		}
		preempt_count_sub(1);
		stopper->fn = nullptr;
		stopper->caller = 0;
		goto repeat;
	}
}

void cpu_stop_create(unsigned int cpu)
{
	sched_set_stop_task((int)cpu, per_cpu(cpu_stopper, cpu).thread);
}

void cpu_stop_park(unsigned int cpu)
{
	struct cpu_stopper *stopper = &per_cpu(cpu_stopper, cpu);
	WARN_ON(!list_empty(&stopper->works));
}

struct smpboot_thread_spec cpu_stop_threads = {
	.store = &cpu_stopper.thread,
	.list = {},
	.thread_should_run = cpu_stop_should_run,
	.thread_fn = cpu_stopper_thread,
	.create = cpu_stop_create,
	.setup = nullptr,
	.cleanup = nullptr,
	.park = cpu_stop_park,
	.unpark = nullptr,
	.selfparking = true,
	.thread_comm = "migration/%u",
};

bool queue_stop_cpus_work(const struct cpumask *cpumask, cpu_stop_fn_t fn, void *arg, struct cpu_stop_done *done)
{
	bool queued = false;
	unsigned int cpu;
	/* Two-CPU stops wait while these works are being queued. */
	preempt_disable();
	stop_cpus_in_progress = true;
	barrier();
	for_each_cpu(cpu, cpumask) {
		struct cpu_stop_work *work = &per_cpu(cpu_stopper, cpu).stop_work;
		work->fn = fn;
		work->arg = arg;
		work->done = done;
		work->caller = (unsigned long)__builtin_return_address(0);
		if (cpu_stop_queue_work(cpu, work))
			queued = true;
	}
	barrier();
	stop_cpus_in_progress = false;
	preempt_enable();
	return queued;
}

int cpu_stop_queue_two_works(int cpu1, struct cpu_stop_work *work1, int cpu2, struct cpu_stop_work *work2)
{
	struct cpu_stopper *stopper1 = &per_cpu(cpu_stopper, cpu1);
	struct cpu_stopper *stopper2 = &per_cpu(cpu_stopper, cpu2);
	struct task_struct *wake1 = nullptr, *wake2 = nullptr;
	int err;
retry:
	preempt_disable();
	raw_spin_lock_irq(&stopper1->lock);
	raw_spin_lock(&stopper2->lock);
	err = -ENOENT;
	if (!stopper1->enabled || !stopper2->enabled)
		goto unlock;
	if (unlikely(stop_cpus_in_progress)) {
		err = -EDEADLK;
		goto unlock;
	}
	err = 0;
	__cpu_stop_queue_work(stopper1, work1, &wake1);
	__cpu_stop_queue_work(stopper2, work2, &wake2);
unlock:
	raw_spin_unlock(&stopper2->lock);
	raw_spin_unlock_irq(&stopper1->lock);
	if (unlikely(err == -EDEADLK)) {
		preempt_enable();
		while (READ_ONCE(stop_cpus_in_progress))
			cpu_relax();
		goto retry;
	}
	if (wake1)
		wake_up_process(wake1);
	if (wake2)
		wake_up_process(wake2);
	preempt_enable();
	return err;
}

} // namespace

int stop_one_cpu(unsigned int cpu, cpu_stop_fn_t fn, void *arg)
{
	struct cpu_stop_done done;
	struct cpu_stop_work work = {};
	work.fn = fn;
	work.arg = arg;
	work.done = &done;
	work.caller = (unsigned long)__builtin_return_address(0);
	cpu_stop_init_done(&done, 1);
	if (!cpu_stop_queue_work(cpu, &work))
		return -ENOENT;
	/* A work for this CPU runs at this reschedule point. */
	cond_resched();
	wait_for_completion(&done.completion);
	return done.ret;
}

bool stop_one_cpu_nowait(unsigned int cpu, cpu_stop_fn_t fn, void *arg, struct cpu_stop_work *work_buf)
{
	work_buf->fn = fn;
	work_buf->arg = arg;
	work_buf->done = nullptr;
	work_buf->caller = (unsigned long)__builtin_return_address(0);
	INIT_LIST_HEAD(&work_buf->list);
	return cpu_stop_queue_work(cpu, work_buf);
}

int stop_two_cpus(unsigned int cpu1, unsigned int cpu2, cpu_stop_fn_t fn, void *arg)
{
	struct cpu_stop_done done;
	struct cpu_stop_work work1 = {}, work2 = {};
	struct multi_stop_data msdata = {};
	msdata.fn = fn;
	msdata.data = arg;
	msdata.num_threads = 2;
	msdata.active_cpus = cpumask_of(cpu1);
	msdata.state = MULTI_STOP_PREPARE;
	atomic_set(&msdata.thread_ack, 2);

	work1.fn = work2.fn = multi_cpu_stop;
	work1.arg = work2.arg = &msdata;
	work1.done = work2.done = &done;
	work1.caller = work2.caller = (unsigned long)__builtin_return_address(0);
	cpu_stop_init_done(&done, 2);
	if (cpu1 > cpu2) {
		unsigned int t = cpu1;
		cpu1 = cpu2;
		cpu2 = t;
	}
	if (cpu_stop_queue_two_works((int)cpu1, &work1, (int)cpu2, &work2))
		return -ENOENT;
	wait_for_completion(&done.completion);
	return done.ret;
}

int stop_machine_cpuslocked(cpu_stop_fn_t fn, void *data, const struct cpumask *cpus)
{
	struct multi_stop_data msdata = {};
	msdata.fn = fn;
	msdata.data = data;
	msdata.num_threads = num_online_cpus();
	msdata.active_cpus = cpus;

	if (!stop_machine_initialized) {
		/* Early boot: one CPU, and nothing else to hold. */
		WARN_ON_ONCE(msdata.num_threads != 1);
		unsigned long flags = local_irq_save();
		int ret = fn(data);
		local_irq_restore(flags);
		return ret;
	}

	set_state(&msdata, MULTI_STOP_PREPARE);
	mutex_lock(&stop_cpus_mutex);
	struct cpu_stop_done done;
	cpu_stop_init_done(&done, num_online_cpus());
	int ret;
	if (!queue_stop_cpus_work(cpu_online_mask, multi_cpu_stop, &msdata, &done)) {
		ret = -ENOENT;
	} else {
		wait_for_completion(&done.completion);
		ret = done.ret;
	}
	mutex_unlock(&stop_cpus_mutex);
	return ret;
}

int stop_machine(cpu_stop_fn_t fn, void *data, const struct cpumask *cpus)
{
	cpus_read_lock();
	int ret = stop_machine_cpuslocked(fn, data, cpus);
	cpus_read_unlock();
	return ret;
}

int stop_machine_from_inactive_cpu(cpu_stop_fn_t fn, void *data, const struct cpumask *cpus)
{
	struct multi_stop_data msdata = {};
	msdata.fn = fn;
	msdata.data = data;
	msdata.active_cpus = cpus;
	BUG_ON(cpu_active(raw_smp_processor_id()));
	msdata.num_threads = cpumask_weight(cpu_active_mask) + 1;

	while (!mutex_trylock(&stop_cpus_mutex))
		cpu_relax();
	set_state(&msdata, MULTI_STOP_PREPARE);
	struct cpu_stop_done done;
	cpu_stop_init_done(&done, cpumask_weight(cpu_active_mask));
	queue_stop_cpus_work(cpu_active_mask, multi_cpu_stop, &msdata, &done);
	int ret = multi_cpu_stop(&msdata);
	while (!try_wait_for_completion(&done.completion))
		cpu_relax();
	mutex_unlock(&stop_cpus_mutex);
	return ret ?: done.ret;
}

void stop_machine_park(int cpu)
{
	struct cpu_stopper *stopper = &per_cpu(cpu_stopper, cpu);
	/* Nothing new is queued; the thread parks once it is done. */
	stopper->enabled = false;
	kthread_park(stopper->thread);
}

void stop_machine_unpark(int cpu)
{
	struct cpu_stopper *stopper = &per_cpu(cpu_stopper, cpu);
	stopper->enabled = true;
	kthread_unpark(stopper->thread);
}

void print_stop_info(const char *log_lvl, struct task_struct *task)
{
	struct cpu_stopper *stopper = per_cpu_ptr(&cpu_stopper, task_cpu(task));
	if (task != stopper->thread)
		return;
	if (stopper->fn)
		printk("%sStopper: %pS <- %pS\n", log_lvl, (void *)stopper->fn, (void *)stopper->caller);
}

extern "C" int __init cpu_stop_init(void)
{
	unsigned int cpu;
	for_each_possible_cpu(cpu) {
		struct cpu_stopper *stopper = &per_cpu(cpu_stopper, cpu);
		raw_spin_lock_init(&stopper->lock);
		INIT_LIST_HEAD(&stopper->works);
	}
	BUG_ON(smpboot_register_percpu_thread(&cpu_stop_threads));
	stop_machine_unpark((int)smp_processor_id());
	stop_machine_initialized = true;
	return 0;
}
early_initcall(cpu_stop_init);
