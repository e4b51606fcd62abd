/* The EFI stub's driver: entered by the firmware's PE loader, it gathers the
 * boot information only boot services can give (command line, device tree,
 * initial RAM disk, screen information, firmware tables, the final memory
 * map), places the image, leaves boot services and enters the kernel with
 * the boot-loader register contract. */
#include "efistub.h"
#include <vemar/string.h>
#include <libfdt.h>

/* The image's own bounds, reached PC-relative from wherever the firmware
 * loaded it. */
#if __STDC_HOSTED__
/* A hosted test program has linker-made _edata and _end of its own. */
#define IMAGE_SYMBOL(name) __asm__("host_image" name)
#else
#define IMAGE_SYMBOL(name)
#endif
extern "C" {
extern char _text[] IMAGE_SYMBOL("_text");
extern char _edata[] IMAGE_SYMBOL("_edata");
extern char _end[] IMAGE_SYMBOL("_end");
}

/* The stub's state; initialised data, so it is valid before relocation. */
efi_system_table_t *stub_system_table __section(".init.data.stub") = nullptr;
int stub_loglevel __section(".init.data.stub") = 7;
u8 stub_nokaslr __section(".init.data.stub") = 1;
u8 stub_noinitrd __section(".init.data.stub") = 0;
u8 stub_novamap __section(".init.data.stub") = 0;
u8 stub_disable_pci_dma __section(".init.data.stub") = 0;
u8 stub_flat_va_mapping __section(".init.data.stub") = 0;
struct stub_graphics_request stub_graphics_request __section(".init.data.stub") = {};

namespace {

constexpr unsigned long SZ_64K = 0x10000;
constexpr unsigned long SZ_2M_ = 0x200000;
constexpr unsigned long SZ_1G = 0x40000000;
constexpr u32 RT_SUPPORTED_MASK = 0x3fff;
constexpr u32 RT_SUPPORTED_SET_VIRTUAL_ADDRESS_MAP = 1u << 7;

enum : int {
	SECUREBOOT_UNKNOWN = 1,
	SECUREBOOT_DISABLED = 2,
	SECUREBOOT_ENABLED = 3,
};

efi_status_t get_var(const char16_t *name, const efi_guid_t *vendor, u32 *attr, u8 *val)
{
	unsigned long size = 1;
	return stub_rt()->get_variable((const efi_char16_t *)name, vendor, attr, &size, val);
}

void install_memreserve_table(void)
{
	static const efi_guid_t memreserve_guid = VEMAR_EFI_MEMRESERVE_TABLE_GUID;
	void *rsv;
	if (stub_bs()->allocate_pool(EFI_LOADER_DATA, 16, &rsv) != EFI_SUCCESS) {
		stub_err("Failed to allocate memreserve entry!\n");
		return;
	}
	memset(rsv, 0, 16);
	if (stub_bs()->install_configuration_table(&memreserve_guid, rsv) != EFI_SUCCESS)
		stub_err("Failed to install memreserve config table!\n");
}

void read_firmware_properties(void)
{
	static const efi_guid_t props_guid = EFI_PROPERTIES_TABLE_GUID;
	static const efi_guid_t rt_props_guid = EFI_RT_PROPERTIES_TABLE_GUID;
	const u8 *props = (const u8 *)stub_get_config_table(&props_guid);
	u64 attr = 0;
	if (props)
		memcpy(&attr, props + 8, sizeof(attr));
	stub_flat_va_mapping = attr & 1;

	const u8 *rt = (const u8 *)stub_get_config_table(&rt_props_guid);
	u32 supported = RT_SUPPORTED_MASK;
	if (rt) {
		memcpy(&supported, rt + 4, sizeof(supported));
		supported &= RT_SUPPORTED_MASK;
	}
	if (!(supported & RT_SUPPORTED_SET_VIRTUAL_ADDRESS_MAP))
		stub_novamap = 1;
}

bool contains(const char *s, const char *word)
{
	size_t n = strlen(word);
	for (; *s; s++)
		if (strncmp(s, word, n) == 0)
			return true;
	return false;
}

} // namespace

void *stub_get_config_table(const efi_guid_t *guid)
{
	const efi_config_table_t *t = stub_system_table->tables;
	for (unsigned long i = 0; i < stub_system_table->nr_tables; i++)
		if (memcmp(&t[i].guid, guid, sizeof(*guid)) == 0)
			return (void *)(uintptr_t)t[i].table;
	return nullptr;
}

int stub_secureboot_state(void)
{
	static const efi_guid_t global = EFI_GLOBAL_VARIABLE_GUID;
	static const efi_guid_t shim = EFI_SHIM_LOCK_GUID;
	u8 secboot = 0, setupmode = 0, moksbstate = 0;
	u32 attr = 0;

	efi_status_t status = get_var(u"SecureBoot", &global, nullptr, &secboot);
	if (status == EFI_NOT_FOUND)
		return SECUREBOOT_DISABLED;
	if (status != EFI_SUCCESS) {
		stub_err("Could not determine UEFI Secure Boot status.\n");
		return SECUREBOOT_UNKNOWN;
	}
	get_var(u"SetupMode", &global, nullptr, &setupmode);
	if (secboot == 0 || setupmode == 1)
		return SECUREBOOT_DISABLED;
	/* A shim that was told to skip verification says so in a volatile
	 * variable: a non-volatile one could have been planted. */
	status = get_var(u"MokSBStateRT", &shim, &attr, &moksbstate);
	if (status == EFI_SUCCESS && !(attr & EFI_VARIABLE_NON_VOLATILE) && moksbstate == 1)
		return SECUREBOOT_DISABLED;
	stub_info("UEFI Secure Boot is enabled.\n");
	return SECUREBOOT_ENABLED;
}

efi_status_t stub_place_image(efi_loaded_image_t *image, unsigned long *image_addr, unsigned long *reserve_addr,
			      unsigned long *reserve_size)
{
	unsigned long text = (unsigned long)_text;
	unsigned long align = stub_nokaslr ? SZ_2M_ : SZ_64K;

	if ((unsigned long)image->image_base != text)
		stub_err("FIRMWARE BUG: efi_loaded_image_t::image_base has bogus value\n");
	if (text & (SZ_64K - 1))
		stub_err("FIRMWARE BUG: kernel image not aligned on %dk boundary\n", 64);

	unsigned long kernel_codesize = (unsigned long)_edata - text;
	unsigned long kernel_memsize = (unsigned long)_end - text;
	*reserve_size = kernel_memsize;

	/* Does the whole image, BSS included, lie in one region of the map? */
	bool fits = false;
	efi_memory_desc_t *map = nullptr;
	unsigned long map_size, desc_size, buff_size;
	struct stub_memmap req = { &map, &map_size, &desc_size, nullptr, nullptr, &buff_size };
	if (stub_get_memory_map(&req) == EFI_SUCCESS) {
		for (unsigned long off = 0; off + desc_size <= map_size; off += desc_size) {
			const efi_memory_desc_t *md = (const efi_memory_desc_t *)((const u8 *)map + off);
			u64 end = md->phys_addr + md->num_pages * EFI_PAGE_SIZE;
			if (md->phys_addr <= text && text < end) {
				fits = end >= text + kernel_memsize;
				break;
			}
		}
		stub_bs()->free_pool(map);
	}
	if (!fits)
		stub_err("FIRMWARE BUG: Image BSS overlaps adjacent EFI memory region\n");

	if (fits && (text & (align - 1)) == 0) {
		*image_addr = text;
		*reserve_size = 0;
		return EFI_SUCCESS;
	}

	efi_status_t status = stub_alloc_pages_aligned(*reserve_size, align, reserve_addr, STUB_ULONG_MAX);
	if (status != EFI_SUCCESS) {
		stub_err("Failed to relocate kernel\n");
		*reserve_size = 0;
		return status;
	}
	*image_addr = *reserve_addr;
	memcpy((void *)*image_addr, _text, kernel_codesize);
	return EFI_SUCCESS;
}

efi_status_t stub_pe_entry(efi_handle_t handle, efi_system_table_t *systab)
{
	static const efi_guid_t loaded_image_proto = EFI_LOADED_IMAGE_PROTOCOL_GUID;
	static const efi_guid_t gop_proto = EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID;
	static const efi_guid_t dt_guid = DEVICE_TREE_GUID;
	static const efi_char16_t dtb_opt[] = { 'd', 't', 'b', '=', 0 };

	stub_system_table = systab;
	if (systab->hdr.signature != EFI_SYSTEM_TABLE_SIGNATURE)
		return EFI_INVALID_PARAMETER;

	/* The platform-feature check has nothing to refuse here. */

	efi_loaded_image_t *image;
	efi_status_t status = stub_bs()->handle_protocol(handle, &loaded_image_proto, (void **)&image);
	if (status != EFI_SUCCESS) {
		stub_err("Failed to get loaded image protocol\n");
		return status;
	}

	int cmdline_size = 0;
	char *cmdline = stub_convert_cmdline(image, &cmdline_size);
	if (!cmdline) {
		stub_err("getting command line via LOADED_IMAGE_PROTOCOL\n");
		return EFI_OUT_OF_RESOURCES;
	}
	status = stub_parse_options(cmdline);
	if (status != EFI_SUCCESS) {
		stub_err("Failed to parse options\n");
		goto fail_free_cmdline;
	}

	stub_info("Booting Vemar Kernel...\n");

	{
		unsigned long size = 0;
		if (stub_bs()->locate_handle(EFI_LOCATE_BY_PROTOCOL, &gop_proto, nullptr, &size, nullptr) ==
		    EFI_BUFFER_TOO_SMALL)
			stub_setup_graphics(&screen_info, &gop_proto, size);
	}

	unsigned long image_addr, reserve_addr, reserve_size;
	reserve_addr = reserve_size = 0;
	status = stub_place_image(image, &image_addr, &reserve_addr, &reserve_size);
	if (status != EFI_SUCCESS) {
		stub_err("Failed to relocate kernel\n");
		goto fail_free_cmdline;
	}

	stub_install_tpm_log();

	{
		unsigned long fdt_addr = 0, fdt_size = 0;
		bool fdt_from_file = false;
		if (stub_secureboot_state() != SECUREBOOT_DISABLED) {
			if (contains(cmdline, "dtb="))
				stub_err("Ignoring DTB from command line.\n");
		} else {
			status = stub_load_option_files(image, dtb_opt, 8, STUB_ULONG_MAX, STUB_ULONG_MAX, &fdt_addr,
							&fdt_size);
			if (status != EFI_SUCCESS) {
				stub_err("Failed to load device tree!\n");
				goto fail_free_image;
			}
		}
		if (fdt_size) {
			fdt_from_file = true;
			stub_info("Using DTB from command line\n");
		} else {
			void *fw_fdt = stub_get_config_table(&dt_guid);
			fdt_addr = 0;
			if (fw_fdt) {
				if (fdt_check_header(fw_fdt) == 0) {
					fdt_addr = (unsigned long)fw_fdt;
					fdt_size = fdt_totalsize(fw_fdt);
				} else {
					stub_err("Invalid header detected on UEFI supplied FDT, ignoring ...\n");
				}
			}
			if (fdt_addr)
				stub_info("Using DTB from configuration table\n");
			else
				stub_info("Generating empty DTB\n");
		}

		unsigned long initrd_addr = 0, initrd_size = 0;
		if (!stub_noinitrd) {
			unsigned long hard = stub_round_down(image_addr, SZ_1G) + 0x800000000000UL;
			if (stub_load_initrd(image, &initrd_addr, &initrd_size, STUB_ULONG_MAX, hard) != EFI_SUCCESS) {
				stub_err("Failed to load initrd!\n");
				initrd_addr = initrd_size = 0;
			}
		}

		stub_install_random_seed();
		read_firmware_properties();
		install_memreserve_table();

		unsigned long new_fdt;
		status = stub_build_fdt_and_exit(handle, &new_fdt, initrd_addr, initrd_size, cmdline, fdt_addr,
						 fdt_size);
		if (status != EFI_SUCCESS) {
			stub_err("Failed to update FDT and exit boot services\n");
			stub_free_pages(initrd_size, initrd_addr);
			if (fdt_from_file)
				stub_free_pages(fdt_size, fdt_addr);
			goto fail_free_image;
		}
		stub_enter_kernel(image_addr, new_fdt, fdt_totalsize((void *)new_fdt));
	}

fail_free_image:
	stub_free_pages(reserve_size, reserve_addr);
fail_free_cmdline:
	stub_bs()->free_pool(cmdline);
	return status;
}
