/* Debug monitors: break and software-step hooks, the MDSCR_EL1 enable
 * counts and single-step control.  The fault layer routes BRK and step
 * exceptions here (debug_traps_init installs the handlers). */
#include <vemar/printk.h>
#include <vemar/init.h>
#include <vemar/spinlock.h>
#include <vemar/rculist.h>
#include <vemar/rcupdate.h>
#include <vemar/percpu.h>
#include <vemar/sched.h>
#include <vemar/bug.h>
#include <asm/debug-monitors.h>
#include <asm/exception.h>
#include <asm/stack_pointer.h>
#include <asm/stacktrace.h>
#include <asm/traps.h>
#include <asm/esr.h>

bool debug_enabled = true;

namespace {

DEFINE_PER_CPU(int, mde_ref_count);
DEFINE_PER_CPU(int, kde_ref_count);

DEFINE_SPINLOCK(debug_hook_lock);
LIST_HEAD(user_step_hook);
LIST_HEAD(kernel_step_hook);
LIST_HEAD(user_break_hook);
LIST_HEAD(kernel_break_hook);

void register_debug_hook(struct list_head *node, struct list_head *list)
{
	spin_lock(&debug_hook_lock);
	list_add_rcu(node, list);
	spin_unlock(&debug_hook_lock);
}

void unregister_debug_hook(struct list_head *node)
{
	spin_lock(&debug_hook_lock);
	list_del_rcu(node);
	spin_unlock(&debug_hook_lock);
	synchronize_rcu();
}

bool test_ti_flag(struct task_struct *t, int bit)
{
	return READ_ONCE(t->thread_info.flags) & (1UL << bit);
}

void send_user_sigtrap(int si_code)
{
	struct pt_regs *regs = current_pt_regs();
	if (WARN_ON(!user_mode(regs)))
		return;
	if (interrupts_enabled(regs))
		local_daif_restore(DAIF_PROCCTX);
	arm64_force_sig_fault(SIGTRAP, si_code, instruction_pointer(regs), "User debug trap");
}

void set_regs_spsr_ss(struct pt_regs *regs)
{
	regs->pstate |= PSR_SS_BIT;
}

void clear_regs_spsr_ss(struct pt_regs *regs)
{
	regs->pstate &= ~(u64)PSR_SS_BIT;
}

int call_step_hook(struct pt_regs *regs, unsigned long esr)
{
	struct list_head *list = user_mode(regs) ? &user_step_hook : &kernel_step_hook;
	struct step_hook *hook;
	int retval = DBG_HOOK_ERROR;
	rcu_read_lock();
	list_for_each_entry_rcu(hook, list, node) {
		retval = hook->fn(regs, esr);
		if (retval == DBG_HOOK_HANDLED)
			break;
	}
	rcu_read_unlock();
	return retval;
}

int single_step_handler(unsigned long unused, unsigned long esr, struct pt_regs *regs)
{
	/* Hardware breakpoints suspended for the step are reinstated with the
	 * breakpoint code. */
	if (!call_step_hook(regs, esr))
		return 0;
	if (user_mode(regs)) {
		send_user_sigtrap(TRAP_TRACE);
		if (test_ti_flag(current, TIF_SINGLESTEP))
			set_regs_spsr_ss(regs);
	} else {
		pr_warn("Unexpected kernel single-step exception at EL1\n");
		set_regs_spsr_ss(regs);
	}
	return 0;
}

int call_break_hook(struct pt_regs *regs, unsigned long esr)
{
	struct list_head *list = user_mode(regs) ? &user_break_hook : &kernel_break_hook;
	int (*fn)(struct pt_regs *, unsigned long) = nullptr;
	unsigned comment = (unsigned)(esr & ESR_ELx_BRK64_ISS_COMMENT_MASK);
	struct break_hook *hook;
	rcu_read_lock();
	/* Added at the head: the last match is the earliest registered. */
	list_for_each_entry_rcu(hook, list, node)
		if ((comment & ~(unsigned)hook->mask) == hook->imm)
			fn = hook->fn;
	rcu_read_unlock();
	return fn ? fn(regs, esr) : DBG_HOOK_ERROR;
}

int brk_handler(unsigned long unused, unsigned long esr, struct pt_regs *regs)
{
	if (call_break_hook(regs, esr) == DBG_HOOK_HANDLED)
		return 0;
	if (user_mode(regs)) {
		send_user_sigtrap(TRAP_BRKPT);
	} else {
		pr_warn("Unexpected kernel BRK exception at EL1\n");
		return -14;
	}
	return 0;
}

} // namespace

u8 debug_monitors_arch(void)
{
	u64 dfr0;
	__asm__("mrs %0, id_aa64dfr0_el1" : "=r"(dfr0));
	return (u8)(dfr0 & 0xf);
}

void mdscr_write(u32 mdscr)
{
	unsigned long flags = local_save_flags();
	local_daif_mask();
	__asm__ volatile("msr mdscr_el1, %0" ::"r"((u64)mdscr));
	local_daif_restore(flags);
}

u32 mdscr_read(void)
{
	u64 v;
	__asm__ volatile("mrs %0, mdscr_el1" : "=r"(v));
	return (u32)v;
}

void enable_debug_monitors(enum dbg_active_el el)
{
	u32 enable = 0;
	if (this_cpu_add_return(mde_ref_count, 1) == 1)
		enable = DBG_MDSCR_MDE;
	if (el == DBG_ACTIVE_EL1 && this_cpu_add_return(kde_ref_count, 1) == 1)
		enable |= DBG_MDSCR_KDE;
	if (enable && debug_enabled)
		mdscr_write(mdscr_read() | enable);
}

void disable_debug_monitors(enum dbg_active_el el)
{
	u32 disable = 0;
	if (this_cpu_add_return(mde_ref_count, -1) == 0)
		disable = ~(u32)DBG_MDSCR_MDE;
	if (el == DBG_ACTIVE_EL1 && this_cpu_add_return(kde_ref_count, -1) == 0)
		disable &= ~(u32)DBG_MDSCR_KDE;
	if (disable)
		mdscr_write(mdscr_read() & disable);
}

void register_user_step_hook(struct step_hook *hook)
{
	register_debug_hook(&hook->node, &user_step_hook);
}
void unregister_user_step_hook(struct step_hook *hook)
{
	unregister_debug_hook(&hook->node);
}
void register_kernel_step_hook(struct step_hook *hook)
{
	register_debug_hook(&hook->node, &kernel_step_hook);
}
void unregister_kernel_step_hook(struct step_hook *hook)
{
	unregister_debug_hook(&hook->node);
}
void register_user_break_hook(struct break_hook *hook)
{
	register_debug_hook(&hook->node, &user_break_hook);
}
void unregister_user_break_hook(struct break_hook *hook)
{
	unregister_debug_hook(&hook->node);
}
void register_kernel_break_hook(struct break_hook *hook)
{
	register_debug_hook(&hook->node, &kernel_break_hook);
}
void unregister_kernel_break_hook(struct break_hook *hook)
{
	unregister_debug_hook(&hook->node);
}

int aarch32_break_handler(struct pt_regs *regs)
{
	if (!compat_user_mode(regs))
		return -14;
	/* Reading the instruction needs the user-copy routines; without user
	 * tasks there is none to read. */
	return -14;
}

void kernel_enable_single_step(struct pt_regs *regs)
{
	WARN_ON(!irqs_disabled());
	set_regs_spsr_ss(regs);
	mdscr_write(mdscr_read() | DBG_MDSCR_SS);
	enable_debug_monitors(DBG_ACTIVE_EL1);
}

void kernel_disable_single_step(void)
{
	WARN_ON(!irqs_disabled());
	mdscr_write(mdscr_read() & ~(u32)DBG_MDSCR_SS);
	disable_debug_monitors(DBG_ACTIVE_EL1);
}

int kernel_active_single_step(void)
{
	WARN_ON(!irqs_disabled());
	return mdscr_read() & DBG_MDSCR_SS;
}

void user_enable_single_step(struct task_struct *task)
{
	unsigned long old = __atomic_fetch_or(&task->thread_info.flags, 1UL << TIF_SINGLESTEP, __ATOMIC_RELAXED);
	if (!(old & (1UL << TIF_SINGLESTEP)))
		set_regs_spsr_ss(task_pt_regs(task));
}

void user_disable_single_step(struct task_struct *task)
{
	__atomic_fetch_and(&task->thread_info.flags, ~(1UL << TIF_SINGLESTEP), __ATOMIC_RELAXED);
}

void user_fastforward_single_step(struct task_struct *task)
{
	if (test_ti_flag(task, TIF_SINGLESTEP))
		clear_regs_spsr_ss(task_pt_regs(task));
}

void user_rewind_single_step(struct task_struct *task)
{
	if (test_ti_flag(task, TIF_SINGLESTEP))
		set_regs_spsr_ss(task_pt_regs(task));
}

void user_regs_reset_single_step(struct user_pt_regs *regs, struct task_struct *task)
{
	if (test_ti_flag(task, TIF_SINGLESTEP))
		regs->pstate |= PSR_SS_BIT;
	else
		regs->pstate &= ~(u64)PSR_SS_BIT;
}

void debug_traps_init(void)
{
	hook_debug_fault_code(DBG_ESR_EVT_HWSS, single_step_handler, SIGTRAP, TRAP_TRACE,
			      "single-step handler");
	hook_debug_fault_code(DBG_ESR_EVT_BRK, brk_handler, SIGTRAP, TRAP_BRKPT, "BRK handler");
}

extern "C" int __init nodebugmon_setup(char *str)
{
	debug_enabled = false;
	return 0;
}
early_param("nodebugmon", nodebugmon_setup);
