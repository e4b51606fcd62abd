/* Writing one instruction into kernel or module text, which is mapped
 * read-only: the word goes through a writable alias of its page at the
 * text-poke fixmap slot, one writer at a time under patch_lock, and the
 * caches are then made to show it to instruction fetch.  The synchronised
 * form stops every CPU while the words change. */
#include <asm/insn.h>
#include <asm/cacheflush.h>
#include <asm/fixmap.h>
#include <asm/extable.h>
#include <asm/irqflags.h>
#include <asm/memory.h>
#include <vemar/atomic.h>
#include <vemar/bug.h>
#include <vemar/cpumask.h>
#include <vemar/errno.h>
#include <vemar/extable.h>
#include <vemar/init.h>
#include <vemar/mm.h>
#include <vemar/spinlock.h>
#include <vemar/stop_machine.h>
#include <vemar/vmalloc.h>

extern "C" char _stext[], _etext[];

namespace {

DEFINE_RAW_SPINLOCK(patch_lock);

/* A store that returns -14 instead of faulting. */
int put_kernel_nofault_u32(void *addr, u32 val)
{
	int err = 0;
	__asm__ volatile(".Lnf_st%=: str %w[v], [%[a]]\n"
			 "	b .Lnf_done%=\n"
			 ".Lnf_fix%=: mov %w[e], #-14\n"
			 ".Lnf_done%=:\n" __ASM_EXTABLE(".Lnf_st%=", ".Lnf_fix%=")
			 : [e] "+r"(err)
			 : [v] "r"(val), [a] "r"(addr)
			 : "memory");
	return err;
}

/* The physical page behind a text address: the image's own for its text
 * (and its init text while start-up still runs it), else a module's
 * vmalloc page. */
phys_addr_t text_page_phys(unsigned long uaddr)
{
	bool image = (uaddr >= (unsigned long)_stext && uaddr < (unsigned long)_etext) ||
		     (init_kernel_text(uaddr) && system_state < SYSTEM_RUNNING);
	if (image)
		return __pa_symbol((void *)uaddr) & PAGE_MASK;
	struct page *page = is_vmalloc_or_module_addr((void *)uaddr) ? vmalloc_to_page((void *)uaddr) : nullptr;
	BUG_ON(!page);
	return PFN_PHYS(page_to_pfn(page));
}

struct aarch64_insn_patch {
	void **text_addrs;
	u32 *new_insns;
	int insn_cnt;
	atomic_t cpu_count;
};

int aarch64_insn_patch_text_cb(void *arg)
{
	auto *pp = static_cast<aarch64_insn_patch *>(arg);
	int ret = 0;
	/* The last CPU to arrive writes; the others wait for it to finish. */
	if (atomic_inc_return(&pp->cpu_count) == (int)num_online_cpus()) {
		for (int i = 0; ret == 0 && i < pp->insn_cnt; i++)
			ret = aarch64_insn_patch_text_nosync(pp->text_addrs[i], pp->new_insns[i]);
		atomic_inc(&pp->cpu_count);
	} else {
		while (atomic_read(&pp->cpu_count) <= (int)num_online_cpus())
			__asm__ volatile("yield" ::: "memory");
		__asm__ volatile("isb" ::: "memory");
	}
	return ret;
}

} // namespace

static int __aarch64_insn_write(void *addr, u32 insn)
{
	unsigned long uaddr = (unsigned long)addr;
	unsigned long flags;
	raw_spin_lock_irqsave(&patch_lock, flags);
	__set_fixmap(FIX_TEXT_POKE0, text_page_phys(uaddr), KPROT_RW);
	void *waddr = (void *)(fix_to_virt(FIX_TEXT_POKE0) + (uaddr & ~PAGE_MASK));
	int ret = put_kernel_nofault_u32(waddr, insn);
	/* Clearing the slot also drops its TLB entry. */
	__set_fixmap(FIX_TEXT_POKE0, 0, FIXMAP_PAGE_CLEAR);
	raw_spin_unlock_irqrestore(&patch_lock, flags);
	return ret;
}

int aarch64_insn_read(void *addr, u32 *insnp)
{
	u32 val;
	int ret = get_kernel_nofault_u32(&val, addr);
	if (!ret)
		*insnp = val; /* little-endian, as the image */
	return ret;
}

int aarch64_insn_write(void *addr, u32 insn)
{
	return __aarch64_insn_write(addr, insn);
}

int aarch64_insn_patch_text_nosync(void *addr, u32 insn)
{
	unsigned long tp = (unsigned long)addr;
	if (tp & 0x3)
		return -EINVAL;
	int ret = aarch64_insn_write(addr, insn);
	if (ret == 0)
		caches_clean_inval_pou(tp, tp + AARCH64_INSN_SIZE);
	return ret;
}

int aarch64_insn_patch_text(void *addrs[], u32 insns[], int cnt)
{
	if (cnt <= 0)
		return -EINVAL;
	struct aarch64_insn_patch patch = {
		.text_addrs = addrs,
		.new_insns = insns,
		.insn_cnt = cnt,
		.cpu_count = ATOMIC_INIT(0),
	};
	/* The caller holds the CPU hot-plug lock: the online set stays. */
	return stop_machine_cpuslocked(aarch64_insn_patch_text_cb, &patch, cpu_online_mask);
}
