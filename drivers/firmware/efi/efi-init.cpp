/* Boot-time EFI set-up, called from the architecture's set-up: find what the
 * EFI stub handed over in the device tree, check the system table, record
 * the firmware's configuration tables, and build the boot allocator's view
 * of memory from the firmware's memory map. */
#define pr_fmt(fmt) "efi: " fmt
#include <vemar/efi.h>
#include <vemar/printk.h>
#include <vemar/sprintf.h>
#include <vemar/string.h>
#include <vemar/panic.h>
#include <vemar/errno.h>
#include <vemar/memblock.h>
#include <vemar/early_ioremap.h>

struct efi efi;

namespace {

constexpr u64 EFI_MEMORY_UC = 1ULL << 0;
constexpr u64 EFI_MEMORY_WC = 1ULL << 1;
constexpr u64 EFI_MEMORY_WT = 1ULL << 2;
constexpr u64 EFI_MEMORY_WB = 1ULL << 3;
constexpr u64 EFI_MEMORY_UCE = 1ULL << 4;
constexpr u64 EFI_MEMORY_WP = 1ULL << 12;
constexpr u64 EFI_MEMORY_RP = 1ULL << 13;
constexpr u64 EFI_MEMORY_XP = 1ULL << 14;
constexpr u64 EFI_MEMORY_NV = 1ULL << 15;
constexpr u64 EFI_MEMORY_MORE_RELIABLE = 1ULL << 16;
constexpr u64 EFI_MEMORY_RO = 1ULL << 17;
constexpr u64 EFI_MEMORY_SP = 1ULL << 18;
constexpr u64 EFI_MEMORY_CPU_CRYPTO = 1ULL << 19;
constexpr u64 KNOWN_ATTRIBUTES = EFI_MEMORY_UC | EFI_MEMORY_WC | EFI_MEMORY_WT | EFI_MEMORY_WB | EFI_MEMORY_UCE |
				 EFI_MEMORY_WP | EFI_MEMORY_RP | EFI_MEMORY_XP | EFI_MEMORY_NV |
				 EFI_MEMORY_MORE_RELIABLE | EFI_MEMORY_RO | EFI_MEMORY_SP | EFI_MEMORY_CPU_CRYPTO |
				 EFI_MEMORY_RUNTIME;
constexpr unsigned long SYSTAB_MAP_SIZE = 0x78;
constexpr phys_addr_t PHYS_ALL = ~(phys_addr_t)0;
constexpr u64 PAGE_BYTES = 4096;

const char *const memory_type_names[] = {
	"Reserved",	"Loader Code",	"Loader Data",	"Boot Code",	"Boot Data",
	"Runtime Code", "Runtime Data", "Conventional", "Unusable",	"ACPI Reclaim",
	"ACPI Mem NVS", "MMIO",		"MMIO Port",	"PAL Code",	"Persistent",
};

struct config_entry {
	efi_guid_t guid;
	u64 *where;
	const char *name;
};

/* The memory map while efi_init runs, for efi_to_phys. */
const u8 *boot_map;

const efi_memory_desc_t *desc_at(unsigned long i)
{
	return (const efi_memory_desc_t *)(boot_map + i * efi.memmap.desc_size);
}

unsigned long desc_count(void)
{
	return efi.memmap.desc_size ? efi.memmap.size / efi.memmap.desc_size : 0;
}

bool is_usable_memory(const efi_memory_desc_t *md)
{
	switch (md->type) {
	case EFI_LOADER_CODE:
	case EFI_LOADER_DATA:
	case EFI_BOOT_SERVICES_CODE:
	case EFI_BOOT_SERVICES_DATA:
	case EFI_CONVENTIONAL_MEMORY:
	case EFI_ACPI_RECLAIM_MEMORY:
	case EFI_PERSISTENT_MEMORY:
		return md->attribute & EFI_MEMORY_WB;
	default:
		return false;
	}
}

/* The boot allocator's memory is what the firmware's map calls cacheable;
 * what the kernel must not map or reuse is marked so. */
void reserve_regions(void)
{
	bool debug = efi_enabled(EFI_DBG);
	if (debug)
		pr_info("Processing EFI memory map:\n");
	memblock_remove(0, PHYS_ALL);
	for (unsigned long i = 0; i < desc_count(); i++) {
		const efi_memory_desc_t *md = desc_at(i);
		phys_addr_t paddr = md->phys_addr;
		phys_addr_t size = md->num_pages * PAGE_BYTES;
		if (debug) {
			char buf[64];
			pr_info("  0x%012llx-0x%012llx %s\n", (unsigned long long)paddr,
				(unsigned long long)(paddr + size - 1), efi_md_typeattr_format(buf, sizeof(buf), md));
		}
		if (md->attribute & (EFI_MEMORY_WB | EFI_MEMORY_WT | EFI_MEMORY_WC)) {
			memblock_add(paddr, size);
			if (!is_usable_memory(md))
				memblock_mark_nomap(paddr, size);
			if (md->type == EFI_ACPI_RECLAIM_MEMORY)
				memblock_reserve(paddr, size);
		}
	}
}

void report_vendor(const efi_system_table_t *st)
{
	char vendor[100] = "unknown";
	const u16 *c16 = (const u16 *)early_memremap_ro(efi_to_phys(st->fw_vendor), 200);
	if (c16) {
		int i;
		for (i = 0; i < (int)sizeof(vendor) - 1 && c16[i]; i++)
			vendor[i] = (char)c16[i];
		vendor[i] = 0;
		early_memunmap((void *)c16, 200);
	} else {
		pr_err("Could not map the firmware vendor!\n");
	}
	pr_info("EFI v%u.%.02u by %s\n", st->hdr.revision >> 16, st->hdr.revision & 0xffff, vendor);
}

} // namespace

int efi_systab_check_header(const efi_table_hdr_t *systab_hdr, int min_major_version)
{
	if (systab_hdr->signature != EFI_SYSTEM_TABLE_SIGNATURE) {
		pr_err("System table signature incorrect!\n");
		return -EINVAL;
	}
	if ((int)(systab_hdr->revision >> 16) < min_major_version)
		pr_err("Warning: System table version %d.%02d, expected %d.00 or greater!\n",
		       (int)(systab_hdr->revision >> 16), (int)(systab_hdr->revision & 0xffff), min_major_version);
	return 0;
}

u64 efi_to_phys(u64 addr)
{
	if (!boot_map)
		return addr;
	for (unsigned long i = 0; i < desc_count(); i++) {
		const efi_memory_desc_t *md = desc_at(i);
		if (!(md->attribute & EFI_MEMORY_RUNTIME))
			continue;
		/* Without a virtual address the firmware's pointers are physical. */
		if (md->virt_addr == 0)
			return addr;
		u64 size = md->num_pages * PAGE_BYTES;
		if (md->virt_addr <= addr && addr - md->virt_addr < size)
			return md->phys_addr + (addr - md->virt_addr);
	}
	return addr;
}

int efi_config_parse_tables(const efi_config_table_t *tables, int count, const void *arch_tables)
{
	const config_entry common[] = {
		{ EFI_GUID(0x8868e871, 0xe4f1, 0x11d3, 0xbc, 0x22, 0x00, 0x80, 0xc7, 0x3c, 0x88, 0x81), &efi.acpi20,
		  "ACPI 2.0" },
		{ EFI_GUID(0xeb9d2d30, 0x2d88, 0x11d3, 0x9a, 0x16, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d), &efi.acpi,
		  "ACPI" },
		{ EFI_GUID(0xeb9d2d31, 0x2d88, 0x11d3, 0x9a, 0x16, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d), &efi.smbios,
		  "SMBIOS" },
		{ EFI_GUID(0xf2fd1544, 0x9794, 0x4a2c, 0x99, 0x2e, 0xe5, 0xbb, 0xcf, 0x20, 0xe3, 0x94), &efi.smbios3,
		  "SMBIOS 3.0" },
		{ EFI_GUID(0xb122a263, 0x3661, 0x4f68, 0x99, 0x29, 0x78, 0xf8, 0xb0, 0xd6, 0x21, 0x80), &efi.esrt,
		  "ESRT" },
		{ EFI_GUID(0xdcfa911d, 0x26eb, 0x469f, 0xa2, 0x20, 0x38, 0xb7, 0xdc, 0x46, 0x12, 0x20),
		  &efi.mem_attr_table, "MEMATTR" },
		{ VEMAR_EFI_RANDOM_SEED_TABLE_GUID, &efi.rng_seed, "RNG" },
		{ VEMAR_EFI_TPM_EVENT_LOG_GUID, &efi.tpm_log, "TPMEventLog" },
		{ EFI_TCG2_FINAL_EVENTS_TABLE_GUID, &efi.tpm_final_log, "TPMFinalLog" },
		{ VEMAR_EFI_MEMRESERVE_TABLE_GUID, &efi.mem_reserve, "MEMRESERVE" },
		{ EFI_RT_PROPERTIES_TABLE_GUID, &efi.rt_prop, "RTPROP" },
	};
	(void)arch_tables; /* this architecture has none */
	char line[256];
	int len = 0;
	line[0] = 0;
	for (int i = 0; i < count; i++) {
		for (const config_entry &e : common) {
			if (!efi_guidcmp_eq(&tables[i].guid, &e.guid))
				continue;
			*e.where = tables[i].table;
			if (len < (int)sizeof(line))
				len += snprintf(line + len, sizeof(line) - (size_t)len, "%s=0x%lx ", e.name,
						(unsigned long)tables[i].table);
			break;
		}
	}
	pr_info("%s\n", line);
	efi.flags |= 1UL << EFI_CONFIG_TABLES;
	return 0;
}

char *efi_md_typeattr_format(char *buf, size_t size, const efi_memory_desc_t *md)
{
	int pos;
	if (md->type >= sizeof(memory_type_names) / sizeof(memory_type_names[0]))
		pos = snprintf(buf, size, "[type=%u", md->type);
	else
		pos = snprintf(buf, size, "[%-12s", memory_type_names[md->type]);
	if (pos >= (int)size)
		return buf;
	u64 attr = md->attribute;
	if (attr & ~KNOWN_ATTRIBUTES) {
		snprintf(buf + pos, size - (size_t)pos, "|attr=0x%016llx]", (unsigned long long)attr);
		return buf;
	}
	auto f = [attr](u64 bit, const char *s) { return (attr & bit) ? s : ""; };
	snprintf(buf + pos, size - (size_t)pos, "|%3s|%2s|%2s|%2s|%2s|%2s|%2s|%2s|%2s|%3s|%2s|%2s|%2s|%2s]",
		 f(EFI_MEMORY_RUNTIME, "RUN"), f(EFI_MEMORY_MORE_RELIABLE, "MR"), f(EFI_MEMORY_CPU_CRYPTO, "CC"),
		 f(EFI_MEMORY_SP, "SP"), f(EFI_MEMORY_NV, "NV"), f(EFI_MEMORY_XP, "XP"), f(EFI_MEMORY_RP, "RP"),
		 f(EFI_MEMORY_WP, "WP"), f(EFI_MEMORY_RO, "RO"), f(EFI_MEMORY_UCE, "UCE"), f(EFI_MEMORY_WB, "WB"),
		 f(EFI_MEMORY_WT, "WT"), f(EFI_MEMORY_WC, "WC"), f(EFI_MEMORY_UC, "UC"));
	return buf;
}

void efi_init(void)
{
	struct efi_memory_map_data data = {};
	u64 systab = efi_get_fdt_params(&data, efi_enabled(EFI_DBG));
	if (!systab)
		return;

	boot_map = (const u8 *)early_memremap(data.phys_map, data.size);
	if (!boot_map)
		panic("Unable to map EFI memory map.\n");
	efi.memmap = data;
	efi.flags |= 1UL << EFI_MEMMAP;
	if (data.desc_version != 1)
		pr_warn("Unexpected EFI_MEMORY_DESCRIPTOR version %ld", (long)data.desc_version);

	const efi_system_table_t *st = (const efi_system_table_t *)early_memremap_ro(systab, SYSTAB_MAP_SIZE);
	if (!st) {
		pr_warn("Unable to map EFI system table.\n");
		goto out_unmap_map;
	}
	efi.flags |= (1UL << EFI_BOOT) | (1UL << EFI_64BIT);
	efi.systab_phys = systab;

	{
		bool ok = efi_systab_check_header(&st->hdr, 2) == 0;
		if (ok) {
			efi.runtime = (u64)(uintptr_t)st->runtime;
			efi.runtime_version = st->hdr.revision;
			report_vendor(st);
			unsigned long tables_size = st->nr_tables * sizeof(efi_config_table_t);
			const efi_config_table_t *tables =
				(const efi_config_table_t *)early_memremap_ro(efi_to_phys((u64)(uintptr_t)st->tables),
									      tables_size);
			if (!tables) {
				pr_warn("Unable to map EFI config table array.\n");
				ok = false;
			} else {
				ok = efi_config_parse_tables(tables, (int)st->nr_tables, nullptr) == 0;
				early_memunmap((void *)tables, tables_size);
			}
		}
		early_memunmap((void *)st, SYSTAB_MAP_SIZE);
		if (!ok)
			goto out_unmap_map;
	}

	reserve_regions();
	/* The map itself stays for the kernel's later use. */
	memblock_reserve(data.phys_map & ~(PAGE_BYTES - 1),
			 ((data.phys_map & (PAGE_BYTES - 1)) + data.size + PAGE_BYTES - 1) & ~(PAGE_BYTES - 1));

out_unmap_map:
	early_memunmap((void *)boot_map, data.size);
	boot_map = nullptr;
}
