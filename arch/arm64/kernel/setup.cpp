/* The architecture's part of start-up: the boot CPU's identity, the device
 * tree handed over in x0, and the boot-protocol checks. */
#include <vemar/init.h>
#include <vemar/printk.h>
#include <vemar/of_fdt.h>
#include <vemar/sched.h>
#include <vemar/percpu.h>
#include <vemar/bug.h>
#include <vemar/efi.h>
#include <asm/fixmap.h>
#include <asm/setup.h>
#include <asm/sysreg.h>
#include <asm/memory.h>

__BEGIN_DECLS
extern u64 boot_args[4];
extern phys_addr_t __fdt_pointer;
u64 __cpu_logical_map[NR_CPUS];
__END_DECLS

char boot_command_line[COMMAND_LINE_SIZE];

namespace {
void *early_fdt_ptr;
} // namespace

void smp_setup_processor_id(void)
{
	u64 mpidr = read_sysreg(mpidr_el1) & MPIDR_HWID_BITMASK;
	__cpu_logical_map[0] = mpidr;
	pr_info("Booting Vemar on physical CPU 0x%010lx [0x%08x]\n", (unsigned long)mpidr,
		(unsigned)read_sysreg(midr_el1));
}

void *get_early_fdt_ptr(void)
{
	return early_fdt_ptr;
}

void early_fdt_map(phys_addr_t dt_phys)
{
	int fdt_size;
	early_fixmap_init();
	early_fdt_ptr = fixmap_remap_fdt(dt_phys, &fdt_size, KPROT_SECT_RO);
}

static void setup_machine_fdt(phys_addr_t dt_phys)
{
	int size;
	void *dt_virt = fixmap_remap_fdt(dt_phys, &size, KPROT_SECT_RW);
	if (!dt_virt || !early_init_dt_scan(dt_virt)) {
		pr_crit("\nError: invalid device tree blob at physical address 0x%016llx (virtual address 0x%p)\n"
			"The dtb must be 8-byte aligned and must not exceed 2 MB in size\n"
			"\nPlease check your bootloader.",
			(unsigned long long)dt_phys, dt_virt);
		for (;;)
			__asm__ volatile("wfe");
	}
	/* Later readers only need to read it. */
	fixmap_remap_fdt(dt_phys, &size, KPROT_SECT_RO);
	const char *name = of_flat_dt_get_machine_name();
	if (name)
		pr_info("Machine model: %s\n", name);
}

void setup_arch(char **cmdline_p)
{
	*cmdline_p = boot_command_line;
	early_fixmap_init();
	setup_machine_fdt(__fdt_pointer);
	efi_init();

	if (boot_args[1] || boot_args[2] || boot_args[3]) {
		pr_err("WARNING: x1-x3 nonzero in violation of boot protocol:\n"
		       "\tx1: %016llx\n\tx2: %016llx\n\tx3: %016llx\n"
		       "This indicates a broken bootloader or old kernel\n",
		       (unsigned long long)boot_args[1], (unsigned long long)boot_args[2],
		       (unsigned long long)boot_args[3]);
	}
}

/* An exception before exception handling exists.  A BUG/WARN trap (BRK
 * #0x800 taken from the kernel itself) is reported through the bug table;
 * after a warning the interrupted code goes on past the BRK (returns 1: the
 * entry code restores the frame and returns).  Anything else, or a BUG, is
 * fatal: report and stop. */
extern "C" int early_bad_exception(u64 *regs, unsigned long slot, u64 esr, u64 far)
{
	constexpr u64 ESR_ELx_EC_BRK64 = 0x3c;
	/* Synchronous exceptions from the current level, on SP0 or SPx. */
	bool sync_from_kernel = slot == 0 || slot == 4;
	if (sync_from_kernel && (esr >> 26) == ESR_ELx_EC_BRK64 && (esr & 0xffff) == BUG_BRK_IMM) {
		enum bug_trap_type type = report_bug((unsigned long)regs[32], (struct pt_regs *)regs);
		if (type == BUG_TRAP_TYPE_WARN) {
			regs[32] += 4;
			return 1;
		}
	}
	pr_emerg("Unexpected exception (vector %lu) ESR 0x%08llx FAR 0x%016llx\n", slot,
		 (unsigned long long)esr, (unsigned long long)far);
	pr_emerg("pc : 0x%016llx lr : 0x%016llx sp : 0x%016llx pstate : 0x%08llx\n",
		 (unsigned long long)regs[32], (unsigned long long)regs[30], (unsigned long long)regs[31],
		 (unsigned long long)regs[33]);
	for (;;)
		__asm__ volatile("wfi");
}
