/* Memory aborts and debug exceptions.  The fault-status code of the
 * syndrome selects a handler from a table of 64 kinds.  Faults on user
 * addresses that the task's address space allows are resolved by
 * handle_mm_fault; the rest become signals for user tasks, and kernel-mode
 * faults that nothing resolves are rescued through the exception table or
 * end in the "Unable to handle kernel ..." report and an oops. */
#include <vemar/printk.h>
#include <vemar/panic.h>
#include <vemar/sched.h>
#include <vemar/preempt.h>
#include <vemar/bug.h>
#include <vemar/sprintf.h>
#include <vemar/extable.h>
#include <asm/irqflags.h>
#include <asm/exception.h>
#include <asm/extable.h>
#include <asm/traps.h>
#include <asm/esr.h>
#include <asm/memory.h>
#include <asm/debug-monitors.h>
#include <asm/pgtable.h>
#include <vemar/mm_space.h>
#include <vemar/mmzone.h>

__BEGIN_DECLS
extern char _text[], _end[];
__END_DECLS

namespace {

using fault_fn = int (*)(unsigned long far, unsigned long esr, struct pt_regs *regs);

struct fault_info {
	fault_fn fn;
	int sig;
	int code;
	const char *name;
};

int do_bad(unsigned long far, unsigned long esr, struct pt_regs *regs)
{
	return 1;
}

constexpr unsigned long TASK_SIZE = 1UL << VA_BITS;

bool is_ttbr0_addr(unsigned long addr)
{
	return addr < TASK_SIZE;
}

bool is_el1_instruction_abort(unsigned long esr)
{
	return ESR_ELx_EC(esr) == ESR_ELx_EC_IABT_CUR;
}

bool is_el1_data_abort(unsigned long esr)
{
	return ESR_ELx_EC(esr) == ESR_ELx_EC_DABT_CUR;
}

bool is_el1_permission_fault(unsigned long addr, unsigned long esr, struct pt_regs *regs)
{
	if (!is_el1_data_abort(esr) && !is_el1_instruction_abort(esr))
		return false;
	return (esr & ESR_ELx_FSC_TYPE) == ESR_ELx_FSC_PERM;
}

const struct fault_info *esr_to_fault_info(unsigned long esr);

void data_abort_decode(unsigned long esr)
{
	pr_alert("Data abort info:\n");
	if (esr & ESR_ELx_ISV) {
		pr_alert("  Access size = %u byte(s)\n", 1U << ((esr & ESR_ELx_SAS) >> ESR_ELx_SAS_SHIFT));
		pr_alert("  SSE = %lu, SRT = %lu\n", (esr & ESR_ELx_SSE) >> 21,
			 (esr & ESR_ELx_SRT_MASK) >> ESR_ELx_SRT_SHIFT);
		pr_alert("  SF = %lu, AR = %lu\n", (esr & ESR_ELx_SF) >> 15, (esr & ESR_ELx_AR) >> 14);
	} else {
		pr_alert("  ISV = 0, ISS = 0x%08lx\n", esr & ESR_ELx_ISS_MASK);
	}
	pr_alert("  CM = %lu, WnR = %lu\n", (esr & ESR_ELx_CM) >> 8, (esr & ESR_ELx_WNR) >> 6);
}

void mem_abort_decode(unsigned long esr)
{
	pr_alert("Mem abort info:\n");
	pr_alert("  ESR = 0x%016lx\n", esr);
	pr_alert("  EC = 0x%02lx: %s, IL = %u bits\n", ESR_ELx_EC(esr), esr_get_class_string(esr),
		 (esr & ESR_ELx_IL) ? 32 : 16);
	pr_alert("  SET = %lu, FnV = %lu\n", (esr & ESR_ELx_SET_MASK) >> ESR_ELx_SET_SHIFT,
		 (esr & ESR_ELx_FnV) >> 10);
	pr_alert("  EA = %lu, S1PTW = %lu\n", (esr & ESR_ELx_EA) >> 9, (esr & ESR_ELx_S1PTW) >> 7);
	pr_alert("  FSC = 0x%02lx: %s\n", esr & ESR_ELx_FSC, esr_to_fault_info(esr)->name);
	if (esr_is_data_abort(esr))
		data_abort_decode(esr);
}

/* A table the walk can read: inside the image before the linear map
 * exists, anywhere in RAM through the linear map afterwards. */
const u64 *table_virt(u64 phys)
{
	u64 start = (u64)_text - kimage_voffset, end = (u64)_end - kimage_voffset;
	if (phys >= start && phys < end)
		return (const u64 *)(phys + kimage_voffset);
	if (init_mm.pgd == swapper_pg_dir && pfn_valid(phys >> 12))
		return (const u64 *)__va(phys);
	return nullptr;
}

void show_pte(unsigned long addr)
{
	const char *who = "swapper";
	u64 pgd_phys;
	if (is_ttbr0_addr(addr)) {
		struct mm_struct *mm = current->active_mm;
		if (!mm || mm == &init_mm) {
			pr_alert("[%016lx] user address but active_mm is swapper\n", addr);
			return;
		}
		who = "user";
		pgd_phys = __pa(mm->pgd);
	} else if (addr < 0xffff000000000000UL) {
		pr_alert("[%016lx] address between user and kernel address ranges\n", addr);
		return;
	} else {
		u64 ttbr1;
		__asm__ volatile("mrs %0, ttbr1_el1" : "=r"(ttbr1));
		pgd_phys = ttbr1 & 0x0000fffffffffffeUL;
	}
	pr_alert("%s pgtable: %luk pages, %llu-bit VAs, pgdp=%016lx\n", who, 4UL,
		 (unsigned long long)VA_BITS, (unsigned long)pgd_phys);
	static const char *const names[] = { "pgd", "p4d", "pud", "pmd", "pte" };
	static const int shifts[] = { 39, 39, 30, 21, 12 };
	char line[160];
	int len = 0;
	const u64 *table = table_virt(pgd_phys);
	for (int level = 0; level < 5 && table; level++) {
		/* Four levels: the p4d level folds into the pgd. */
		u64 entry = table[(addr >> shifts[level]) & 511];
		if (level == 0)
			len += snprintf(line + len, sizeof(line) - (size_t)len, "[%016lx] pgd=%016llx", addr,
					(unsigned long long)entry);
		else
			len += snprintf(line + len, sizeof(line) - (size_t)len, ", %s=%016llx", names[level],
					(unsigned long long)entry);
		if (level == 0) {
			level++;
			len += snprintf(line + len, sizeof(line) - (size_t)len, ", p4d=%016llx",
					(unsigned long long)entry);
		}
		if (level == 4 || (entry & 3) != 3)
			break;
		table = table_virt(entry & 0x0000fffffffff000UL);
	}
	pr_alert("%s\n", line);
}

[[noreturn]] void die_kernel_fault(const char *msg, unsigned long addr, unsigned long esr,
				   struct pt_regs *regs)
{
	bust_spinlocks(1);
	pr_alert("Unable to handle kernel %s at virtual address %016lx\n", msg, addr);
	mem_abort_decode(esr);
	show_pte(addr);
	die("Oops", regs, (long)esr);
	bust_spinlocks(0);
	do_exit(SIGKILL);
}

bool is_spurious_el1_translation_fault(unsigned long addr, unsigned long esr, struct pt_regs *regs)
{
	if (!is_el1_data_abort(esr) || (esr & ESR_ELx_FSC_TYPE) != ESR_ELx_FSC_FAULT)
		return false;
	unsigned long flags = local_save_flags();
	local_daif_mask();
	u64 par;
	__asm__ volatile("at s1e1r, %1\n\tisb\n\tmrs %0, par_el1" : "=r"(par) : "r"(addr) : "memory");
	local_daif_restore(flags);
	if (!(par & 1))
		return true;
	/* A fault other than translation is not the one we took. */
	u64 dfsc = (par >> 1) & 0x3f;
	return (dfsc & ESR_ELx_FSC_TYPE) != ESR_ELx_FSC_FAULT;
}

void __do_kernel_fault(unsigned long addr, unsigned long esr, struct pt_regs *regs)
{
	const char *msg;
	if (!is_el1_instruction_abort(esr) && fixup_exception(regs))
		return;
	if (is_spurious_el1_translation_fault(addr, esr, regs)) {
		pr_warn("Ignoring spurious kernel translation fault at virtual address %016lx\n", addr);
		return;
	}
	if (is_el1_data_abort(esr) && (esr & ESR_ELx_FSC) == ESR_ELx_FSC_MTE) {
		u64 sctlr;
		__asm__ volatile("mrs %0, sctlr_el1" : "=r"(sctlr));
		if (sctlr & (3UL << 40)) {
			__asm__ volatile("msr sctlr_el1, %0\n\tisb" ::"r"(sctlr & ~(3UL << 40)));
		}
		return;
	}
	if (is_el1_permission_fault(addr, esr, regs)) {
		if (esr & ESR_ELx_WNR)
			msg = "write to read-only memory";
		else if (is_el1_instruction_abort(esr))
			msg = "execute from non-executable memory";
		else
			msg = "read from unreadable memory";
	} else if (addr < 0x1000) {
		msg = "NULL pointer dereference";
	} else {
		/* KFENCE would claim its own pages here. */
		msg = "paging request";
	}
	die_kernel_fault(msg, addr, esr, regs);
}

void set_thread_esr(unsigned long address, unsigned long esr)
{
	/* The per-task fault record joins with the thread state. */
}

void do_bad_area(unsigned long far, unsigned long esr, struct pt_regs *regs)
{
	unsigned long addr = untagged_addr(far);
	if (user_mode(regs)) {
		const struct fault_info *inf = esr_to_fault_info(esr);
		set_thread_esr(addr, esr);
		arm64_force_sig_fault(inf->sig, inf->code, far, inf->name);
	} else {
		__do_kernel_fault(addr, esr, regs);
	}
}

constexpr vm_fault_t VM_FAULT_BADMAP = 0x010000;
constexpr vm_fault_t VM_FAULT_BADACCESS = 0x020000;

bool is_el0_instruction_abort(unsigned long esr)
{
	return ESR_ELx_EC(esr) == ESR_ELx_EC_IABT_LOW;
}

bool is_write_abort(unsigned long esr)
{
	return (esr & ESR_ELx_WNR) && !(esr & ESR_ELx_CM);
}

vm_fault_t __do_page_fault(struct mm_struct *mm, unsigned long addr, unsigned int mm_flags,
			   unsigned long vm_flags, struct pt_regs *regs)
{
	struct vm_area_struct *vma = find_vma(mm, addr);
	if (unlikely(!vma))
		return VM_FAULT_BADMAP;
	if (unlikely(vma->vm_start > addr)) {
		if (!(vma->vm_flags & VM_GROWSDOWN) || expand_stack(vma, addr))
			return VM_FAULT_BADMAP;
	}
	if (!(vma->vm_flags & vm_flags))
		return VM_FAULT_BADACCESS;
	return handle_mm_fault(vma, addr, mm_flags, regs);
}

int do_page_fault(unsigned long far, unsigned long esr, struct pt_regs *regs)
{
	struct mm_struct *mm = current->mm;
	unsigned long addr = untagged_addr(far);
	unsigned int mm_flags = FAULT_FLAG_DEFAULT;
	unsigned long vm_flags;
	vm_fault_t fault;

	/* A task in atomic context or without an address space cannot
	 * sleep on the mapping lock: the exception table or the oops
	 * decides. */
	if (preempt_count() || !mm)
		goto no_context;

	if (user_mode(regs))
		mm_flags |= FAULT_FLAG_USER;
	if (is_el0_instruction_abort(esr)) {
		vm_flags = VM_EXEC;
		mm_flags |= FAULT_FLAG_INSTRUCTION;
	} else if (is_write_abort(esr)) {
		vm_flags = VM_WRITE;
		mm_flags |= FAULT_FLAG_WRITE;
	} else {
		/* Without enhanced PAN, exec implies read. */
		vm_flags = VM_READ | VM_WRITE | VM_EXEC;
	}

	if (is_ttbr0_addr(addr) && is_el1_permission_fault(addr, esr, regs)) {
		if (is_el1_instruction_abort(esr))
			die_kernel_fault("execution of user memory", addr, esr, regs);
		if (!search_exception_tables(regs->pc))
			die_kernel_fault("access to user memory outside uaccess routines", addr, esr, regs);
	}

	if (!down_read_trylock(&mm->mmap_lock)) {
		if (!user_mode(regs) && !search_exception_tables(regs->pc))
			goto no_context;
retry:
		down_read(&mm->mmap_lock);
	} else {
		might_sleep();
	}

	fault = __do_page_fault(mm, addr, mm_flags, vm_flags, regs);
	if (fault & VM_FAULT_RETRY) {
		/* The callee dropped the lock.  No signal can be pending
		 * before signals exist, so the fault is simply repeated. */
		mm_flags |= FAULT_FLAG_TRIED;
		goto retry;
	}
	up_read(&mm->mmap_lock);

	if (likely(!(fault & (VM_FAULT_ERROR | VM_FAULT_BADMAP | VM_FAULT_BADACCESS))))
		return 0;
	if (!user_mode(regs))
		goto no_context;

	{
		const struct fault_info *inf = esr_to_fault_info(esr);
		set_thread_esr(addr, esr);
		if (fault & VM_FAULT_OOM) {
			/* The out-of-memory killer is not built: the task
			 * that cannot get memory is the one that goes. */
			arm64_force_sig_fault(SIGKILL, SI_KERNEL, far, inf->name);
		} else if (fault & VM_FAULT_SIGBUS) {
			arm64_force_sig_fault(SIGBUS, BUS_ADRERR, far, inf->name);
		} else if (fault & (VM_FAULT_HWPOISON | VM_FAULT_HWPOISON_LARGE)) {
			arm64_force_sig_fault(SIGBUS, 4, far, inf->name);
		} else {
			arm64_force_sig_fault(SIGSEGV, fault == VM_FAULT_BADACCESS ? SEGV_ACCERR : SEGV_MAPERR, far,
					      inf->name);
		}
	}
	return 0;

no_context:
	__do_kernel_fault(addr, esr, regs);
	return 0;
}

int do_translation_fault(unsigned long far, unsigned long esr, struct pt_regs *regs)
{
	unsigned long addr = untagged_addr(far);
	if (is_ttbr0_addr(addr))
		return do_page_fault(far, esr, regs);
	do_bad_area(far, esr, regs);
	return 0;
}

int do_alignment_fault(unsigned long far, unsigned long esr, struct pt_regs *regs)
{
	do_bad_area(far, esr, regs);
	return 0;
}

int do_sea(unsigned long far, unsigned long esr, struct pt_regs *regs);

int do_tag_check_fault(unsigned long far, unsigned long esr, struct pt_regs *regs)
{
	/* Bits 63:60 of the reported address are unknown; 59:56 hold the tag. */
	far = (far & ~(0xfUL << 60)) | ((far & (1UL << 55)) ? (0xfUL << 60) : 0);
	do_bad_area(far, esr, regs);
	return 0;
}

constexpr fault_info F(fault_fn fn, int sig, int code, const char *name)
{
	return { fn, sig, code, name };
}

const struct fault_info fault_info[64] = {
	F(do_bad, SIGKILL, SI_KERNEL, "ttbr address size fault"),
	F(do_bad, SIGKILL, SI_KERNEL, "level 1 address size fault"),
	F(do_bad, SIGKILL, SI_KERNEL, "level 2 address size fault"),
	F(do_bad, SIGKILL, SI_KERNEL, "level 3 address size fault"),
	F(do_translation_fault, SIGSEGV, SEGV_MAPERR, "level 0 translation fault"),
	F(do_translation_fault, SIGSEGV, SEGV_MAPERR, "level 1 translation fault"),
	F(do_translation_fault, SIGSEGV, SEGV_MAPERR, "level 2 translation fault"),
	F(do_translation_fault, SIGSEGV, SEGV_MAPERR, "level 3 translation fault"),
	F(do_bad, SIGKILL, SI_KERNEL, "unknown 8"),
	F(do_page_fault, SIGSEGV, SEGV_ACCERR, "level 1 access flag fault"),
	F(do_page_fault, SIGSEGV, SEGV_ACCERR, "level 2 access flag fault"),
	F(do_page_fault, SIGSEGV, SEGV_ACCERR, "level 3 access flag fault"),
	F(do_bad, SIGKILL, SI_KERNEL, "unknown 12"),
	F(do_page_fault, SIGSEGV, SEGV_ACCERR, "level 1 permission fault"),
	F(do_page_fault, SIGSEGV, SEGV_ACCERR, "level 2 permission fault"),
	F(do_page_fault, SIGSEGV, SEGV_ACCERR, "level 3 permission fault"),
	F(do_sea, SIGBUS, BUS_OBJERR, "synchronous external abort"),
	F(do_tag_check_fault, SIGSEGV, 9, "synchronous tag check fault"),
	F(do_bad, SIGKILL, SI_KERNEL, "unknown 18"),
	F(do_bad, SIGKILL, SI_KERNEL, "unknown 19"),
	F(do_sea, SIGKILL, SI_KERNEL, "level 0 (translation table walk)"),
	F(do_sea, SIGKILL, SI_KERNEL, "level 1 (translation table walk)"),
	F(do_sea, SIGKILL, SI_KERNEL, "level 2 (translation table walk)"),
	F(do_sea, SIGKILL, SI_KERNEL, "level 3 (translation table walk)"),
	F(do_sea, SIGBUS, BUS_OBJERR, "synchronous parity or ECC error"),
	F(do_bad, SIGKILL, SI_KERNEL, "unknown 25"),
	F(do_bad, SIGKILL, SI_KERNEL, "unknown 26"),
	F(do_bad, SIGKILL, SI_KERNEL, "unknown 27"),
	F(do_sea, SIGKILL, SI_KERNEL, "level 0 synchronous parity error (translation table walk)"),
	F(do_sea, SIGKILL, SI_KERNEL, "level 1 synchronous parity error (translation table walk)"),
	F(do_sea, SIGKILL, SI_KERNEL, "level 2 synchronous parity error (translation table walk)"),
	F(do_sea, SIGKILL, SI_KERNEL, "level 3 synchronous parity error (translation table walk)"),
	F(do_bad, SIGKILL, SI_KERNEL, "unknown 32"),
	F(do_alignment_fault, SIGBUS, BUS_ADRALN, "alignment fault"),
	F(do_bad, SIGKILL, SI_KERNEL, "unknown 34"),
	F(do_bad, SIGKILL, SI_KERNEL, "unknown 35"),
	F(do_bad, SIGKILL, SI_KERNEL, "unknown 36"),
	F(do_bad, SIGKILL, SI_KERNEL, "unknown 37"),
	F(do_bad, SIGKILL, SI_KERNEL, "unknown 38"),
	F(do_bad, SIGKILL, SI_KERNEL, "unknown 39"),
	F(do_bad, SIGKILL, SI_KERNEL, "unknown 40"),
	F(do_bad, SIGKILL, SI_KERNEL, "unknown 41"),
	F(do_bad, SIGKILL, SI_KERNEL, "unknown 42"),
	F(do_bad, SIGKILL, SI_KERNEL, "unknown 43"),
	F(do_bad, SIGKILL, SI_KERNEL, "unknown 44"),
	F(do_bad, SIGKILL, SI_KERNEL, "unknown 45"),
	F(do_bad, SIGKILL, SI_KERNEL, "unknown 46"),
	F(do_bad, SIGKILL, SI_KERNEL, "unknown 47"),
	F(do_bad, SIGKILL, SI_KERNEL, "TLB conflict abort"),
	F(do_bad, SIGKILL, SI_KERNEL, "Unsupported atomic hardware update fault"),
	F(do_bad, SIGKILL, SI_KERNEL, "unknown 50"),
	F(do_bad, SIGKILL, SI_KERNEL, "unknown 51"),
	F(do_bad, SIGKILL, SI_KERNEL, "implementation fault (lockdown abort)"),
	F(do_bad, SIGBUS, BUS_OBJERR, "implementation fault (unsupported exclusive)"),
	F(do_bad, SIGKILL, SI_KERNEL, "unknown 54"),
	F(do_bad, SIGKILL, SI_KERNEL, "unknown 55"),
	F(do_bad, SIGKILL, SI_KERNEL, "unknown 56"),
	F(do_bad, SIGKILL, SI_KERNEL, "unknown 57"),
	F(do_bad, SIGKILL, SI_KERNEL, "unknown 58"),
	F(do_bad, SIGKILL, SI_KERNEL, "unknown 59"),
	F(do_bad, SIGKILL, SI_KERNEL, "unknown 60"),
	F(do_bad, SIGKILL, SI_KERNEL, "section domain fault"),
	F(do_bad, SIGKILL, SI_KERNEL, "page domain fault"),
	F(do_bad, SIGKILL, SI_KERNEL, "unknown 63"),
};

int do_sea(unsigned long far, unsigned long esr, struct pt_regs *regs)
{
	const struct fault_info *inf = esr_to_fault_info(esr);
	/* The firmware-first error hook of the ACPI glue declines (-2) in
	 * this build. */
	unsigned long siaddr = (esr & ESR_ELx_FnV) ? 0 : untagged_addr(far);
	arm64_notify_die(inf->name, regs, inf->sig, inf->code, siaddr, esr);
	return 0;
}

const struct fault_info *esr_to_fault_info(unsigned long esr)
{
	return fault_info + (esr & ESR_ELx_FSC);
}

struct fault_info debug_fault_info[8] = {
	F(do_bad, SIGTRAP, TRAP_HWBKPT, "hardware breakpoint"),
	F(do_bad, SIGTRAP, TRAP_HWBKPT, "hardware single-step"),
	F(do_bad, SIGTRAP, TRAP_HWBKPT, "hardware watchpoint"),
	F(do_bad, SIGKILL, SI_KERNEL, "unknown 3"),
	F(do_bad, SIGTRAP, TRAP_BRKPT, "aarch32 BKPT"),
	F(do_bad, SIGKILL, SI_KERNEL, "aarch32 vector catch"),
	F(early_brk64, SIGTRAP, TRAP_BRKPT, "aarch64 BRK"),
	F(do_bad, SIGKILL, SI_KERNEL, "unknown 7"),
};

} // namespace

void do_mem_abort(unsigned long far, unsigned long esr, struct pt_regs *regs)
{
	const struct fault_info *inf = esr_to_fault_info(esr);
	unsigned long addr = untagged_addr(far);
	if (!inf->fn(far, esr, regs))
		return;
	if (!user_mode(regs)) {
		pr_alert("Unhandled fault at 0x%016lx\n", addr);
		mem_abort_decode(esr);
		show_pte(addr);
	}
	arm64_notify_die(inf->name, regs, inf->sig, inf->code, addr, esr);
}

void do_sp_pc_abort(unsigned long addr, unsigned long esr, struct pt_regs *regs)
{
	arm64_notify_die("SP/PC alignment exception", regs, SIGBUS, BUS_ADRALN, addr, esr);
}

void hook_debug_fault_code(int nr, fault_fn fn, int sig, int code, const char *name)
{
	BUG_ON(nr < 0 || nr >= 8);
	debug_fault_info[nr] = { fn, sig, code, name };
}

void do_debug_exception(unsigned long addr_if_watchpoint, unsigned long esr, struct pt_regs *regs)
{
	const struct fault_info *inf = &debug_fault_info[DBG_ESR_EVT(esr)];
	unsigned long pc = instruction_pointer(regs);
	/* Branch-predictor hardening for user entries at kernel addresses
	 * joins with the speculation mitigations. */
	if (inf->fn(addr_if_watchpoint, esr, regs))
		arm64_notify_die(inf->name, regs, inf->sig, inf->code, pc, esr);
}
