/* The architecture's part of start-up: the boot CPU's identity, the device
 * tree handed over in x0, and the boot-protocol checks. */
#include <vemar/jump_label.h>
#include <vemar/mm_space.h>
#include <vemar/init.h>
#include <vemar/printk.h>
#include <vemar/of_fdt.h>
#include <vemar/moduleparam.h>
#include <vemar/sched.h>
#include <vemar/percpu.h>
#include <vemar/bug.h>
#include <vemar/efi.h>
#include <asm/fixmap.h>
#include <asm/setup.h>
#include <asm/sysreg.h>
#include <asm/memory.h>
#include <asm/pgtable.h>
#include <vemar/early_ioremap.h>
#include <vemar/memblock.h>
#include <vemar/initrd.h>
#include <vemar/ioport.h>
#include <vemar/panic.h>
#include <vemar/string.h>
#include <vemar/cpumask.h>
#include <vemar/psci.h>
#include <vemar/smp.h>
#include <asm/cpu_ops.h>
#include <libfdt.h>

__BEGIN_DECLS
extern char _text[], _stext[], __init_begin[], _sdata[], _end[], _etext[], _edata[];
void arm64_memblock_init(void);
void bootmem_init(void);
extern u64 boot_args[4];
extern phys_addr_t __fdt_pointer;
u64 __cpu_logical_map[NR_CPUS];
__END_DECLS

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

static void __init setup_machine_fdt(phys_addr_t dt_phys)
{
	int size;
	void *dt_virt = fixmap_remap_fdt(dt_phys, &size, KPROT_SECT_RW);
	if (dt_virt)
		memblock_reserve(dt_phys, (phys_addr_t)size);
	if (!dt_virt || !early_init_dt_scan(dt_virt)) {
		pr_crit("\nError: invalid device tree blob at physical address %pa (virtual address 0x%p)\n"
			"The dtb must be 8-byte aligned and must not exceed 2 MB in size\n"
			"\nPlease check your bootloader.",
			&dt_phys, dt_virt);
		for (;;)
			__asm__ volatile("wfe");
	}
	/* Later readers only need to read it. */
	fixmap_remap_fdt(dt_phys, &size, KPROT_SECT_RO);
	const char *name = of_flat_dt_get_machine_name();
	if (name)
		pr_info("Machine model: %s\n", name);
}

/* The boot CPU's exception masks as the rest of start-up expects them:
 * SError and debug exceptions on, IRQ and FIQ still masked. */
static void __init local_daif_restore_boot(void)
{
	__asm__ volatile("msr daif, %0" ::"r"(0xc0UL) : "memory");
}

/* Turns an MPIDR into a dense index: the bits that differ between possible
 * CPUs, packed level by level. */
struct mpidr_hash {
	u64 mask;
	u32 shift_aff[4];
	u32 bits;
};
struct mpidr_hash mpidr_hash;

static void __init smp_build_mpidr_hash(void)
{
	u64 mask = 0;
	unsigned int cpu;
	for_each_possible_cpu(cpu)
		mask |= __cpu_logical_map[cpu] ^ __cpu_logical_map[0];
	pr_debug("mask of set bits %#llx\n", (unsigned long long)mask);

	static const unsigned level_shift[4] = { 0, 8, 16, 32 };
	u32 fs[4], bits[4];
	for (int i = 0; i < 4; i++) {
		u32 affinity = (u32)((mask >> level_shift[i]) & 0xff);
		fs[i] = affinity ? (u32)__builtin_ctz(affinity) : 0;
		bits[i] = affinity ? (u32)(32 - __builtin_clz(affinity)) - fs[i] : 0;
	}
	mpidr_hash.shift_aff[0] = fs[0];
	mpidr_hash.shift_aff[1] = 8 + fs[1] - bits[0];
	mpidr_hash.shift_aff[2] = 16 + fs[2] - (bits[0] + bits[1]);
	mpidr_hash.shift_aff[3] = 32 + fs[3] - (bits[0] + bits[1] + bits[2]);
	mpidr_hash.mask = mask;
	mpidr_hash.bits = bits[0] + bits[1] + bits[2] + bits[3];
	unsigned int possible = 0;
	for_each_possible_cpu(cpu)
		possible++;
	if ((1ULL << mpidr_hash.bits) > 4ULL * possible)
		pr_warn("Large number of MPIDR hash buckets detected\n");
}

static struct resource *standard_resources;
static struct resource kernel_code = { .name = "Kernel code", .flags = IORESOURCE_SYSTEM_RAM };
static struct resource kernel_data = { .name = "Kernel data", .flags = IORESOURCE_SYSTEM_RAM };

static void __init request_standard_resources(void)
{
	size_t num = memblock.memory.count;
	size_t res_size = num * sizeof(*standard_resources);
	standard_resources = (struct resource *)memblock_alloc(res_size, alignof(struct resource));
	if (!standard_resources)
		panic("%s: Failed to allocate %zu bytes\n", __func__, res_size);

	kernel_code.start = __pa_symbol(_stext);
	kernel_code.end = __pa_symbol(__init_begin) - 1;
	kernel_data.start = __pa_symbol(_sdata);
	kernel_data.end = __pa_symbol(_end) - 1;

	size_t i = 0;
	for_each_mem_region(region) {
		struct resource *res = &standard_resources[i++];
		if (region->flags & memblock_flag_nomap) {
			res->name = "reserved";
			res->flags = IORESOURCE_MEM;
		} else {
			res->name = "System RAM";
			res->flags = IORESOURCE_SYSTEM_RAM | IORESOURCE_BUSY;
		}
		res->start = region->base & ~(phys_addr_t)(PAGE_SIZE - 1);
		res->end = ((region->base + region->size) & ~(phys_addr_t)(PAGE_SIZE - 1)) - 1;
		request_resource(&iomem_resource, res);
		if (kernel_code.start >= res->start && kernel_code.end <= res->end)
			request_resource(res, &kernel_code);
		if (kernel_data.start >= res->start && kernel_data.end <= res->end)
			request_resource(res, &kernel_data);
	}
}

void __init setup_arch(char **cmdline_p)
{
	*cmdline_p = boot_command_line;

	early_fixmap_init();
	early_ioremap_init();

	setup_machine_fdt(__fdt_pointer);
	/* Early options and the CPU feature code may flip static keys. */
	jump_label_init();
	parse_early_param();

	local_daif_restore_boot();

	/* The boot tables' identity map is done with: TTBR0 gets the empty
	 * table and the normal translation size. */
	cpu_uninstall_idmap();

	/* Under EFI the memory map replaces the device tree's memory. */
	efi_init();

	/* The EFI stub always places the image 2 MiB aligned. */
	if (!efi_enabled(EFI_BOOT) && (__pa_symbol(_text) & (MIN_KIMG_ALIGN - 1)))
		pr_warn("[Firmware Bug]: Kernel image misaligned at boot, please fix your bootloader!");

	setup_initial_init_mm(_stext, _etext, _edata, _end);
	arm64_memblock_init();
	paging_init();
	unflatten_device_tree();
	bootmem_init();

	request_standard_resources();

	early_ioremap_reset();
	psci_dt_init();
	init_cpu_ops(0);
	smp_init_cpus();
	smp_build_mpidr_hash();

	if (boot_args[1] || boot_args[2] || boot_args[3]) {
		pr_err("WARNING: x1-x3 nonzero in violation of boot protocol:\n"
		       "\tx1: %016llx\n\tx2: %016llx\n\tx3: %016llx\n"
		       "This indicates a broken bootloader or old kernel\n",
		       (unsigned long long)boot_args[1], (unsigned long long)boot_args[2],
		       (unsigned long long)boot_args[3]);
	}
}
