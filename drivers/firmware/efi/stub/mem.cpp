/* The stub's memory: the firmware memory map (read with spare room so it can
 * be read again without allocating), aligned page allocations of loader
 * data, the runtime regions' virtual addresses, and the exit from boot
 * services with its single retry. */
#include "efistub.h"
#include <vemar/string.h>

namespace {

constexpr unsigned long SPARE_DESCRIPTORS = 8;
constexpr unsigned long RUNTIME_VIRT_BASE = 0x20000000;
constexpr unsigned long SZ_64K = 0x10000;
constexpr unsigned long SZ_2M_ = 0x200000;

} // namespace

efi_status_t stub_get_memory_map(struct stub_memmap *map)
{
	*map->desc_size = sizeof(efi_memory_desc_t);
	*map->map_size = *map->desc_size * 32;
	*map->buff_size = *map->map_size;
	for (;;) {
		efi_memory_desc_t *m = nullptr;
		efi_status_t status = stub_bs()->allocate_pool(EFI_LOADER_DATA, *map->map_size, (void **)&m);
		if (status != EFI_SUCCESS)
			return status;
		unsigned long key = 0;
		u32 desc_ver = 0;
		*map->desc_size = 0;
		status = stub_bs()->get_memory_map(map->map_size, m, &key, map->desc_size, &desc_ver);
		if (status == EFI_BUFFER_TOO_SMALL ||
		    (status == EFI_SUCCESS && *map->desc_size &&
		     (*map->buff_size - *map->map_size) / *map->desc_size < SPARE_DESCRIPTORS)) {
			stub_bs()->free_pool(m);
			unsigned long desc = *map->desc_size ? *map->desc_size : sizeof(efi_memory_desc_t);
			*map->map_size += SPARE_DESCRIPTORS * desc;
			*map->buff_size = *map->map_size;
			continue;
		}
		if (status != EFI_SUCCESS) {
			stub_bs()->free_pool(m);
			return status;
		}
		if (map->key_ptr)
			*map->key_ptr = key;
		if (map->desc_ver)
			*map->desc_ver = desc_ver;
		*map->map = m;
		return EFI_SUCCESS;
	}
}

efi_status_t stub_alloc_pages_aligned(unsigned long size, unsigned long align, unsigned long *addr,
				      unsigned long max)
{
	if (align < STUB_ALLOC_ALIGN)
		align = STUB_ALLOC_ALIGN;
	size = stub_round_up(size, STUB_ALLOC_ALIGN);
	unsigned long slack = align / EFI_PAGE_SIZE - 1;
	unsigned long highest = stub_round_down(max + 1, align) - 1;
	efi_physical_addr_t alloc = highest;
	efi_status_t status = stub_bs()->allocate_pages(EFI_ALLOCATE_MAX_ADDRESS, EFI_LOADER_DATA,
							size / EFI_PAGE_SIZE + slack, &alloc);
	if (status != EFI_SUCCESS)
		return status;
	*addr = stub_round_up(alloc, align);
	if (slack > 0) {
		unsigned long l = (alloc & (align - 1)) / EFI_PAGE_SIZE;
		if (l) {
			stub_bs()->free_pages(alloc, align / EFI_PAGE_SIZE - l);
			slack = l - 1;
		}
		if (slack)
			stub_bs()->free_pages(*addr + size, slack);
	}
	return EFI_SUCCESS;
}

efi_status_t stub_alloc_pages(unsigned long size, unsigned long *addr, unsigned long max)
{
	return stub_alloc_pages_aligned(size, STUB_ALLOC_ALIGN, addr, max);
}

void stub_free_pages(unsigned long size, unsigned long addr)
{
	if (!size)
		return;
	stub_bs()->free_pages(addr, stub_round_up(size, STUB_ALLOC_ALIGN) / EFI_PAGE_SIZE);
}

efi_status_t stub_exit_boot_services(efi_handle_t handle, struct stub_memmap *map, void *ctx,
				     stub_exit_callback_t cb)
{
	efi_status_t status = stub_get_memory_map(map);
	if (status != EFI_SUCCESS)
		return status;
	status = cb(map, ctx);
	if (status != EFI_SUCCESS) {
		stub_bs()->free_pool(*map->map);
		return status;
	}
	if (stub_disable_pci_dma)
		stub_disable_bridge_dma();

	status = stub_bs()->exit_boot_services(handle, *map->key_ptr);
	if (status == EFI_INVALID_PARAMETER) {
		/* The map changed since the key was taken (a timer event
		 * allocated).  Nothing may allocate or print any more: read
		 * the map again into the same buffer and try once more. */
		*map->map_size = *map->buff_size;
		status = stub_bs()->get_memory_map(map->map_size, *map->map, map->key_ptr, map->desc_size,
						   map->desc_ver);
		if (status == EFI_SUCCESS)
			status = cb(map, ctx);
		if (status == EFI_SUCCESS)
			status = stub_bs()->exit_boot_services(handle, *map->key_ptr);
	}
	/* Boot services are still there after a failed exit: give the map
	 * back, the caller returns to the firmware. */
	if (status != EFI_SUCCESS)
		stub_bs()->free_pool(*map->map);
	return status;
}

void stub_build_runtime_map(efi_memory_desc_t *map, unsigned long map_size, unsigned long desc_size,
			    efi_memory_desc_t *runtime_map, int *count)
{
	unsigned long efi_virt_base = RUNTIME_VIRT_BASE;
	for (unsigned long off = 0; off + desc_size <= map_size; off += desc_size) {
		efi_memory_desc_t *in = (efi_memory_desc_t *)((u8 *)map + off);
		if (!(in->attribute & EFI_MEMORY_RUNTIME))
			continue;
		in->virt_addr = in->phys_addr;
		if (stub_novamap)
			continue;
		if (!stub_flat_va_mapping) {
			unsigned long paddr = in->phys_addr;
			unsigned long base = stub_round_down(paddr, SZ_64K);
			unsigned long size = in->num_pages * EFI_PAGE_SIZE + (paddr - base);
			if ((paddr & (SZ_2M_ - 1)) == 0 && size >= SZ_2M_)
				efi_virt_base = stub_round_up(efi_virt_base, SZ_2M_);
			else
				efi_virt_base = stub_round_up(efi_virt_base, SZ_64K);
			in->virt_addr = efi_virt_base + (paddr - base);
			efi_virt_base += size;
		}
		memcpy((u8 *)runtime_map + (unsigned long)*count * desc_size, in, desc_size);
		++*count;
	}
}

void stub_disable_bridge_dma(void)
{
	static const efi_guid_t pci_proto = EFI_PCI_IO_PROTOCOL_GUID;
	unsigned long size = 0;
	efi_handle_t *handles = nullptr;
	efi_status_t status = stub_bs()->locate_handle(EFI_LOCATE_BY_PROTOCOL, &pci_proto, nullptr, &size, nullptr);
	if (status != EFI_BUFFER_TOO_SMALL) {
		if (status != EFI_SUCCESS && status != EFI_NOT_FOUND)
			stub_err("Failed to locate PCI I/O handles'\n");
		return;
	}
	if (stub_bs()->allocate_pool(EFI_LOADER_DATA, size, (void **)&handles) != EFI_SUCCESS) {
		stub_err("Failed to allocate memory for 'pci_handle'\n");
		return;
	}
	if (stub_bs()->locate_handle(EFI_LOCATE_BY_PROTOCOL, &pci_proto, nullptr, &size, handles) != EFI_SUCCESS) {
		stub_err("Failed to locate PCI I/O handles'\n");
		stub_bs()->free_pool(handles);
		return;
	}
	unsigned long n = size / sizeof(efi_handle_t);
	for (unsigned long i = 0; i < n; i++) {
		efi_pci_io_protocol_t *pci;
		if (stub_bs()->handle_protocol(handles[i], &pci_proto, (void **)&pci) != EFI_SUCCESS)
			continue;
		unsigned long seg, bus, dev, func;
		if (pci->get_location(pci, &seg, &bus, &dev, &func) != EFI_SUCCESS || bus == 0)
			continue;
		u16 cls;
		if (pci->pci_read(pci, EFI_PCI_IO_WIDTH_UINT16, 0x0a, 1, &cls) != EFI_SUCCESS || cls == 0x0300)
			continue;
		stub_bs()->disconnect_controller(handles[i], nullptr, nullptr);
	}
	for (unsigned long i = 0; i < n; i++) {
		efi_pci_io_protocol_t *pci;
		if (stub_bs()->handle_protocol(handles[i], &pci_proto, (void **)&pci) != EFI_SUCCESS)
			continue;
		u16 cls, cmd;
		if (pci->pci_read(pci, EFI_PCI_IO_WIDTH_UINT16, 0x0a, 1, &cls) != EFI_SUCCESS || cls != 0x0604)
			continue;
		if (pci->pci_read(pci, EFI_PCI_IO_WIDTH_UINT16, 0x04, 1, &cmd) != EFI_SUCCESS)
			continue;
		if (!(cmd & 0x4))
			continue;
		cmd &= (u16)~0x4;
		if (pci->pci_write(pci, EFI_PCI_IO_WIDTH_UINT16, 0x04, 1, &cmd) != EFI_SUCCESS)
			stub_err("Failed to disable PCI busmastering\n");
	}
	stub_bs()->free_pool(handles);
}
