/* Traps and fatal errors: undefined instructions and their hooks, the
 * emulation of the few system-register reads and cache operations user
 * programs may issue, fault signals for user tasks, the oops report (die),
 * SErrors, the stack-overflow report and the register dump. */
#include <asm/arch_timer.h>
#include <vemar/printk.h>
#include <vemar/console.h>
#include <vemar/panic.h>
#include <vemar/notifier.h>
#include <vemar/sched.h>
#include <vemar/spinlock.h>
#include <vemar/preempt.h>
#include <vemar/percpu.h>
#include <vemar/list.h>
#include <vemar/init.h>
#include <vemar/bug.h>
#include <vemar/kallsyms.h>
#include <asm/traps.h>
#include <asm/exception.h>
#include <asm/extable.h>
#include <asm/cpufeature.h>
#include <asm/insn.h>
#include <vemar/uaccess.h>
#include <asm/esr.h>
#include <asm/debug-monitors.h>
#include <asm/stacktrace.h>
#include <vemar/sprintf.h>
#include <vemar/dump_stack.h>

/* Services of later subsystems (signals, task exit). */
__BEGIN_DECLS
int force_sig_fault(int sig, int code, void *addr) __weak;
int force_sig(int sig) __weak;
__END_DECLS

int show_unhandled_signals;

namespace {

struct ec_names {
	const char *name[ESR_ELx_EC_MAX + 1];
};

constexpr ec_names make_esr_class_str()
{
	ec_names t{};
	for (auto &n : t.name)
		n = "UNRECOGNIZED EC";
	t.name[ESR_ELx_EC_UNKNOWN] = "Unknown/Uncategorized";
	t.name[ESR_ELx_EC_WFx] = "WFI/WFE";
	t.name[ESR_ELx_EC_CP15_32] = "CP15 MCR/MRC";
	t.name[ESR_ELx_EC_CP15_64] = "CP15 MCRR/MRRC";
	t.name[ESR_ELx_EC_CP14_MR] = "CP14 MCR/MRC";
	t.name[ESR_ELx_EC_CP14_LS] = "CP14 LDC/STC";
	t.name[ESR_ELx_EC_FP_ASIMD] = "ASIMD";
	t.name[ESR_ELx_EC_CP10_ID] = "CP10 MRC/VMRS";
	t.name[ESR_ELx_EC_PAC] = "PAC";
	t.name[ESR_ELx_EC_CP14_64] = "CP14 MCRR/MRRC";
	t.name[ESR_ELx_EC_BTI] = "BTI";
	t.name[ESR_ELx_EC_ILL] = "PSTATE.IL";
	t.name[ESR_ELx_EC_SVC32] = "SVC (AArch32)";
	t.name[ESR_ELx_EC_HVC32] = "HVC (AArch32)";
	t.name[ESR_ELx_EC_SMC32] = "SMC (AArch32)";
	t.name[ESR_ELx_EC_SVC64] = "SVC (AArch64)";
	t.name[ESR_ELx_EC_HVC64] = "HVC (AArch64)";
	t.name[ESR_ELx_EC_SMC64] = "SMC (AArch64)";
	t.name[ESR_ELx_EC_SYS64] = "MSR/MRS (AArch64)";
	t.name[ESR_ELx_EC_SVE] = "SVE";
	t.name[ESR_ELx_EC_ERET] = "ERET/ERETAA/ERETAB";
	t.name[ESR_ELx_EC_FPAC] = "FPAC";
	t.name[ESR_ELx_EC_IMP_DEF] = "EL3 IMP DEF";
	t.name[ESR_ELx_EC_IABT_LOW] = "IABT (lower EL)";
	t.name[ESR_ELx_EC_IABT_CUR] = "IABT (current EL)";
	t.name[ESR_ELx_EC_PC_ALIGN] = "PC Alignment";
	t.name[ESR_ELx_EC_DABT_LOW] = "DABT (lower EL)";
	t.name[ESR_ELx_EC_DABT_CUR] = "DABT (current EL)";
	t.name[ESR_ELx_EC_SP_ALIGN] = "SP Alignment";
	t.name[ESR_ELx_EC_FP_EXC32] = "FP (AArch32)";
	t.name[ESR_ELx_EC_FP_EXC64] = "FP (AArch64)";
	t.name[ESR_ELx_EC_SERROR] = "SError";
	t.name[ESR_ELx_EC_BREAKPT_LOW] = "Breakpoint (lower EL)";
	t.name[ESR_ELx_EC_BREAKPT_CUR] = "Breakpoint (current EL)";
	t.name[ESR_ELx_EC_SOFTSTP_LOW] = "Software Step (lower EL)";
	t.name[ESR_ELx_EC_SOFTSTP_CUR] = "Software Step (current EL)";
	t.name[ESR_ELx_EC_WATCHPT_LOW] = "Watchpoint (lower EL)";
	t.name[ESR_ELx_EC_WATCHPT_CUR] = "Watchpoint (current EL)";
	t.name[ESR_ELx_EC_BKPT32] = "BKPT (AArch32)";
	t.name[ESR_ELx_EC_VECTOR32] = "Vector catch (AArch32)";
	t.name[ESR_ELx_EC_BRK64] = "BRK (AArch64)";
	return t;
}

constexpr ec_names esr_class_str = make_esr_class_str();

/* ---- oops -------------------------------------------------------------- */

DEFINE_SPINLOCK(die_lock);
int die_counter;
/* The CPU inside the report, so that a fault while reporting ends in a
 * panic instead of waiting for its own lock. */
int die_owner = -1;

void dump_kernel_instr(const char *lvl, struct pt_regs *regs)
{
	unsigned long addr = instruction_pointer(regs);
	char str[sizeof("00000000 ") * 5 + 2 + 1] = "", *p = str;
	if (user_mode(regs))
		return;
	for (int i = -4; i < 1; i++) {
		u32 val;
		if (get_kernel_nofault_u32(&val, (const void *)(addr + (long)i * 4))) {
			printk("%sCode: %sbad PC value\n", lvl, str);
			return;
		}
		p += snprintf(p, sizeof(str) - (size_t)(p - str), i == 0 ? "(%08x) " : "%08x ", val);
	}
	printk("%sCode: %s\n", lvl, str);
}

int __die(const char *str, long err, struct pt_regs *regs)
{
	static int die_count;
	pr_emerg("Internal error: %s: %x [#%d] SMP\n", str, (unsigned)err, ++die_count);
	die_counter = die_count;
	/* A notifier may take over the trap. */
	int ret = notify_die(1, str, regs, err, 0, SIGSEGV);
	if (ret == NOTIFY_STOP)
		return ret;
	/* The loaded-modules line joins with the module loader. */
	show_regs(regs);
	dump_kernel_instr(KERN_EMERG, regs);
	return ret;
}

/* ---- undefined-instruction hooks -------------------------------------- */

LIST_HEAD(undef_hooks);
DEFINE_SPINLOCK(undef_lock);

int user_insn_read(struct pt_regs *regs, u32 *insnp)
{
	/* Thumb: one half-word, or two when the first starts a 32-bit
	 * instruction; every other user mode: one word.  Little-endian. */
	unsigned long pc = regs->pc;
	if (compat_user_mode(regs) && (regs->pstate & PSR_AA32_T_BIT)) {
		u16 lo, hi;
		if (copy_from_user(&lo, (const void *)pc, sizeof(lo)))
			return -14;
		u32 insn = lo;
		if (aarch32_insn_is_wide(insn)) {
			if (copy_from_user(&hi, (const void *)(pc + 2), sizeof(hi)))
				return -14;
			insn = insn << 16 | hi;
		}
		*insnp = insn;
		return 0;
	}
	u32 insn;
	if (copy_from_user(&insn, (const void *)pc, sizeof(insn)))
		return -14;
	*insnp = insn;
	return 0;
}

int call_undef_hook(struct pt_regs *regs)
{
	u32 instr;
	int (*fn)(struct pt_regs *, u32) = nullptr;
	if (!user_mode(regs)) {
		if (get_kernel_nofault_u32(&instr, (const void *)regs->pc))
			return 1;
	} else if (user_insn_read(regs, &instr)) {
		return 1;
	}
	unsigned long flags;
	spin_lock_irqsave(&undef_lock, flags);
	struct undef_hook *hook;
	/* Added at the head: the last match is the earliest registered. */
	list_for_each_entry(hook, &undef_hooks, node)
		if ((instr & hook->instr_mask) == hook->instr_val &&
		    (regs->pstate & hook->pstate_mask) == hook->pstate_val)
			fn = hook->fn;
	spin_unlock_irqrestore(&undef_lock, flags);
	return fn ? fn(regs, instr) : 1;
}

/* ---- user fault reports ----------------------------------------------- */

void arm64_show_signal(int signo, const char *str)
{
	/* The 10-per-5-seconds rate limit needs the tick; off by default. */
	if (!show_unhandled_signals)
		return;
	pr_info("%s[%d]: unhandled exception: %s\n", current->comm, current->pid, str);
}

/* ---- trapped system instructions --------------------------------------- */

struct sys64_hook {
	unsigned long esr_mask;
	unsigned long esr_val;
	void (*handler)(unsigned long esr, struct pt_regs *regs);
};

void pt_regs_write_reg(struct pt_regs *regs, unsigned rt, u64 val)
{
	if (rt != 31)
		regs->regs[rt] = val;
}

u64 pt_regs_read_reg(struct pt_regs *regs, unsigned rt)
{
	return rt == 31 ? 0 : regs->regs[rt];
}

unsigned esr_rt(unsigned long esr)
{
	return (unsigned)(esr >> 5) & 0x1f;
}

void user_cache_maint_handler(unsigned long esr, struct pt_regs *regs)
{
	u64 tagged = pt_regs_read_reg(regs, esr_rt(esr));
	/* Drop the top-byte tag: sign-extend bit 55. */
	u64 addr = (u64)((s64)(tagged << 8) >> 8) & tagged;
	unsigned crm = (unsigned)(esr >> 1) & 0xf;
	int ret = 0;
	if (addr >= (1UL << VA_BITS)) {
		arm64_notify_segfault(tagged);
		return;
	}
#define CACHE_OP(op)                                                                       \
	__asm__ volatile(".Lcm%=: " op ", %1\n"                                             \
			 "	b .Lcm_done%=\n"                                           \
			 ".Lcm_fix%=: mov %w0, #-14\n"                                     \
			 ".Lcm_done%=:\n" __ASM_EXTABLE(".Lcm%=", ".Lcm_fix%=")            \
			 : "+r"(ret)                                                      \
			 : "r"(addr)                                                      \
			 : "memory")
	switch (crm) {
	case 11: /* DC CVAU, carried out as clean and invalidate */
	case 10: /* DC CVAC */
	case 14: /* DC CIVAC */
		CACHE_OP("dc civac");
		break;
	case 12: /* DC CVAP */
		CACHE_OP("sys #3, c7, c12, #1");
		break;
	case 13: /* DC CVADP */
		CACHE_OP("sys #3, c7, c13, #1");
		break;
	case 5: /* IC IVAU */
		CACHE_OP("ic ivau");
		break;
	default:
		force_signal_inject(SIGILL, ILL_ILLOPC, regs->pc, 0);
		return;
	}
#undef CACHE_OP
	if (ret)
		arm64_notify_segfault(tagged);
	else
		arm64_skip_faulting_instruction(regs, 4);
}

void ctr_read_handler(unsigned long esr, struct pt_regs *regs)
{
	u64 val = read_sanitised_ftr_reg(SYS_CTR_EL0);
	if (cpus_have_const_cap(ARM64_WORKAROUND_1542419)) {
		/* DIC off, and the smallest instruction line reported as 4 KiB
		 * so that user code invalidates page by page. */
		val &= ~(1UL << 29);
		val = (val & ~0xfUL) | 10;
	}
	pt_regs_write_reg(regs, esr_rt(esr), val);
	arm64_skip_faulting_instruction(regs, 4);
}

void cntvct_read_handler(unsigned long esr, struct pt_regs *regs)
{
	u64 val = __arch_counter_get_cntvct();
	pt_regs_write_reg(regs, esr_rt(esr), val);
	arm64_skip_faulting_instruction(regs, 4);
}

void cntfrq_read_handler(unsigned long esr, struct pt_regs *regs)
{
	u64 val;
	__asm__ volatile("mrs %0, cntfrq_el0" : "=r"(val));
	pt_regs_write_reg(regs, esr_rt(esr), (u32)val);
	arm64_skip_faulting_instruction(regs, 4);
}

void mrs_handler(unsigned long esr, struct pt_regs *regs)
{
	/* The trap's syndrome holds Op0 (bits 21:20), Op2 (19:17), Op1
	 * (16:14), CRn (13:10) and CRm (4:1); the feature code wants them as
	 * a register encoding. */
	u32 sysreg = sys_reg((u32)(esr >> 20) & 3, (u32)(esr >> 14) & 7, (u32)(esr >> 10) & 0xf,
			     (u32)(esr >> 1) & 0xf, (u32)(esr >> 17) & 7);
	if (do_emulate_mrs(regs, sysreg, esr_rt(esr)))
		force_signal_inject(SIGILL, ILL_ILLOPC, regs->pc, 0);
}

void wfi_handler(unsigned long esr, struct pt_regs *regs)
{
	arm64_skip_faulting_instruction(regs, 4);
}

const struct sys64_hook sys64_hooks[] = {
	{ 0x3ffc01, 0x12dc00, user_cache_maint_handler },
	{ 0x3ffc1f, 0x32c001, ctr_read_handler },
	{ 0x3ffc1f, 0x34f801, cntvct_read_handler },
	{ 0x3ffc1f, 0x30f801, cntfrq_read_handler },
	{ 0x31fc01, 0x300001, mrs_handler },
	{ 0xfc000001, 0x4000000, wfi_handler },
	{},
};

void compat_cntfrq_read_handler(unsigned long esr, struct pt_regs *regs)
{
	u64 val;
	__asm__ volatile("mrs %0, cntfrq_el0" : "=r"(val));
	pt_regs_write_reg(regs, esr_rt(esr), (u32)val);
	arm64_skip_faulting_instruction(regs, 4);
}

void compat_cntvct_read_handler(unsigned long esr, struct pt_regs *regs)
{
	u64 val = __arch_counter_get_cntvct();
	pt_regs_write_reg(regs, esr_rt(esr), (u32)val);
	pt_regs_write_reg(regs, (unsigned)(esr >> 10) & 0x1f, val >> 32);
	arm64_skip_faulting_instruction(regs, 4);
}

const struct sys64_hook cp15_32_hooks[] = {
	{ 0xffc1f, 0x3801, compat_cntfrq_read_handler },
	{},
};
const struct sys64_hook cp15_64_hooks[] = {
	{ 0xf001f, 0x1001d, compat_cntvct_read_handler },
	{},
};

bool run_hooks(const struct sys64_hook *hooks, unsigned long esr, struct pt_regs *regs)
{
	for (const struct sys64_hook *h = hooks; h->handler; h++)
		if ((esr & h->esr_mask) == h->esr_val) {
			h->handler(esr, regs);
			return true;
		}
	return false;
}

/* The architectural AArch32 condition check against NZCV. */
bool aarch32_condition_passes(unsigned cond, u64 pstate)
{
	bool n = pstate & PSR_N_BIT, z = pstate & PSR_Z_BIT, c = pstate & PSR_C_BIT,
	     v = pstate & PSR_V_BIT;
	bool r;
	switch (cond >> 1) {
	case 0: r = z; break;
	case 1: r = c; break;
	case 2: r = n; break;
	case 3: r = v; break;
	case 4: r = c && !z; break;
	case 5: r = n == v; break;
	case 6: r = !z && n == v; break;
	default: return true; /* AL and the unconditional space */
	}
	return (cond & 1) ? !r : r;
}

unsigned compat_get_it_state(u64 pstate)
{
	unsigned it = (unsigned)(pstate >> 25) & 0x3;
	it |= (unsigned)((pstate >> 10) & 0x3f) << 2;
	return it;
}

void compat_set_it_state(struct pt_regs *regs, unsigned it)
{
	regs->pstate &= ~(u64)PSR_AA32_IT_MASK;
	regs->pstate |= (u64)(it & 0x3) << 25;
	regs->pstate |= (u64)((it >> 2) & 0x3f) << 10;
}

bool cp15_cond_valid(unsigned long esr, struct pt_regs *regs)
{
	unsigned cond;
	if (esr & ESR_ELx_CV) {
		cond = (unsigned)((esr & ESR_ELx_COND_MASK) >> ESR_ELx_COND_SHIFT);
	} else {
		unsigned it = compat_get_it_state(regs->pstate);
		if (!it)
			return true;
		cond = it >> 4;
	}
	return aarch32_condition_passes(cond, regs->pstate);
}

} // namespace

/* ---- kernel interfaces -------------------------------------------------- */

const char *esr_get_class_string(unsigned long esr)
{
	return esr_class_str.name[ESR_ELx_EC(esr)];
}

void register_undef_hook(struct undef_hook *hook)
{
	unsigned long flags;
	spin_lock_irqsave(&undef_lock, flags);
	list_add(&hook->node, &undef_hooks);
	spin_unlock_irqrestore(&undef_lock, flags);
}

void unregister_undef_hook(struct undef_hook *hook)
{
	unsigned long flags;
	spin_lock_irqsave(&undef_lock, flags);
	list_del(&hook->node);
	spin_unlock_irqrestore(&undef_lock, flags);
}

void die(const char *str, struct pt_regs *regs, long err)
{
	int cpu = (int)raw_smp_processor_id();
	if (READ_ONCE(die_owner) == cpu)
		panic("%s: recursive fault while reporting an oops", str);
	unsigned long flags;
	spin_lock_irqsave(&die_lock, flags);
	WRITE_ONCE(die_owner, cpu);
	oops_enter();
	console_verbose();
	bust_spinlocks(1);
	int ret = __die(str, err, regs);
	bust_spinlocks(0);
	add_taint(TAINT_DIE, LOCKDEP_NOW_UNRELIABLE);
	oops_exit();
	if (in_hardirq() || in_nmi() || in_serving_softirq())
		panic("%s: Fatal exception in interrupt", str);
	if (panic_on_oops)
		panic("%s: Fatal exception", str);
	WRITE_ONCE(die_owner, -1);
	spin_unlock_irqrestore(&die_lock, flags);
	if (ret != NOTIFY_STOP)
		do_exit(SIGSEGV);
}

void arm64_skip_faulting_instruction(struct pt_regs *regs, unsigned long size)
{
	regs->pc += size;
	if (user_mode(regs))
		user_fastforward_single_step(current);
	if (compat_user_mode(regs) && (regs->pstate & PSR_AA32_T_BIT)) {
		unsigned it = compat_get_it_state(regs->pstate);
		if (it) {
			/* Advance the IT block; it ends after its last instruction. */
			if ((it & 0x7) == 0)
				it = 0;
			else
				it = (it & 0xe0) | ((it << 1) & 0x1f);
			compat_set_it_state(regs, it);
		}
	}
	if (!compat_user_mode(regs))
		regs->pstate &= ~(u64)PSR_BTYPE_MASK;
}

void arm64_force_sig_fault(int signo, int code, unsigned long far, const char *str)
{
	arm64_show_signal(signo, str);
	if (signo == SIGKILL) {
		if (force_sig) {
			force_sig(SIGKILL);
			return;
		}
	} else if (force_sig_fault) {
		force_sig_fault(signo, code, (void *)far);
		return;
	}
	/* No signal delivery yet: the task cannot go on. */
	do_exit(signo);
}

void arm64_force_sig_mceerr(int code, unsigned long far, short lsb, const char *str)
{
	arm64_force_sig_fault(SIGBUS, code, far, str);
}

void arm64_force_sig_ptrace_errno_trap(int errno, unsigned long far, const char *str)
{
	arm64_force_sig_fault(SIGTRAP, 6, far, str);
}

void arm64_notify_die(const char *str, struct pt_regs *regs, int signo, int sicode, unsigned long far,
		      unsigned long err)
{
	if (user_mode(regs)) {
		arm64_force_sig_fault(signo, sicode, far, str);
	} else {
		die(str, regs, (long)err);
	}
}

void force_signal_inject(int signal, int code, unsigned long address, unsigned long err)
{
	struct pt_regs *regs = current_pt_regs();
	if (WARN_ON(!user_mode(regs)))
		return;
	const char *desc;
	switch (signal) {
	case SIGILL: desc = "undefined instruction"; break;
	case SIGSEGV: desc = "illegal memory access"; break;
	default: desc = "unknown or unrecoverable error"; break;
	}
	arm64_notify_die(desc, regs, signal, code, address, err);
}

void arm64_notify_segfault(unsigned long addr)
{
	/* No address spaces yet: no mapping covers any user address. */
	force_signal_inject(SIGSEGV, SEGV_MAPERR, addr, 0);
}

void do_undefinstr(struct pt_regs *regs)
{
	if (!aarch32_break_handler(regs))
		return;
	if (!call_undef_hook(regs))
		return;
	BUG_ON(!user_mode(regs));
	force_signal_inject(SIGILL, ILL_ILLOPC, regs->pc, 0);
}

void do_bti(struct pt_regs *regs)
{
	BUG_ON(!user_mode(regs));
	force_signal_inject(SIGILL, ILL_ILLOPC, regs->pc, 0);
}

void do_ptrauth_fault(struct pt_regs *regs, unsigned long esr)
{
	BUG_ON(!user_mode(regs));
	force_signal_inject(SIGILL, ILL_ILLOPN, regs->pc, esr);
}

void do_sysinstr(unsigned long esr, struct pt_regs *regs)
{
	if (!run_hooks(sys64_hooks, esr, regs))
		do_undefinstr(regs);
}

void do_cp15instr(unsigned long esr, struct pt_regs *regs)
{
	if (!cp15_cond_valid(esr, regs)) {
		arm64_skip_faulting_instruction(regs, 4);
		return;
	}
	const struct sys64_hook *hooks;
	switch (ESR_ELx_EC(esr)) {
	case ESR_ELx_EC_CP15_32: hooks = cp15_32_hooks; break;
	case ESR_ELx_EC_CP15_64: hooks = cp15_64_hooks; break;
	default: do_undefinstr(regs); return;
	}
	if (!run_hooks(hooks, esr, regs))
		do_undefinstr(regs);
}

void bad_el0_sync(struct pt_regs *regs, int reason, unsigned long esr)
{
	arm64_show_signal(SIGILL, "Bad EL0 synchronous exception");
	arm64_force_sig_fault(SIGILL, ILL_ILLOPC, regs->pc, "Bad EL0 synchronous exception");
}

/* ---- SErrors, bad stacks, unhandled exceptions -------------------------- */

bool arm64_is_fatal_ras_serror(struct pt_regs *regs, unsigned long esr)
{
	u64 pfr0;
	__asm__("mrs %0, id_aa64pfr0_el1" : "=r"(pfr0));
	bool has_ras = ((pfr0 >> 28) & 0xf) != 0;
	/* Without a RAS classification the error is uncategorised. */
	if ((esr & ESR_ELx_IDS) || !has_ras || (esr & ESR_ELx_FSC) != ESR_ELx_FSC_SERROR)
		arm64_serror_panic(regs, esr);
	switch (esr & ESR_ELx_AET) {
	case ESR_ELx_AET_CE:
	case ESR_ELx_AET_UEO:
		return false;
	case ESR_ELx_AET_UEU:
	case ESR_ELx_AET_UER:
		return true;
	default:
		arm64_serror_panic(regs, esr);
	}
}

void arm64_serror_panic(struct pt_regs *regs, unsigned long esr)
{
	console_verbose();
	pr_crit("SError Interrupt on CPU%d, code 0x%016lx -- %s\n", (int)raw_smp_processor_id(), esr,
		esr_get_class_string(esr));
	if (regs)
		__show_regs(regs);
	nmi_panic(regs, "Asynchronous SError Interrupt");
	for (;;)
		__asm__ volatile("wfe");
}

void do_serror(struct pt_regs *regs, unsigned long esr)
{
	if (arm64_is_fatal_ras_serror(regs, esr))
		arm64_serror_panic(regs, esr);
}

void panic_bad_stack(struct pt_regs *regs, unsigned long esr, unsigned long far)
{
	unsigned long tsk_stk = (unsigned long)current->stack;
	unsigned long irq_stk = (unsigned long)irq_stack_ptr;
	unsigned long ovf_stk = (unsigned long)this_cpu_ptr(&overflow_stack);
	console_verbose();
	pr_emerg("Insufficient stack space to handle exception!\n");
	pr_emerg("ESR: 0x%016lx -- %s\n", esr, esr_get_class_string(esr));
	pr_emerg("FAR: 0x%016lx\n", far);
	pr_emerg("Task stack:     [0x%016lx..0x%016lx]\n", tsk_stk, tsk_stk + THREAD_SIZE);
	pr_emerg("IRQ stack:      [0x%016lx..0x%016lx]\n", irq_stk, irq_stk + IRQ_STACK_SIZE);
	pr_emerg("Overflow stack: [0x%016lx..0x%016lx]\n", ovf_stk, ovf_stk + OVERFLOW_STACK_SIZE);
	__show_regs(regs);
	nmi_panic(nullptr, "kernel stack overflow");
	for (;;)
		__asm__ volatile("wfe");
}

void __panic_unhandled(struct pt_regs *regs, const char *vector, unsigned long esr)
{
	arm64_enter_nmi(regs);
	console_verbose();
	pr_crit("Unhandled %s exception on CPU%d, ESR 0x%016lx -- %s\n", vector,
		(int)raw_smp_processor_id(), esr, esr_get_class_string(esr));
	__show_regs(regs);
	panic("Unhandled exception");
}

/* ---- register dump ------------------------------------------------------- */

namespace {

void print_pstate(struct pt_regs *regs)
{
	u64 p = regs->pstate;
	auto f = [p](u64 bit, char c) { return (p & bit) ? c : (char)(c | 0x20); };
	auto pm = [p](u64 bit) { return (p & bit) ? '+' : '-'; };
	if (compat_user_mode(regs)) {
		printk("pstate: %08llx (%c%c%c%c %c %s %s %c%c%c %cDIT %cSSBS)\n", (unsigned long long)p,
		       f(PSR_N_BIT, 'N'), f(PSR_Z_BIT, 'Z'), f(PSR_C_BIT, 'C'), f(PSR_V_BIT, 'V'),
		       f(PSR_AA32_Q_BIT, 'Q'), (p & PSR_AA32_T_BIT) ? "T32" : "A32",
		       (p & PSR_AA32_E_BIT) ? "BE" : "LE", f(PSR_A_BIT, 'A'), f(PSR_I_BIT, 'I'),
		       f(PSR_F_BIT, 'F'), pm(PSR_AA32_DIT_BIT), pm(PSR_AA32_SSBS_BIT));
	} else {
		static const char *const btypes[] = { "--", "jc", "-c", "j-" };
		printk("pstate: %08llx (%c%c%c%c %c%c%c%c %cPAN %cUAO %cTCO %cDIT %cSSBS BTYPE=%s)\n",
		       (unsigned long long)p, f(PSR_N_BIT, 'N'), f(PSR_Z_BIT, 'Z'), f(PSR_C_BIT, 'C'),
		       f(PSR_V_BIT, 'V'), f(PSR_D_BIT, 'D'), f(PSR_A_BIT, 'A'), f(PSR_I_BIT, 'I'),
		       f(PSR_F_BIT, 'F'), pm(PSR_PAN_BIT), pm(PSR_UAO_BIT), pm(PSR_TCO_BIT),
		       pm(PSR_DIT_BIT), pm(PSR_SSBS_BIT), btypes[(p & PSR_BTYPE_MASK) >> 10]);
	}
}

} // namespace

void __show_regs(struct pt_regs *regs)
{
	int i, top_reg;
	u64 lr, sp;
	if (compat_user_mode(regs)) {
		lr = regs->regs[14];
		sp = regs->regs[13];
		top_reg = 12;
	} else {
		lr = regs->regs[30];
		sp = regs->sp;
		top_reg = 29;
	}
	show_regs_print_info(KERN_DEFAULT);
	print_pstate(regs);
	if (!user_mode(regs)) {
		printk("pc : %pS\n", (void *)regs->pc);
		printk("lr : %pS\n", (void *)ptrauth_strip_insn_pac(lr));
	} else {
		printk("pc : %016llx\n", (unsigned long long)regs->pc);
		printk("lr : %016llx\n", (unsigned long long)lr);
	}
	printk("sp : %016llx\n", (unsigned long long)sp);
	/* Three to a line, a new line at each number one below a multiple of 3. */
	char line[3 * sizeof(" x00: 0000000000000000") + 1];
	int len = 0;
	for (i = top_reg; i >= 0; i--) {
		len += snprintf(line + len, sizeof(line) - (size_t)len, len ? " x%-2d: %016llx" : "x%-2d: %016llx",
				i, (unsigned long long)regs->regs[i]);
		if (i % 3 == 0) {
			printk("%s\n", line);
			len = 0;
		}
	}
}

void show_regs(struct pt_regs *regs)
{
	__show_regs(regs);
	dump_backtrace(regs, nullptr, KERN_DEFAULT);
}

/* ---- BUG/WARN and the other kernel break hooks --------------------------- */

namespace {

int bug_handler(struct pt_regs *regs, unsigned long esr)
{
	switch (report_bug(regs->pc, regs)) {
	case BUG_TRAP_TYPE_BUG:
		die("Oops - BUG", regs, 0);
		break;
	case BUG_TRAP_TYPE_WARN:
		break;
	default:
		/* Not one of our sites: the break layer reports it. */
		return DBG_HOOK_ERROR;
	}
	/* Go on past the trap. */
	arm64_skip_faulting_instruction(regs, 4);
	return DBG_HOOK_HANDLED;
}

struct break_hook bug_break_hook = {
	.node = {},
	.fn = bug_handler,
	.imm = BUG_BRK_IMM,
	.mask = 0,
};

int reserved_fault_handler(struct pt_regs *regs, unsigned long esr)
{
	pr_err("%s generated an invalid instruction at %pS!\n", "Kernel text patching",
	       (void *)instruction_pointer(regs));
	return DBG_HOOK_ERROR;
}

struct break_hook fault_break_hook = {
	.node = {},
	.fn = reserved_fault_handler,
	.imm = FAULT_BRK_IMM,
	.mask = 0,
};

int arm64_panic_block_notify(struct notifier_block *self, unsigned long v, void *p)
{
	pr_emerg("Kernel Offset: disabled\n");
	u64 caps = 0; /* the capability bitmap joins with CPU feature detection */
	pr_emerg("CPU features: 0x%016llx\n", (unsigned long long)caps);
	pr_emerg("Memory Limit: none\n");
	return 0;
}

struct notifier_block arm64_panic_block = {
	.notifier_call = arm64_panic_block_notify,
};

} // namespace

/* The break slot of the fault layer before trap_init: BUG/WARN sites only. */
int early_brk64(unsigned long addr, unsigned long esr, struct pt_regs *regs)
{
	return bug_handler(regs, esr) != DBG_HOOK_HANDLED;
}

void trap_init(void)
{
	register_kernel_break_hook(&bug_break_hook);
	register_kernel_break_hook(&fault_break_hook);
	debug_traps_init();
	/* The panic notifier is hooked here as well: initcalls do not run yet. */
	atomic_notifier_chain_register(&panic_notifier_list, &arm64_panic_block);
}
