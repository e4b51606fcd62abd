/* Where an EFI-started kernel finds the firmware: the system table and the
 * final memory map, left by the EFI stub (or by a hypervisor) as properties
 * in the boot device tree. */
#define pr_fmt(fmt) "efi: " fmt
#include <vemar/efi.h>
#include <vemar/of_fdt.h>
#include <vemar/printk.h>
#include <vemar/string.h>
#include <libfdt.h>

namespace {

enum param_index { SYSTAB, MMBASE, MMSIZE, DCSIZE, DCVERS, PARAMCOUNT };

const char *param_label(int i)
{
	switch (i) {
	case SYSTAB:
		return "System Table";
	case MMBASE:
		return "MemMap Address";
	case MMSIZE:
		return "MemMap Size";
	case DCSIZE:
		return "MemMap Desc. Size";
	default:
		return "MemMap Desc. Version";
	}
}

struct param_source {
	const char *path;
	const char *names[PARAMCOUNT];
};

const param_source sources[] = {
	{ "/hypervisor/uefi",
	  { "xen,uefi-system-table", "xen,uefi-mmap-start", "xen,uefi-mmap-size", "xen,uefi-mmap-desc-size",
	    "xen,uefi-mmap-desc-ver" } },
	{ "/chosen",
	  { "vemar,uefi-system-table", "vemar,uefi-mmap-start", "vemar,uefi-mmap-size",
	    "vemar,uefi-mmap-desc-size", "vemar,uefi-mmap-desc-ver" } },
};

/* -1 when all were read, else the index of the property missing. */
int read_params(const void *fdt, int node, const param_source &src, u64 *vals, int verbose)
{
	for (int i = 0; i < PARAMCOUNT; i++) {
		int len;
		const u8 *prop = (const u8 *)fdt_getprop(fdt, node, src.names[i], &len);
		if (!prop)
			return i;
		u64 v = 0;
		if (len == 8) {
			fdt64_t be;
			memcpy(&be, prop, 8);
			v = fdt64_to_cpu(be);
		} else if (len == 4) {
			fdt32_t be;
			memcpy(&be, prop, 4);
			v = fdt32_to_cpu(be);
		} else {
			return i;
		}
		/* Only the table and the map's address are kept at 64 bits. */
		if (i != SYSTAB && i != MMBASE && v > 0xffffffffULL)
			v = 0xffffffffULL;
		vals[i] = v;
		if (verbose)
			pr_info("  %s: 0x%0*llx\n", param_label(i), len * 2, (unsigned long long)v);
	}
	return -1;
}

} // namespace

u64 efi_get_fdt_params(struct efi_memory_map_data *mm, int verbose)
{
	const void *fdt = initial_boot_params;
	if (!fdt)
		return 0;
	for (const param_source &src : sources) {
		int node = fdt_path_offset(fdt, src.path);
		if (node < 0)
			continue;
		if (verbose)
			pr_info("Getting UEFI parameters from %s in DT:\n", src.path);
		u64 vals[PARAMCOUNT];
		int missing = read_params(fdt, node, src, vals, verbose);
		if (missing == 0) {
			pr_info("UEFI not found.\n");
			return 0;
		}
		if (missing > 0) {
			pr_err("Can't find property '%s' in DT!\n", src.names[missing]);
			return 0;
		}
		mm->phys_map = vals[MMBASE];
		mm->size = (unsigned long)vals[MMSIZE];
		mm->desc_size = (unsigned long)vals[DCSIZE];
		mm->desc_version = (unsigned long)vals[DCVERS];
		return vals[SYSTAB];
	}
	pr_info("UEFI not found.\n");
	return 0;
}
