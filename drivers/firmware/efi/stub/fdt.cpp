/* The device tree the kernel receives: the incoming tree (or an empty one)
 * copied into a fresh buffer, its reservations dropped, "/chosen" filled with
 * the command line, the initial RAM disk, the system table and placeholders
 * for the final memory map, which are written in place once the last map has
 * been read just before boot services end. */
#include "efistub.h"
#include <vemar/string.h>
#include <libfdt.h>

namespace {

constexpr unsigned long NEW_FDT_SIZE = 0x200000;

struct exit_context {
	efi_memory_desc_t *runtime_map;
	int *runtime_entry_count;
	void *new_fdt_addr;
};

int setprop_u64(void *fdt, int node, const char *name, u64 v)
{
	fdt64_t be = cpu_to_fdt64(v);
	return fdt_setprop(fdt, node, name, &be, sizeof(be));
}

int setprop_u32(void *fdt, int node, const char *name, u32 v)
{
	fdt32_t be = cpu_to_fdt32(v);
	return fdt_setprop(fdt, node, name, &be, sizeof(be));
}

efi_status_t update_fdt(void *orig_fdt, unsigned long orig_fdt_size, void *fdt, int new_fdt_size,
			const char *cmdline, u64 initrd_addr, u64 initrd_size)
{
	int status;
	if (orig_fdt) {
		status = fdt_check_header(orig_fdt);
		if (status) {
			stub_err("Device Tree header not valid!\n");
			return EFI_LOAD_ERROR;
		}
		if (orig_fdt_size && fdt_totalsize(orig_fdt) > orig_fdt_size) {
			stub_err("Truncated device tree! foo!\n");
			return EFI_LOAD_ERROR;
		}
		status = fdt_open_into(orig_fdt, fdt, new_fdt_size);
	} else {
		status = fdt_create_empty_tree(fdt, new_fdt_size);
		if (status == 0) {
			setprop_u32(fdt, 0, "#address-cells", 2);
			setprop_u32(fdt, 0, "#size-cells", 2);
		}
	}
	if (status)
		return EFI_LOAD_ERROR;

	/* The kernel takes its reservations from the memory map instead. */
	for (int i = fdt_num_mem_rsv(fdt) - 1; i >= 0; i--)
		fdt_del_mem_rsv(fdt, i);

	int node = fdt_subnode_offset(fdt, 0, "chosen");
	if (node < 0) {
		node = fdt_add_subnode(fdt, 0, "chosen");
		if (node < 0)
			return EFI_LOAD_ERROR;
	}
	if (cmdline && *cmdline) {
		status = fdt_setprop(fdt, node, "bootargs", cmdline, (int)strlen(cmdline) + 1);
		if (status)
			return EFI_LOAD_ERROR;
	}
	if (initrd_size) {
		if (setprop_u64(fdt, node, "vemar,initrd-start", initrd_addr) ||
		    setprop_u64(fdt, node, "vemar,initrd-end", initrd_addr + initrd_size))
			return EFI_LOAD_ERROR;
	}

	/* Adding properties may have moved the node. */
	node = fdt_subnode_offset(fdt, 0, "chosen");
	if (node < 0)
		return EFI_LOAD_ERROR;
	if (setprop_u64(fdt, node, "vemar,uefi-system-table", (u64)(uintptr_t)stub_system_table) ||
	    setprop_u64(fdt, node, "vemar,uefi-mmap-start", STUB_ULONG_MAX) ||
	    setprop_u32(fdt, node, "vemar,uefi-mmap-size", ~0u) ||
	    setprop_u32(fdt, node, "vemar,uefi-mmap-desc-size", ~0u) ||
	    setprop_u32(fdt, node, "vemar,uefi-mmap-desc-ver", ~0u))
		return EFI_LOAD_ERROR;

	if (fdt_pack(fdt))
		return EFI_LOAD_ERROR;
	return EFI_SUCCESS;
}

int setprop_inplace_u64(void *fdt, int node, const char *name, u64 v)
{
	fdt64_t be = cpu_to_fdt64(v);
	return fdt_setprop_inplace(fdt, node, name, &be, sizeof(be));
}

int setprop_inplace_u32(void *fdt, int node, const char *name, u32 v)
{
	fdt32_t be = cpu_to_fdt32(v);
	return fdt_setprop_inplace(fdt, node, name, &be, sizeof(be));
}

} // namespace

efi_status_t stub_fill_mmap_props(struct stub_memmap *map, void *ctx)
{
	exit_context *p = (exit_context *)ctx;
	/* The runtime map starts over if the exit is retried. */
	*p->runtime_entry_count = 0;
	stub_build_runtime_map(*map->map, *map->map_size, *map->desc_size, p->runtime_map, p->runtime_entry_count);

	void *fdt = p->new_fdt_addr;
	int node = fdt_path_offset(fdt, "/chosen");
	if (node < 0)
		return EFI_LOAD_ERROR;
	if (setprop_inplace_u64(fdt, node, "vemar,uefi-mmap-start", (u64)(uintptr_t)*map->map) ||
	    setprop_inplace_u32(fdt, node, "vemar,uefi-mmap-size", (u32)*map->map_size) ||
	    setprop_inplace_u32(fdt, node, "vemar,uefi-mmap-desc-size", (u32)*map->desc_size) ||
	    setprop_inplace_u32(fdt, node, "vemar,uefi-mmap-desc-ver", *map->desc_ver))
		return EFI_LOAD_ERROR;
	return EFI_SUCCESS;
}

efi_status_t stub_build_fdt_and_exit(efi_handle_t handle, unsigned long *new_fdt_addr, unsigned long initrd_addr,
				     unsigned long initrd_size, const char *cmdline, unsigned long fdt_addr,
				     unsigned long fdt_size)
{
	unsigned long desc_size, map_size, buff_size, mmap_key;
	u32 desc_ver;
	efi_memory_desc_t *runtime_map = nullptr, *memory_map = nullptr;
	int runtime_entry_count = 0;
	struct stub_memmap map = { &runtime_map, &map_size, &desc_size, &desc_ver, &mmap_key, &buff_size };

	efi_status_t status = stub_get_memory_map(&map);
	if (status != EFI_SUCCESS) {
		stub_err("Unable to retrieve UEFI memory map.\n");
		return status;
	}

	stub_info("Exiting boot services...\n");

	unsigned long fdt_buf;
	status = stub_alloc_pages(NEW_FDT_SIZE, &fdt_buf, STUB_ULONG_MAX);
	if (status != EFI_SUCCESS) {
		stub_err("Unable to allocate memory for new device tree.\n");
		goto fail;
	}
	status = update_fdt((void *)fdt_addr, fdt_size, (void *)fdt_buf, NEW_FDT_SIZE, cmdline, initrd_addr,
			    initrd_size);
	if (status != EFI_SUCCESS) {
		stub_err("Unable to construct new device tree.\n");
		goto fail_free_fdt;
	}

	{
		exit_context ctx = { runtime_map, &runtime_entry_count, (void *)fdt_buf };
		struct stub_memmap final_map = { &memory_map, &map_size, &desc_size, &desc_ver, &mmap_key, &buff_size };
		status = stub_exit_boot_services(handle, &final_map, &ctx, stub_fill_mmap_props);
		if (status != EFI_SUCCESS) {
			stub_err("Exit boot services failed.\n");
			goto fail_free_fdt;
		}
	}
	*new_fdt_addr = fdt_buf;

	if (stub_novamap)
		return EFI_SUCCESS;

	status = stub_rt()->set_virtual_address_map((unsigned long)runtime_entry_count * desc_size, desc_size,
						    desc_ver, runtime_map);
	if (status != EFI_SUCCESS) {
		/* The kernel must see that no virtual mapping is installed. */
		for (unsigned long off = 0; off + desc_size <= map_size; off += desc_size) {
			efi_memory_desc_t *md = (efi_memory_desc_t *)((u8 *)memory_map + off);
			if (md->attribute & EFI_MEMORY_RUNTIME)
				md->virt_addr = 0;
		}
	}
	return EFI_SUCCESS;

fail_free_fdt:
	stub_free_pages(NEW_FDT_SIZE, fdt_buf);
fail:
	stub_bs()->free_pool(runtime_map);
	return EFI_LOAD_ERROR;
}
