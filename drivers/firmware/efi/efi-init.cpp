/* Boot-time EFI set-up, called from the architecture's set-up: find what the
 * EFI stub handed over in the device tree. */
#define pr_fmt(fmt) "efi: " fmt
#include <vemar/efi.h>
#include <vemar/printk.h>

struct efi efi;

void efi_init(void)
{
	struct efi_memory_map_data data = {};
	u64 systab = efi_get_fdt_params(&data, efi_enabled(EFI_DBG));
	if (!systab)
		return;
	/* Mapping the table and the map, and building the boot memory map
	 * from it, wait for the early mapping and boot allocator services. */
	efi.systab_phys = systab;
	efi.memmap = data;
}
