/* The EFI stub's own interfaces: the part of the image that runs as a UEFI
 * application, prepares the boot information only boot services can give,
 * leaves boot services and enters the kernel as a boot loader would.
 *
 * Everything here runs at the firmware's load address before the image is
 * relocated: no absolute pointer may sit in initialised data it reads, and
 * every firmware call goes through stub_system_table. */
#pragma once

/* Hidden visibility for everything the stub declares or defines: the
 * compiler then reaches other objects PC-relative instead of through GOT
 * slots, which hold nothing until the kernel relocates itself.  (Host tests
 * link against shared libraries, which hidden references cannot reach.) */
#if !__STDC_HOSTED__
#pragma GCC visibility push(hidden)
#endif

#include <vemar/efi.h>
#include <vemar/screen_info.h>
#include <stdarg.h>

/* Allocation unit of the stub: every allocation is 64 KiB granular. */
constexpr unsigned long STUB_ALLOC_ALIGN = 0x10000;
constexpr unsigned long STUB_CMDLINE_MAX = 2047;
constexpr u64 STUB_ULONG_MAX = ~0ULL;

/* Request of stub_get_memory_map: the map and its geometry. */
struct stub_memmap {
	efi_memory_desc_t **map;
	unsigned long *map_size;
	unsigned long *desc_size;
	u32 *desc_ver;
	unsigned long *key_ptr;
	unsigned long *buff_size;
};

typedef efi_status_t (*stub_exit_callback_t)(struct stub_memmap *map, void *ctx);

struct stub_graphics_request {
	u32 option; /* 0 none, 1 mode number, 2 resolution, 3 auto, 4 list */
	u32 mode;
	u32 width, height;
	s32 format; /* 0 rgb, 1 bgr, -1 any */
	u8 depth;   /* 0 any */
};

__BEGIN_DECLS
extern efi_system_table_t *stub_system_table;
extern int stub_loglevel;
extern u8 stub_nokaslr, stub_noinitrd, stub_novamap, stub_disable_pci_dma, stub_flat_va_mapping;
extern struct stub_graphics_request stub_graphics_request;

efi_status_t stub_pe_entry(efi_handle_t handle, efi_system_table_t *systab);
[[noreturn]] void stub_enter_kernel(unsigned long image_addr, unsigned long fdt, unsigned long fdt_size);
efi_status_t stub_place_image(efi_loaded_image_t *image, unsigned long *image_addr, unsigned long *reserve_addr,
			      unsigned long *reserve_size);
void *stub_get_config_table(const efi_guid_t *guid);
int stub_secureboot_state(void);

/* Command line, options and console output. */
char *stub_convert_cmdline(efi_loaded_image_t *image, int *cmd_line_len);
efi_status_t stub_parse_options(const char *cmdline);
char *stub_next_arg(char *args, char **param, char **val);
bool stub_option_has(const char *list, const char *name);
/* Not checked as printf formats: "%ls" takes UTF-16, not wchar_t. */
int stub_printk(const char *fmt, ...);
void stub_puts(const char *str);
int stub_vsnprintf(char *buf, size_t size, const char *fmt, va_list ap);
int stub_snprintf(char *buf, size_t size, const char *fmt, ...);

/* Memory map, pages, exit. */
efi_status_t stub_get_memory_map(struct stub_memmap *map);
efi_status_t stub_alloc_pages_aligned(unsigned long size, unsigned long align, unsigned long *addr,
				      unsigned long max);
efi_status_t stub_alloc_pages(unsigned long size, unsigned long *addr, unsigned long max);
void stub_free_pages(unsigned long size, unsigned long addr);
efi_status_t stub_exit_boot_services(efi_handle_t handle, struct stub_memmap *map, void *ctx,
				     stub_exit_callback_t cb);
void stub_build_runtime_map(efi_memory_desc_t *map, unsigned long map_size, unsigned long desc_size,
			    efi_memory_desc_t *runtime_map, int *count);
void stub_disable_bridge_dma(void);

/* Device tree and the final exit. */
efi_status_t stub_build_fdt_and_exit(efi_handle_t handle, unsigned long *new_fdt_addr, unsigned long initrd_addr,
				     unsigned long initrd_size, const char *cmdline, unsigned long fdt_addr,
				     unsigned long fdt_size);
efi_status_t stub_fill_mmap_props(struct stub_memmap *map, void *ctx);

/* Files and the initial RAM disk. */
efi_status_t stub_load_option_files(efi_loaded_image_t *image, const efi_char16_t *optstr, int optstr_size,
				    unsigned long soft_limit, unsigned long hard_limit, unsigned long *load_addr,
				    unsigned long *load_size);
efi_status_t stub_load_initrd(efi_loaded_image_t *image, unsigned long *load_addr, unsigned long *load_size,
			      unsigned long soft_limit, unsigned long hard_limit);

/* Graphics. */
void stub_parse_graphics_option(char *option);
efi_status_t stub_setup_graphics(struct screen_info *si, const efi_guid_t *proto, unsigned long size);
efi_status_t stub_wait_for_key(unsigned long usec, efi_input_key_t *key);
u32 stub_pixel_bpp(u32 format, const efi_pixel_bitmask_t *mask);

/* TPM event log and random seed. */
void stub_install_tpm_log(void);
efi_status_t stub_install_random_seed(void);
u32 stub_tpm_event_size(const void *event, const void *log_start);
__END_DECLS

/* Shorthands for the firmware's tables. */
static inline efi_boot_services_t *stub_bs(void)
{
	return stub_system_table->boottime;
}
static inline efi_runtime_services_t *stub_rt(void)
{
	return stub_system_table->runtime;
}

#define stub_info(fmt, ...) stub_printk("\0016" fmt, ##__VA_ARGS__)
#define stub_err(fmt, ...) stub_printk("\0013" "ERROR: " fmt, ##__VA_ARGS__)

static inline unsigned long stub_round_up(unsigned long x, unsigned long a)
{
	return (x + a - 1) & ~(a - 1);
}
static inline unsigned long stub_round_down(unsigned long x, unsigned long a)
{
	return x & ~(a - 1);
}
