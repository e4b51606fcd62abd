/* Boot-time code patching: each alternative record whose capability is
 * present has its default sequence overwritten by the replacement, fixed
 * up for its new place (immediate branches that leave the replacement,
 * ADRP pages).  The boot CPU patches the boot-scope capabilities first;
 * everything else is patched once all boot-time CPUs are up, with the
 * other CPUs held spinning on a plain flag (the stop-machine code may be
 * among what changes). */
#include <asm/alternative.h>
#include <asm/insn.h>
#include <asm/memory.h>
#include <vemar/bitops.h>
#include <vemar/bug.h>
#include <vemar/cpumask.h>
#include <vemar/init.h>
#include <vemar/mm.h>
#include <vemar/printk.h>
#include <vemar/smp.h>
#include <vemar/stop_machine.h>

#undef pr_fmt
#define pr_fmt(fmt) "alternatives: " fmt

__BEGIN_DECLS
extern struct alt_instr __alt_instructions[], __alt_instructions_end[];
__END_DECLS

namespace {

constexpr unsigned int NR_ALT_BITS = ARM64_NCAPS + 1; /* and the callbacks */

DECLARE_BITMAP(applied_alternatives, ARM64_NCAPS);
volatile int all_alternatives_applied;

__le32 *alt_orig_ptr(struct alt_instr *a)
{
	return (__le32 *)((unsigned long)&a->orig_offset + a->orig_offset);
}

__le32 *alt_repl_ptr(struct alt_instr *a)
{
	return (__le32 *)((unsigned long)&a->alt_offset + a->alt_offset);
}

/* A branch whose target lies inside the replacement moves with it. */
bool branch_insn_requires_update(struct alt_instr *alt, unsigned long pc)
{
	unsigned long replptr = (unsigned long)alt_repl_ptr(alt);
	return !(pc >= replptr && pc <= replptr + alt->alt_len);
}

u32 get_alt_insn(struct alt_instr *alt, __le32 *insnptr, __le32 *altinsnptr)
{
	u32 insn = *altinsnptr;
	if (aarch64_insn_is_branch_imm(insn)) {
		s32 offset = aarch64_get_branch_offset(insn);
		unsigned long target = (unsigned long)altinsnptr + offset;
		if (branch_insn_requires_update(alt, target)) {
			offset = (s32)(target - (unsigned long)insnptr);
			insn = aarch64_set_branch_offset(insn, offset);
		}
	} else if (aarch64_insn_is_adrp(insn)) {
		/* The same 4 KiB page from the new place. */
		s32 orig_offset = aarch64_insn_adrp_get_offset(insn);
		unsigned long target = ((unsigned long)altinsnptr & ~0xfffUL) + orig_offset;
		s32 new_offset = (s32)(target - ((unsigned long)insnptr & ~0xfffUL));
		insn = aarch64_insn_adrp_set_offset(insn, new_offset);
	} else if (aarch64_insn_uses_literal(insn)) {
		/* A literal load cannot be moved. */
		BUG();
	}
	return insn;
}

void patch_alternative(struct alt_instr *alt, __le32 *origptr, __le32 *updptr, int nr_inst)
{
	__le32 *replptr = alt_repl_ptr(alt);
	for (int i = 0; i < nr_inst; i++)
		updptr[i] = get_alt_insn(alt, origptr + i, replptr + i);
}

/* Cleans the patched words to the point of coherency with the sanitised
 * line size; never patched itself. */
noinline void clean_dcache_range_nopatch(unsigned long start, unsigned long end)
{
	u64 ctr = read_sanitised_ftr_reg(SYS_CTR_EL0);
	unsigned long d_size = 4UL << ((ctr >> 16) & 0xf);
	for (unsigned long cur = start & ~(d_size - 1); cur < end; cur += d_size)
		__asm__ volatile("dc civac, %0" ::"r"(cur) : "memory");
}

void __apply_alternatives(struct alt_instr *begin, struct alt_instr *end, bool is_module,
			  const unsigned long *feature_mask)
{
	static bool logged;
	for (struct alt_instr *alt = begin; alt < end; alt++) {
		if (!test_bit(alt->cpufeature, feature_mask))
			continue;
		/* A capability's sites wait until the capability is present. */
		if (alt->cpufeature < ARM64_CB_PATCH && !cpus_have_cap(alt->cpufeature))
			continue;
		if (alt->cpufeature == ARM64_CB_PATCH)
			BUG_ON(alt->alt_len != 0);
		else
			BUG_ON(alt->alt_len != alt->orig_len);
		if (!logged) {
			logged = true;
			pr_info("patching kernel code\n");
		}
		__le32 *origptr = alt_orig_ptr(alt);
		/* The image's text is read-only; its linear alias is not. */
		__le32 *updptr = is_module ? origptr : (__le32 *)__va(__pa_symbol(origptr));
		int nr_inst = alt->orig_len / AARCH64_INSN_SIZE;
		if (alt->cpufeature < ARM64_CB_PATCH)
			patch_alternative(alt, origptr, updptr, nr_inst);
		else
			((alternative_cb_t)alt_repl_ptr(alt))(alt, origptr, updptr, nr_inst);
		if (!is_module)
			clean_dcache_range_nopatch((unsigned long)updptr, (unsigned long)(updptr + nr_inst));
	}
	if (!is_module) {
		__asm__ volatile("dsb ish" ::: "memory");
		if (!cpus_have_cap(ARM64_CAP_CACHE_DIC))
			__asm__ volatile("ic ialluis\n\tdsb ish" ::: "memory");
		__asm__ volatile("isb" ::: "memory");
		for (unsigned int i = 0; i < ARM64_NCAPS; i++)
			if (test_bit(i, feature_mask) && test_bit(i, cpu_hwcaps))
				set_bit(i, applied_alternatives);
	}
}

int __apply_alternatives_multi_stop(void *)
{
	if (smp_processor_id()) {
		while (!all_alternatives_applied)
			__asm__ volatile("yield" ::: "memory");
		__asm__ volatile("isb" ::: "memory");
		return 0;
	}
	/* Everything the boot pass left, and the callbacks. */
	DECLARE_BITMAP(remaining, NR_ALT_BITS);
	for (unsigned int i = 0; i < NR_ALT_BITS; i++) {
		if (i < ARM64_NCAPS && test_bit(i, boot_capabilities))
			clear_bit(i, remaining);
		else
			set_bit(i, remaining);
	}
	BUG_ON(all_alternatives_applied);
	__apply_alternatives(__alt_instructions, __alt_instructions_end, false, remaining);
	all_alternatives_applied = 1;
	return 0;
}

} // namespace

bool alternative_is_applied(u16 cpufeature)
{
	if (WARN_ON(cpufeature >= ARM64_NCAPS))
		return false;
	return test_bit(cpufeature, applied_alternatives);
}

void __init apply_alternatives_all(void)
{
	stop_machine(__apply_alternatives_multi_stop, nullptr, cpu_online_mask);
}

void __init apply_boot_alternatives(void)
{
	/* Before any other CPU runs: only the boot CPU. */
	BUG_ON(smp_processor_id() != 0);
	/* The boot-scope capabilities over all 65 bits: no callbacks yet. */
	DECLARE_BITMAP(mask, NR_ALT_BITS);
	for (unsigned int i = 0; i < NR_ALT_BITS; i++) {
		if (i < ARM64_NCAPS && test_bit(i, boot_capabilities))
			set_bit(i, mask);
		else
			clear_bit(i, mask);
	}
	__apply_alternatives(__alt_instructions, __alt_instructions_end, false, mask);
}

void apply_alternatives_module(void *start, size_t length)
{
	DECLARE_BITMAP(all_capabilities, NR_ALT_BITS);
	for (unsigned int i = 0; i < NR_ALT_BITS; i++)
		set_bit(i, all_capabilities);
	auto *begin = static_cast<struct alt_instr *>(start);
	__apply_alternatives(begin, begin + length / sizeof(*begin), true, all_capabilities);
}
