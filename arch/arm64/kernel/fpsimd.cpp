/* FP/SIMD and SVE register state: the per-task state, the per-CPU record
 * of whose state the registers hold, lazy loading on the way back to user
 * mode, the context switch, exec and fork, kernel-mode use, and the SVE
 * access and FP exception traps.  SVE is enabled for a task at its first
 * SVE instruction (the access trap) and dropped at every system call. */
#include <vemar/init.h>
#include <vemar/percpu.h>
#include <vemar/preempt.h>
#include <vemar/interrupt.h>
#include <vemar/printk.h>
#include <vemar/sched.h>
#include <vemar/slab.h>
#include <vemar/string.h>
#include <vemar/bug.h>
#include <vemar/errno.h>
#include <asm/fpsimd.h>
#include <asm/ptrace.h>
#include <asm/traps.h>
#include <asm/irqflags.h>
#include <asm/cpufeature.h>
#include <asm/virt.h>
#include <vemar/bitmap.h>

#define SIGFPE 8

namespace {

/* What this CPU's registers hold: a task's FP/SIMD state, its SVE state
 * and that state's vector length; st == nullptr: nothing usable. */
struct fpsimd_last_state_struct {
	struct fpsimd_regs *st;
	void *sve_state;
	unsigned int sve_vl;
};

} // namespace

DEFINE_PER_CPU(struct fpsimd_last_state_struct, fpsimd_last_state);
DEFINE_PER_CPU(bool, fpsimd_context_busy);

unsigned int sve_max_vl = SVE_VL_MIN;
/* The largest length a guest could be given on every CPU. */
unsigned int sve_max_virtualisable_vl = SVE_VL_MIN;
/* The length new programs start with; its sysctl is in fpsimd_sysctl.cpp. */
int sve_default_vl = -1;
/* Bit 512 - VQ set for every VQ all CPUs support, and for every VQ at least
 * one CPU supports: the first set bit at or after a position is the largest
 * supported VQ at or below a request. */
unsigned long sve_vq_map[SVE_VQ_MAX / 64];
unsigned long sve_vq_partial_map[SVE_VQ_MAX / 64];

namespace {

bool have_fpsimd;
bool have_sve;

constexpr unsigned long CPACR_EL1_ZEN_EL1EN = 1UL << 16;
constexpr unsigned long CPACR_EL1_ZEN_EL0EN = 1UL << 17;

inline unsigned long read_cpacr()
{
	unsigned long v;
	__asm__ volatile("mrs %0, cpacr_el1" : "=r"(v));
	return v;
}

inline void write_cpacr(unsigned long v)
{
	__asm__ volatile("msr cpacr_el1, %0\n\tisb" ::"r"(v) : "memory");
}

inline void cpacr_update(unsigned long clear, unsigned long set)
{
	unsigned long old = read_cpacr(), v = (old & ~clear) | set;
	if (v != old)
		write_cpacr(v);
}

inline unsigned long *flags_of(struct task_struct *t)
{
	return &t->thread_info.flags;
}

inline bool test_flag(struct task_struct *t, int bit)
{
	return __atomic_load_n(flags_of(t), __ATOMIC_RELAXED) & (1UL << bit);
}

inline void set_flag(struct task_struct *t, int bit)
{
	__atomic_fetch_or(flags_of(t), 1UL << bit, __ATOMIC_RELAXED);
}

inline void clear_flag(struct task_struct *t, int bit)
{
	__atomic_fetch_and(flags_of(t), ~(1UL << bit), __ATOMIC_RELAXED);
}

inline bool test_and_clear_flag(struct task_struct *t, int bit)
{
	return __atomic_fetch_and(flags_of(t), ~(1UL << bit), __ATOMIC_SEQ_CST) & (1UL << bit);
}

inline unsigned int vq_of(unsigned int vl)
{
	return vl / 16;
}

inline bool vl_valid(unsigned int vl)
{
	return vl % 16 == 0 && vl >= SVE_VL_MIN && vl <= 16 * SVE_VQ_MAX;
}

inline void *sve_ffr(struct task_struct *t)
{
	return static_cast<u8 *>(t->thread.sve_state) + SVE_FFR_OFFSET(vq_of(t->thread.sve_task_vl));
}

/* ---- the context guard ------------------------------------------------ */

void __get_cpu_fpsimd_context()
{
	bool busy = __this_cpu_read(fpsimd_context_busy);
	WARN_ON(busy);
	__this_cpu_write(fpsimd_context_busy, true);
}

void __put_cpu_fpsimd_context()
{
	bool busy = __this_cpu_read(fpsimd_context_busy);
	WARN_ON(!busy);
	__this_cpu_write(fpsimd_context_busy, false);
}

void get_cpu_fpsimd_context()
{
	local_bh_disable();
	__get_cpu_fpsimd_context();
}

void put_cpu_fpsimd_context()
{
	__put_cpu_fpsimd_context();
	local_bh_enable();
}

bool have_cpu_fpsimd_context()
{
	return (preempt_count() || irqs_disabled()) && __this_cpu_read(fpsimd_context_busy);
}

/* ---- save, load, bind --------------------------------------------------- */

void fpsimd_save()
{
	struct fpsimd_last_state_struct *last = this_cpu_ptr(&fpsimd_last_state);
	WARN_ON(!have_cpu_fpsimd_context());
	if (test_flag(current, TIF_FOREIGN_FPSTATE))
		return;
	if (test_flag(current, TIF_SVE) && last->sve_state) {
		if (WARN_ON(sve_get_vl() != last->sve_vl)) {
			/* The registers cannot be trusted: nothing is saved and
			 * the task dies. */
			arm64_force_sig_fault(SIGKILL, SI_KERNEL, 0, "SVE length mismatch");
			return;
		}
		sve_save_state(static_cast<u8 *>(last->sve_state) + SVE_FFR_OFFSET(vq_of(last->sve_vl)),
			       &last->st->fpsr);
	} else if (last->st) {
		fpsimd_save_state(last->st);
	}
}

void fpsimd_bind_task_to_cpu()
{
	struct fpsimd_last_state_struct *last = this_cpu_ptr(&fpsimd_last_state);
	last->st = &current->thread.fpsimd_state;
	last->sve_state = current->thread.sve_state;
	last->sve_vl = current->thread.sve_task_vl;
	current->thread.fp_state_cpu = smp_processor_id();
	if (have_sve)
		cpacr_update(CPACR_EL1_ZEN_EL0EN, test_flag(current, TIF_SVE) ? CPACR_EL1_ZEN_EL0EN : 0);
}

void task_fpsimd_load()
{
	WARN_ON(!have_cpu_fpsimd_context());
	if (test_flag(current, TIF_SVE) && current->thread.sve_state)
		sve_load_state(sve_ffr(current), &current->thread.fpsimd_state.fpsr,
			       vq_of(current->thread.sve_task_vl) - 1);
	else
		fpsimd_load_state(&current->thread.fpsimd_state);
}

void fpsimd_flush_cpu_state()
{
	__this_cpu_write(fpsimd_last_state.st, nullptr);
	set_flag(current, TIF_FOREIGN_FPSTATE);
}

/* ---- SVE helpers ---------------------------------------------------------- */

void sve_free(struct task_struct *t)
{
	kfree(t->thread.sve_state);
	t->thread.sve_state = nullptr;
}

void fpsimd_to_sve(struct task_struct *t)
{
	unsigned int vl = t->thread.sve_task_vl;
	auto *z = static_cast<u8 *>(t->thread.sve_state);
	for (int i = 0; i < 32; i++)
		memcpy(z + i * vl, &t->thread.fpsimd_state.vregs[i], 16);
}

void sve_to_fpsimd(struct task_struct *t)
{
	unsigned int vl = t->thread.sve_task_vl;
	auto *z = static_cast<const u8 *>(t->thread.sve_state);
	for (int i = 0; i < 32; i++)
		memcpy(&t->thread.fpsimd_state.vregs[i], z + i * vl, 16);
}

/* Probes the lengths this CPU supports: the hardware gives the largest
 * supported length at or below the one asked for. */
void sve_probe_vqs(unsigned long *map)
{
	cpacr_update(0, CPACR_EL1_ZEN_EL1EN);
	bitmap_zero(map, SVE_VQ_MAX);
	for (unsigned int vq = SVE_VQ_MAX; vq >= 1; vq--) {
		sve_set_vq(vq - 1);
		unsigned int got = vq_of(sve_get_vl());
		__set_bit(SVE_VQ_MAX - got, map);
		vq = got;
	}
}

bool vq_map_test(unsigned int bit)
{
	return test_bit(bit, sve_vq_map);
}

} // namespace

extern "C" {

/* ZCR_EL1 with its length field as this CPU's largest: the register the
 * identification code sanitises across CPUs. */
u64 read_zcr_features(void)
{
	cpacr_update(0, CPACR_EL1_ZEN_EL1EN);
	sve_set_vq(0x1ff);
	u64 zcr = read_sysreg(s3_0_c1_c2_0);
	return (zcr & ~0x1ffUL) | (vq_of(sve_get_vl()) - 1);
}

void __init sve_init_vq_map(void)
{
	sve_probe_vqs(sve_vq_map);
	bitmap_copy(sve_vq_partial_map, sve_vq_map, SVE_VQ_MAX);
}

/* A CPU brought up at boot narrows the common lengths and widens the
 * partial ones. */
void sve_update_vq_map(void)
{
	DECLARE_BITMAP(tmp, SVE_VQ_MAX);
	sve_probe_vqs(tmp);
	bitmap_and(sve_vq_map, sve_vq_map, tmp, SVE_VQ_MAX);
	bitmap_or(sve_vq_partial_map, sve_vq_partial_map, tmp, SVE_VQ_MAX);
}

/* A CPU coming up once the lengths are fixed must support all of them
 * and, under a hypervisor, none a guest could be given but not run. */
int sve_verify_vq_map(void)
{
	DECLARE_BITMAP(tmp, SVE_VQ_MAX);
	sve_probe_vqs(tmp);
	bitmap_complement(tmp, tmp, SVE_VQ_MAX);
	if (bitmap_intersects(tmp, sve_vq_map, SVE_VQ_MAX)) {
		pr_warn("SVE: cpu%d: Required vector length(s) missing\n", smp_processor_id());
		return -EINVAL;
	}
	if (!is_hyp_mode_available())
		return 0;
	/* The smallest length this CPU has and the system does not. */
	bitmap_complement(tmp, tmp, SVE_VQ_MAX);
	bitmap_andnot(tmp, tmp, sve_vq_map, SVE_VQ_MAX);
	unsigned long b = find_last_bit(tmp, SVE_VQ_MAX);
	if (b >= SVE_VQ_MAX)
		return 0;
	if (16 * (SVE_VQ_MAX - b) <= sve_max_virtualisable_vl) {
		pr_warn("SVE: cpu%d: Unsupported vector length(s) present\n", smp_processor_id());
		return -EINVAL;
	}
	return 0;
}

/* Once the capabilities are final: the system's lengths from the maps and
 * the sanitised ZCR_EL1. */
void __init sve_setup(void)
{
	if (!cpus_have_cap(ARM64_CAP_SVE))
		return;
	have_sve = true;
	if (WARN_ON(!vq_map_test(SVE_VQ_MAX - 1)))
		__set_bit(SVE_VQ_MAX - 1, sve_vq_map);
	sve_max_vl = 16 * (unsigned int)((read_sanitised_ftr_reg(SYS_ZCR_EL1) & 0x1ff) + 1);
	WARN_ON(!vq_map_test(SVE_VQ_MAX - vq_of(sve_max_vl)));
	sve_default_vl = (int)find_supported_vector_length(64);

	/* The smallest length only some CPUs have bounds what a guest may
	 * be given from below. */
	DECLARE_BITMAP(tmp, SVE_VQ_MAX);
	bitmap_andnot(tmp, sve_vq_partial_map, sve_vq_map, SVE_VQ_MAX);
	unsigned long b = find_last_bit(tmp, SVE_VQ_MAX);
	if (b >= SVE_VQ_MAX)
		sve_max_virtualisable_vl = 16 * SVE_VQ_MAX;
	else if (WARN_ON(b == SVE_VQ_MAX - 1))
		sve_max_virtualisable_vl = SVE_VL_MIN;
	else
		sve_max_virtualisable_vl = 16 * (unsigned int)(SVE_VQ_MAX - 1 - b);
	if (sve_max_virtualisable_vl > sve_max_vl)
		sve_max_virtualisable_vl = sve_max_vl;

	pr_info("SVE: maximum available vector length %u bytes per vector\n", sve_max_vl);
	pr_info("SVE: default vector length %u bytes per vector\n", sve_default_vl);
	if (sve_max_virtualisable_vl < sve_max_vl)
		pr_warn("SVE: unvirtualisable vector lengths present\n");
}

} // extern "C"

namespace {

inline bool cpu_has_fp()
{
	unsigned long pfr0;
	__asm__("mrs %0, id_aa64pfr0_el1" : "=r"(pfr0));
	return ((pfr0 >> 16) & 0xf) != 0xf;
}

inline bool cpu_has_asimd()
{
	unsigned long pfr0;
	__asm__("mrs %0, id_aa64pfr0_el1" : "=r"(pfr0));
	return ((pfr0 >> 20) & 0xf) != 0xf;
}


} // namespace

/* SVE was set up with the final capabilities (sve_setup); this reports
 * what the boot CPU lacks. */
extern "C" int __init fpsimd_init(void)
{
	have_fpsimd = cpu_has_fp();
	if (!have_fpsimd)
		pr_notice("Floating-point is not implemented\n");
	if (!cpu_has_asimd())
		pr_notice("Advanced SIMD is not implemented\n");
	return 0;
}


core_initcall(fpsimd_init);

extern "C" {

/* The task's SVE area at its length, zeroed; false without memory. */
bool sve_alloc(struct task_struct *t)
{
	size_t size = SVE_STATE_SIZE(vq_of(t->thread.sve_task_vl));
	if (t->thread.sve_state) {
		memset(t->thread.sve_state, 0, size);
		return true;
	}
	t->thread.sve_state = kzalloc(size, GFP_KERNEL);
	return t->thread.sve_state != nullptr;
}

bool system_supports_fpsimd(void)
{
	return have_fpsimd;
}

bool system_supports_sve(void)
{
	return have_sve;
}

unsigned int find_supported_vector_length(unsigned int vl)
{
	if (WARN_ON(!vl_valid(vl)))
		vl = SVE_VL_MIN;
	if (vl > sve_max_vl)
		vl = sve_max_vl;
	for (unsigned int bit = SVE_VQ_MAX - vq_of(vl); bit < SVE_VQ_MAX; bit++)
		if (vq_map_test(bit))
			return 16 * (SVE_VQ_MAX - bit);
	return SVE_VL_MIN;
}

void fpsimd_thread_switch(struct task_struct *next)
{
	if (!have_fpsimd)
		return;
	__get_cpu_fpsimd_context();
	fpsimd_save();
	/* A task coming back to the CPU whose registers still hold its state
	 * skips the reload. */
	bool wrong_task = __this_cpu_read(fpsimd_last_state.st) != &next->thread.fpsimd_state;
	bool wrong_cpu = next->thread.fp_state_cpu != (unsigned int)smp_processor_id();
	if (wrong_task || wrong_cpu)
		set_flag(next, TIF_FOREIGN_FPSTATE);
	else
		clear_flag(next, TIF_FOREIGN_FPSTATE);
	__put_cpu_fpsimd_context();
}

void fpsimd_restore_current_state(void)
{
	if (!have_fpsimd) {
		clear_flag(current, TIF_FOREIGN_FPSTATE);
		return;
	}
	get_cpu_fpsimd_context();
	if (test_and_clear_flag(current, TIF_FOREIGN_FPSTATE)) {
		task_fpsimd_load();
		fpsimd_bind_task_to_cpu();
	}
	put_cpu_fpsimd_context();
}

void fpsimd_flush_task_state(struct task_struct *t)
{
	t->thread.fp_state_cpu = NR_CPUS;
	set_flag(t, TIF_FOREIGN_FPSTATE);
	__asm__ volatile("" ::: "memory");
}

void fpsimd_flush_thread(void)
{
	if (!have_fpsimd)
		return;
	get_cpu_fpsimd_context();
	fpsimd_flush_task_state(current);
	memset(&current->thread.fpsimd_state, 0, sizeof(current->thread.fpsimd_state));
	if (have_sve) {
		clear_flag(current, TIF_SVE);
		sve_free(current);
		unsigned int vl = current->thread.sve_exec_vl;
		if (!vl)
			vl = sve_default_vl > 0 ? (unsigned int)sve_default_vl : SVE_VL_MIN;
		if (WARN_ON(!vl_valid(vl)))
			vl = SVE_VL_MIN;
		unsigned int supported = find_supported_vector_length(vl);
		if (WARN_ON(supported != vl))
			vl = supported;
		current->thread.sve_task_vl = vl;
		if (!test_flag(current, TIF_SVE_VL_INHERIT))
			current->thread.sve_exec_vl = 0;
	}
	put_cpu_fpsimd_context();
}

void fpsimd_release_task(struct task_struct *t)
{
	sve_free(t);
}

void fpsimd_preserve_current_state(void)
{
	if (!have_fpsimd)
		return;
	get_cpu_fpsimd_context();
	fpsimd_save();
	put_cpu_fpsimd_context();
}

void fpsimd_signal_preserve_current_state(void)
{
	fpsimd_preserve_current_state();
	if (test_flag(current, TIF_SVE) && current->thread.sve_state)
		sve_to_fpsimd(current);
}

void fpsimd_update_current_state(const struct fpsimd_regs *state)
{
	if (!have_fpsimd)
		return;
	get_cpu_fpsimd_context();
	current->thread.fpsimd_state = *state;
	if (test_flag(current, TIF_SVE) && current->thread.sve_state)
		fpsimd_to_sve(current);
	task_fpsimd_load();
	fpsimd_bind_task_to_cpu();
	clear_flag(current, TIF_FOREIGN_FPSTATE);
	put_cpu_fpsimd_context();
}

void fpsimd_sync_to_sve(struct task_struct *t)
{
	if (test_flag(t, TIF_SVE) && t->thread.sve_state)
		fpsimd_to_sve(t);
}

void sve_sync_to_fpsimd(struct task_struct *t)
{
	if (test_flag(t, TIF_SVE) && t->thread.sve_state)
		sve_to_fpsimd(t);
}

void sve_sync_from_fpsimd_zeropad(struct task_struct *t)
{
	if (!test_flag(t, TIF_SVE) || !t->thread.sve_state)
		return;
	memset(t->thread.sve_state, 0, SVE_STATE_SIZE(vq_of(t->thread.sve_task_vl)));
	fpsimd_to_sve(t);
}

void fpsimd_save_and_flush_cpu_state(void)
{
	if (!have_fpsimd)
		return;
	unsigned long flags = local_irq_save();
	__get_cpu_fpsimd_context();
	fpsimd_save();
	fpsimd_flush_cpu_state();
	__put_cpu_fpsimd_context();
	local_irq_restore(flags);
}

void fpsimd_copy_thread(struct task_struct *child)
{
	/* The copy of the descriptor was taken from the parent's memory; for
	 * a user parent the live registers may be newer. */
	if (current->mm && child->mm && !(current->flags & PF_KTHREAD)) {
		fpsimd_preserve_current_state();
		child->thread.fpsimd_state = current->thread.fpsimd_state;
		if (test_flag(current, TIF_SVE) && current->thread.sve_state) {
			child->thread.sve_state = current->thread.sve_state;
			sve_to_fpsimd(child);
		}
	}
	child->thread.sve_state = nullptr;
	clear_flag(child, TIF_SVE);
	clear_flag(child, TIF_MTE_ASYNC_FAULT);
	fpsimd_flush_task_state(child);
}

void sve_user_discard(void)
{
	if (!have_sve)
		return;
	clear_flag(current, TIF_SVE);
	/* The next SVE instruction traps and brings SVE back. */
	cpacr_update(CPACR_EL1_ZEN_EL0EN, 0);
}

bool may_use_simd(void)
{
	return have_fpsimd && !in_hardirq() && !irqs_disabled() && !in_nmi() &&
	       !__this_cpu_read(fpsimd_context_busy);
}

void kernel_neon_begin(void)
{
	if (WARN_ON(!have_fpsimd) || WARN_ON(!may_use_simd()))
		return;
	get_cpu_fpsimd_context();
	fpsimd_save();
	fpsimd_flush_cpu_state();
}

void kernel_neon_end(void)
{
	if (!have_fpsimd)
		return;
	put_cpu_fpsimd_context();
}

int sve_set_vector_length(struct task_struct *task, unsigned long vl, unsigned long flags)
{
	constexpr unsigned long VL_INHERIT = 1UL << 17, SET_VL_ONEXEC = 1UL << 18;
	if (flags & ~(VL_INHERIT | SET_VL_ONEXEC))
		return -EINVAL;
	if (!vl_valid((unsigned int)vl) || vl > 16 * SVE_VQ_MAX)
		return -EINVAL;
	if (vl > SVE_VL_ARCH_MAX)
		vl = SVE_VL_ARCH_MAX;
	vl = find_supported_vector_length((unsigned int)vl);
	task->thread.sve_exec_vl = (flags & (VL_INHERIT | SET_VL_ONEXEC)) ? (unsigned int)vl : 0;
	if (!(flags & SET_VL_ONEXEC) && vl != task->thread.sve_task_vl) {
		if (task == current) {
			get_cpu_fpsimd_context();
			fpsimd_save();
		}
		fpsimd_flush_task_state(task);
		if (test_and_clear_flag(task, TIF_SVE) && task->thread.sve_state)
			sve_to_fpsimd(task);
		if (task == current)
			put_cpu_fpsimd_context();
		sve_free(task);
		task->thread.sve_task_vl = (unsigned int)vl;
	}
	if (flags & VL_INHERIT)
		set_flag(task, TIF_SVE_VL_INHERIT);
	else
		clear_flag(task, TIF_SVE_VL_INHERIT);
	return 0;
}

/* First SVE instruction of a task: give it an SVE state and let EL0 use
 * SVE until the next system call. */
void do_sve_acc(unsigned long esr, struct pt_regs *regs)
{
	if (!have_sve) {
		force_signal_inject(SIGILL, ILL_ILLOPC, regs->pc, 0);
		return;
	}
	WARN_ON(test_flag(current, TIF_SVE));
	if (!current->thread.sve_task_vl)
		current->thread.sve_task_vl = sve_default_vl > 0 ? (unsigned int)sve_default_vl : SVE_VL_MIN;
	if (!sve_alloc(current)) {
		arm64_force_sig_fault(SIGKILL, SI_KERNEL, 0, "SVE state allocation");
		return;
	}
	get_cpu_fpsimd_context();
	set_flag(current, TIF_SVE);
	if (!test_flag(current, TIF_FOREIGN_FPSTATE)) {
		unsigned long vq_minus_1 = vq_of(current->thread.sve_task_vl) - 1;
		sve_set_vq(vq_minus_1);
		sve_flush_live(vq_minus_1);
		fpsimd_bind_task_to_cpu();
	} else {
		fpsimd_to_sve(current);
	}
	put_cpu_fpsimd_context();
}

/* FP/SIMD is never trapped at EL0. */
void do_fpsimd_acc(unsigned long esr, struct pt_regs *regs)
{
	WARN_ON(1);
}

/* A trapped floating-point exception: SIGFPE with the first cause set. */
void do_fpsimd_exc(unsigned long esr, struct pt_regs *regs)
{
	int code = 14; /* FPE_FLTUNK */
	if (esr & (1UL << 23)) {
		if (esr & 1)
			code = 7; /* FPE_FLTINV */
		else if (esr & 2)
			code = 3; /* FPE_FLTDIV */
		else if (esr & 4)
			code = 4; /* FPE_FLTOVF */
		else if (esr & 8)
			code = 5; /* FPE_FLTUND */
		else if (esr & 16)
			code = 6; /* FPE_FLTRES */
	}
	arm64_force_sig_fault(SIGFPE, code, regs->pc, "FP exception");
}

} // extern "C"
