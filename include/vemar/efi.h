/* UEFI as the kernel and its EFI stub see it: status codes, GUIDs, the system
 * table with its boot and runtime services, the protocols the stub opens,
 * memory descriptors, and the records the stub hands over (configuration
 * tables and "/chosen" properties).  Only what those users call is declared;
 * every layout follows the UEFI calling convention (AAPCS64 on arm64). */
#pragma once

#include <vemar/types.h>

typedef u64 efi_status_t;
typedef u16 efi_char16_t;
typedef void *efi_handle_t;
typedef void *efi_event_t;
typedef u64 efi_physical_addr_t;

constexpr efi_status_t EFI_SUCCESS = 0;
constexpr efi_status_t EFI_ERROR_BIT = 1ULL << 63;
constexpr efi_status_t EFI_LOAD_ERROR = EFI_ERROR_BIT | 1;
constexpr efi_status_t EFI_INVALID_PARAMETER = EFI_ERROR_BIT | 2;
constexpr efi_status_t EFI_UNSUPPORTED = EFI_ERROR_BIT | 3;
constexpr efi_status_t EFI_BUFFER_TOO_SMALL = EFI_ERROR_BIT | 5;
constexpr efi_status_t EFI_OUT_OF_RESOURCES = EFI_ERROR_BIT | 9;
constexpr efi_status_t EFI_NOT_FOUND = EFI_ERROR_BIT | 14;
constexpr efi_status_t EFI_TIMEOUT = EFI_ERROR_BIT | 18;

/* A GUID as UEFI stores it: the first three fields little-endian. */
struct efi_guid_t {
	u32 d1;
	u16 d2, d3;
	u8 d4[8];
};
static_assert(sizeof(efi_guid_t) == 16);

#define EFI_GUID(a, b, c, d0, d1, d2, d3, d4, d5, d6, d7)                                   \
	efi_guid_t{ (a), (b), (c), { (d0), (d1), (d2), (d3), (d4), (d5), (d6), (d7) } }

static inline bool efi_guidcmp_eq(const efi_guid_t *a, const efi_guid_t *b)
{
	return __builtin_memcmp(a, b, sizeof(*a)) == 0;
}

/* Protocols and tables of the firmware. */
#define EFI_LOADED_IMAGE_PROTOCOL_GUID EFI_GUID(0x5b1b31a1, 0x9562, 0x11d2, 0x8e, 0x3f, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b)
#define EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID EFI_GUID(0x9042a9de, 0x23dc, 0x4a38, 0x96, 0xfb, 0x7a, 0xde, 0xd0, 0x80, 0x51, 0x6a)
#define EFI_CONSOLE_OUT_DEVICE_GUID EFI_GUID(0xd3b36f2c, 0xd551, 0x11d4, 0x9a, 0x46, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d)
#define EFI_PCI_IO_PROTOCOL_GUID EFI_GUID(0x4cf5b200, 0x68b8, 0x4ca5, 0x9e, 0xec, 0xb2, 0x3e, 0x3f, 0x50, 0x02, 0x9a)
#define EFI_LOAD_FILE2_PROTOCOL_GUID EFI_GUID(0x4006c0c1, 0xfcb3, 0x403e, 0x99, 0x6d, 0x4a, 0x6c, 0x87, 0x24, 0xe0, 0x6d)
#define EFI_FILE_SYSTEM_GUID EFI_GUID(0x964e5b22, 0x6459, 0x11d2, 0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b)
#define EFI_FILE_INFO_GUID EFI_GUID(0x09576e92, 0x6d3f, 0x11d2, 0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b)
#define EFI_TCG2_PROTOCOL_GUID EFI_GUID(0x607f766c, 0x7455, 0x42be, 0x93, 0x0b, 0xe4, 0xd7, 0x6d, 0xb2, 0x72, 0x0f)
#define EFI_RNG_PROTOCOL_GUID EFI_GUID(0x3152bca5, 0xeade, 0x433d, 0x86, 0x2e, 0xc0, 0x1c, 0xdc, 0x29, 0x1f, 0x44)
#define EFI_RNG_ALGORITHM_RAW EFI_GUID(0xe43176d7, 0xb6e8, 0x4827, 0xb7, 0x84, 0x7f, 0xfd, 0xc4, 0xb6, 0x85, 0x61)
#define EFI_GLOBAL_VARIABLE_GUID EFI_GUID(0x8be4df61, 0x93ca, 0x11d2, 0xaa, 0x0d, 0x00, 0xe0, 0x98, 0x03, 0x2b, 0x8c)
#define EFI_SHIM_LOCK_GUID EFI_GUID(0x605dab50, 0xe046, 0x4300, 0xab, 0xb6, 0x3d, 0xd8, 0x10, 0xdd, 0x8b, 0x23)
#define DEVICE_TREE_GUID EFI_GUID(0xb1b621d5, 0xf19c, 0x41a5, 0x83, 0x0b, 0xd9, 0x15, 0x2c, 0x69, 0xaa, 0xe0)
#define EFI_PROPERTIES_TABLE_GUID EFI_GUID(0x880aaca3, 0x4adc, 0x4a04, 0x90, 0x79, 0xb7, 0x47, 0x34, 0x08, 0x25, 0xe5)
#define EFI_RT_PROPERTIES_TABLE_GUID EFI_GUID(0xeb66918a, 0x7eef, 0x402a, 0x84, 0x2e, 0x93, 0x1d, 0x21, 0xc3, 0x8a, 0xe9)
#define EFI_TCG2_FINAL_EVENTS_TABLE_GUID EFI_GUID(0x1e2ed096, 0x30e2, 0x4254, 0xbd, 0x89, 0x86, 0x3b, 0xbe, 0xf8, 0x23, 0x25)

/* Tables of the kernel's own, installed by the stub. */
#define VEMAR_EFI_MEMRESERVE_TABLE_GUID EFI_GUID(0x888eb0c6, 0x8ede, 0x4ff5, 0xa8, 0xf0, 0x9a, 0xee, 0x5c, 0xb9, 0x77, 0xc2)
#define VEMAR_EFI_TPM_EVENT_LOG_GUID EFI_GUID(0xb7799cb0, 0xeca2, 0x4943, 0x96, 0x67, 0x1f, 0xae, 0x07, 0xb7, 0x47, 0xfa)
#define VEMAR_EFI_RANDOM_SEED_TABLE_GUID EFI_GUID(0x1ce1e5bc, 0x7ceb, 0x42f2, 0x81, 0xe5, 0x8a, 0xad, 0xf1, 0x80, 0xf5, 0x7b)
#define VEMAR_EFI_INITRD_MEDIA_GUID EFI_GUID(0x5568e427, 0x68fc, 0x4f3d, 0xac, 0x74, 0xca, 0x55, 0x52, 0x31, 0xcc, 0x68)

constexpr u64 EFI_SYSTEM_TABLE_SIGNATURE = 0x5453595320494249ULL; /* "IBI SYST" */

/* Memory types, allocation and search kinds. */
enum : u32 {
	EFI_RESERVED_TYPE = 0,
	EFI_LOADER_CODE = 1,
	EFI_LOADER_DATA = 2,
	EFI_BOOT_SERVICES_CODE = 3,
	EFI_BOOT_SERVICES_DATA = 4,
	EFI_RUNTIME_SERVICES_CODE = 5,
	EFI_RUNTIME_SERVICES_DATA = 6,
	EFI_CONVENTIONAL_MEMORY = 7,
	EFI_ACPI_RECLAIM_MEMORY = 9,
	EFI_PERSISTENT_MEMORY = 14,
};
constexpr u32 EFI_ALLOCATE_MAX_ADDRESS = 1;
constexpr u32 EFI_LOCATE_BY_PROTOCOL = 2;
constexpr u64 EFI_MEMORY_RUNTIME = 1ULL << 63;
constexpr u32 EFI_PAGE_SHIFT = 12;
constexpr u64 EFI_PAGE_SIZE = 1ULL << EFI_PAGE_SHIFT;
constexpr u32 EFI_EVT_TIMER = 0x80000000;
constexpr u32 EFI_TIMER_RELATIVE = 2;
constexpr u32 EFI_VARIABLE_NON_VOLATILE = 1;

struct efi_memory_desc_t {
	u32 type;
	u32 pad;
	u64 phys_addr;
	u64 virt_addr;
	u64 num_pages;
	u64 attribute;
};
static_assert(sizeof(efi_memory_desc_t) == 40);

struct efi_table_hdr_t {
	u64 signature;
	u32 revision;
	u32 headersize;
	u32 crc32;
	u32 reserved;
};
static_assert(sizeof(efi_table_hdr_t) == 24);

struct efi_config_table_t {
	efi_guid_t guid;
	u64 table;
};
static_assert(sizeof(efi_config_table_t) == 24);

struct efi_input_key_t {
	u16 scan_code;
	efi_char16_t unicode_char;
};

struct efi_simple_text_input_protocol_t {
	efi_status_t (*reset)(efi_simple_text_input_protocol_t *, bool);
	efi_status_t (*read_keystroke)(efi_simple_text_input_protocol_t *, efi_input_key_t *);
	efi_event_t wait_for_key;
};

struct efi_simple_text_output_protocol_t {
	void *reset;
	efi_status_t (*output_string)(efi_simple_text_output_protocol_t *, const efi_char16_t *);
	void *test_string;
};

struct efi_device_path_protocol_t {
	u8 type;
	u8 sub_type;
	u16 length;
};

struct efi_boot_services_t {
	efi_table_hdr_t hdr;
	void *raise_tpl;
	void *restore_tpl;
	efi_status_t (*allocate_pages)(u32 type, u32 mem_type, unsigned long pages, efi_physical_addr_t *addr);
	efi_status_t (*free_pages)(efi_physical_addr_t addr, unsigned long pages);
	efi_status_t (*get_memory_map)(unsigned long *size, efi_memory_desc_t *map, unsigned long *key,
				       unsigned long *desc_size, u32 *desc_ver);
	efi_status_t (*allocate_pool)(u32 type, unsigned long size, void **buffer);
	efi_status_t (*free_pool)(void *buffer);
	efi_status_t (*create_event)(u32 type, unsigned long tpl, void *notify, void *ctx, efi_event_t *event);
	efi_status_t (*set_timer)(efi_event_t event, u32 type, u64 trigger);
	efi_status_t (*wait_for_event)(unsigned long count, efi_event_t *events, unsigned long *index);
	void *signal_event;
	efi_status_t (*close_event)(efi_event_t event);
	void *check_event;
	void *install_protocol_interface;
	void *reinstall_protocol_interface;
	void *uninstall_protocol_interface;
	efi_status_t (*handle_protocol)(efi_handle_t handle, const efi_guid_t *guid, void **iface);
	void *reserved;
	void *register_protocol_notify;
	efi_status_t (*locate_handle)(u32 search, const efi_guid_t *guid, void *key, unsigned long *size,
				      efi_handle_t *buffer);
	efi_status_t (*locate_device_path)(const efi_guid_t *guid, efi_device_path_protocol_t **path,
					   efi_handle_t *handle);
	efi_status_t (*install_configuration_table)(const efi_guid_t *guid, void *table);
	void *load_image;
	void *start_image;
	void *exit;
	void *unload_image;
	efi_status_t (*exit_boot_services)(efi_handle_t image, unsigned long key);
	void *get_next_monotonic_count;
	efi_status_t (*stall)(unsigned long usecs);
	void *set_watchdog_timer;
	void *connect_controller;
	efi_status_t (*disconnect_controller)(efi_handle_t controller, efi_handle_t driver, efi_handle_t child);
	void *open_protocol;
	void *close_protocol;
	void *open_protocol_information;
	void *protocols_per_handle;
	void *locate_handle_buffer;
	efi_status_t (*locate_protocol)(const efi_guid_t *guid, void *registration, void **iface);
};
static_assert(__builtin_offsetof(efi_boot_services_t, exit_boot_services) == 0xe8);
static_assert(__builtin_offsetof(efi_boot_services_t, locate_protocol) == 0x140);

struct efi_runtime_services_t {
	efi_table_hdr_t hdr;
	void *get_time;
	void *set_time;
	void *get_wakeup_time;
	void *set_wakeup_time;
	efi_status_t (*set_virtual_address_map)(unsigned long size, unsigned long desc_size, u32 desc_ver,
						efi_memory_desc_t *map);
	void *convert_pointer;
	efi_status_t (*get_variable)(const efi_char16_t *name, const efi_guid_t *vendor, u32 *attr,
				     unsigned long *size, void *data);
};
static_assert(__builtin_offsetof(efi_runtime_services_t, get_variable) == 0x48);

struct efi_system_table_t {
	efi_table_hdr_t hdr;
	u64 fw_vendor;
	u32 fw_revision;
	u32 pad;
	efi_handle_t con_in_handle;
	efi_simple_text_input_protocol_t *con_in;
	efi_handle_t con_out_handle;
	efi_simple_text_output_protocol_t *con_out;
	efi_handle_t stderr_handle;
	void *stderr_proto;
	efi_runtime_services_t *runtime;
	efi_boot_services_t *boottime;
	unsigned long nr_tables;
	efi_config_table_t *tables;
};
static_assert(__builtin_offsetof(efi_system_table_t, runtime) == 0x58);
static_assert(__builtin_offsetof(efi_system_table_t, tables) == 0x70);

struct efi_loaded_image_t {
	u32 revision;
	efi_handle_t parent_handle;
	efi_system_table_t *system_table;
	efi_handle_t device_handle;
	void *file_path;
	void *reserved;
	u32 load_options_size;
	const void *load_options;
	void *image_base;
	u64 image_size;
	u32 image_code_type;
	u32 image_data_type;
	void *unload;
};
static_assert(__builtin_offsetof(efi_loaded_image_t, load_options_size) == 0x30);
static_assert(__builtin_offsetof(efi_loaded_image_t, image_base) == 0x40);

struct efi_pixel_bitmask_t {
	u32 red_mask, green_mask, blue_mask, reserved_mask;
};

enum : u32 {
	PIXEL_RGB_RESERVED_8BIT_PER_COLOR = 0,
	PIXEL_BGR_RESERVED_8BIT_PER_COLOR = 1,
	PIXEL_BIT_MASK = 2,
	PIXEL_BLT_ONLY = 3,
};

struct efi_graphics_output_mode_info_t {
	u32 version;
	u32 horizontal_resolution;
	u32 vertical_resolution;
	u32 pixel_format;
	efi_pixel_bitmask_t pixel_information;
	u32 pixels_per_scan_line;
};

struct efi_graphics_output_protocol_mode_t {
	u32 max_mode;
	u32 mode;
	efi_graphics_output_mode_info_t *info;
	unsigned long size_of_info;
	efi_physical_addr_t frame_buffer_base;
	unsigned long frame_buffer_size;
};

struct efi_graphics_output_protocol_t {
	efi_status_t (*query_mode)(efi_graphics_output_protocol_t *, u32 mode, unsigned long *size,
				   efi_graphics_output_mode_info_t **info);
	efi_status_t (*set_mode)(efi_graphics_output_protocol_t *, u32 mode);
	void *blt;
	efi_graphics_output_protocol_mode_t *mode;
};

struct efi_load_file2_protocol_t {
	efi_status_t (*load_file)(efi_load_file2_protocol_t *, efi_device_path_protocol_t *path, bool boot_policy,
				  unsigned long *size, void *buffer);
};

struct efi_file_protocol_t {
	u64 revision;
	efi_status_t (*open)(efi_file_protocol_t *, efi_file_protocol_t **out, const efi_char16_t *name, u64 mode,
			     u64 attr);
	efi_status_t (*close)(efi_file_protocol_t *);
	void *delete_file;
	efi_status_t (*read)(efi_file_protocol_t *, unsigned long *size, void *buffer);
	void *write;
	void *get_position;
	void *set_position;
	efi_status_t (*get_info)(efi_file_protocol_t *, const efi_guid_t *type, unsigned long *size, void *buffer);
};

struct efi_simple_file_system_protocol_t {
	u64 revision;
	efi_status_t (*open_volume)(efi_simple_file_system_protocol_t *, efi_file_protocol_t **root);
};

constexpr u64 EFI_FILE_MODE_READ = 1;

/* EFI_FILE_INFO: the stub reads only the file size. */
struct efi_file_info_t {
	u64 size;
	u64 file_size;
	u64 phys_size;
	u8 times[48];
	u64 attribute;
	efi_char16_t filename[];
};
static_assert(__builtin_offsetof(efi_file_info_t, file_size) == 8);

struct efi_pci_io_protocol_t;
typedef efi_status_t (*efi_pci_io_access_t)(efi_pci_io_protocol_t *, u32 width, u64 offset, unsigned long count,
					    void *buffer);
struct efi_pci_io_protocol_t {
	void *poll_mem;
	void *poll_io;
	efi_pci_io_access_t mem_read, mem_write;
	efi_pci_io_access_t io_read, io_write;
	efi_status_t (*pci_read)(efi_pci_io_protocol_t *, u32 width, u32 offset, unsigned long count, void *buffer);
	efi_status_t (*pci_write)(efi_pci_io_protocol_t *, u32 width, u32 offset, unsigned long count, void *buffer);
	void *copy_mem;
	void *map;
	void *unmap;
	void *allocate_buffer;
	void *free_buffer;
	void *flush;
	efi_status_t (*get_location)(efi_pci_io_protocol_t *, unsigned long *segment, unsigned long *bus,
				     unsigned long *device, unsigned long *func);
};
constexpr u32 EFI_PCI_IO_WIDTH_UINT16 = 1;

struct efi_tcg2_protocol_t {
	void *get_capability;
	efi_status_t (*get_event_log)(efi_tcg2_protocol_t *, u32 format, efi_physical_addr_t *location,
				      efi_physical_addr_t *last_entry, bool *truncated);
};
constexpr u32 EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2 = 1;
constexpr u32 EFI_TCG2_EVENT_LOG_FORMAT_TCG_2 = 2;

struct efi_rng_protocol_t {
	void *get_info;
	efi_status_t (*get_rng)(efi_rng_protocol_t *, const efi_guid_t *alg, unsigned long size, u8 *out);
};

/* The kernel's side: what the stub left in "/chosen", read at boot. */
struct efi_memory_map_data {
	phys_addr_t phys_map;
	unsigned long size;
	unsigned long desc_version;
	unsigned long desc_size;
	unsigned long flags;
};

/* The kernel's record of the firmware. */
enum : unsigned {
	EFI_BOOT = 0,		/* booted through EFI */
	EFI_CONFIG_TABLES = 2,
	EFI_RUNTIME_SERVICES = 3,
	EFI_MEMMAP = 4,
	EFI_64BIT = 5,
	EFI_PARAVIRT = 6,
	EFI_DBG = 8,
	EFI_MEM_ATTR = 10,
};

struct efi {
	u64 systab_phys;		/* 0 when not booted through EFI */
	u64 runtime;			/* runtime services table, as the firmware gave it */
	u32 runtime_version;
	/* Configuration tables found, by physical address (0: absent). */
	u64 acpi20, acpi, smbios, smbios3, esrt, mem_attr_table, rng_seed, tpm_log, tpm_final_log,
		mem_reserve, rt_prop;
	struct efi_memory_map_data memmap;
	unsigned long flags;
};

__BEGIN_DECLS
extern struct efi efi;

static inline bool efi_enabled(unsigned bit)
{
	return (efi.flags >> bit) & 1;
}

/* Reads the system table and memory-map properties from the boot device tree;
 * returns the system table's physical address, 0 when EFI was not used. */
u64 efi_get_fdt_params(struct efi_memory_map_data *mm, int verbose);
/* Boot-time EFI set-up, called by the architecture's set-up. */
void efi_init(void);
/* 0 or -EINVAL for a wrong signature; an old revision only warns. */
int efi_systab_check_header(const efi_table_hdr_t *systab_hdr, int min_major_version);
/* Records the known configuration tables in `efi`; 0 or -ENOMEM. */
int efi_config_parse_tables(const efi_config_table_t *tables, int count, const void *arch_tables);
/* A firmware (possibly virtual) address as a physical one, while the boot
 * memory map is mapped; unchanged when not found. */
u64 efi_to_phys(u64 addr);
/* "[Type        |RUN|..|WB|..]" for debug listings of the memory map. */
char *efi_md_typeattr_format(char *buf, size_t size, const efi_memory_desc_t *md);
__END_DECLS
