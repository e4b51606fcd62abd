// stand-ins: host_mutex host_wait_sbitmap
// The kernel's boot-time EFI helpers that need no firmware: the system-table
// header check, configuration-table recognition and the memory-map
// descriptor format of debug listings.  (The messages are checked by the
// firmware boot scenarios: linking the boot allocator brings the kernel's
// own printk here.)

#include <gtest/gtest.h>
#include <vemar/efi.h>
#include <vemar/init.h>

/* Linked in with efi_init's neighbours, unused by these cases: the early
 * device-tree scan's command line and the boot-time mapping slots. */
char boot_command_line[COMMAND_LINE_SIZE];
extern "C" void __set_fixmap(unsigned int, phys_addr_t, unsigned long) {}

namespace {

TEST(EfiInit, ChecksTheSystemTableHeader)
{
	efi_table_hdr_t hdr = { EFI_SYSTEM_TABLE_SIGNATURE, (2u << 16) | 70, 0x78, 0, 0 };
	EXPECT_EQ(efi_systab_check_header(&hdr, 2), 0);
	hdr.revision = (1u << 16) | 10; /* old: a warning only */
	EXPECT_EQ(efi_systab_check_header(&hdr, 2), 0);
	hdr.signature = 0x1234;
	EXPECT_EQ(efi_systab_check_header(&hdr, 2), -22);
}

TEST(EfiInit, RecordsKnownConfigurationTables)
{
	efi_config_table_t tables[] = {
		{ VEMAR_EFI_MEMRESERVE_TABLE_GUID, 0x5c2cff18 },
		{ EFI_GUID(0x12345678, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0), 0x1000 },
		{ VEMAR_EFI_RANDOM_SEED_TABLE_GUID, 0x5e000000 },
		{ EFI_GUID(0xf2fd1544, 0x9794, 0x4a2c, 0x99, 0x2e, 0xe5, 0xbb, 0xcf, 0x20, 0xe3, 0x94), 0x5fed0000 },
	};
	efi = {};
	EXPECT_EQ(efi_config_parse_tables(tables, 4, nullptr), 0);
	EXPECT_EQ(efi.mem_reserve, 0x5c2cff18u);
	EXPECT_EQ(efi.rng_seed, 0x5e000000u);
	EXPECT_EQ(efi.smbios3, 0x5fed0000u);
	EXPECT_EQ(efi.acpi20, 0u);
	EXPECT_TRUE(efi_enabled(EFI_CONFIG_TABLES));
	efi = {};
}

TEST(EfiInit, FormatsDescriptors)
{
	struct {
		efi_memory_desc_t md;
		const char *text;
	} cases[] = {
		{ { EFI_CONVENTIONAL_MEMORY, 0, 0, 0, 1, 0xf },
		  "[Conventional|   |  |  |  |  |  |  |  |  |   |WB|WT|WC|UC]" },
		{ { EFI_RUNTIME_SERVICES_CODE, 0, 0, 0, 1, EFI_MEMORY_RUNTIME | 0x8 | (1ULL << 17) },
		  "[Runtime Code|RUN|  |  |  |  |  |  |  |RO|   |WB|  |  |  ]" },
		{ { 15, 0, 0, 0, 1, 0x1 }, "[type=15|   |  |  |  |  |  |  |  |  |   |  |  |  |UC]" },
		{ { EFI_RESERVED_TYPE, 0, 0, 0, 1, 1ULL << 40 }, "[Reserved    |attr=0x0000010000000000]" },
	};
	for (auto &c : cases) {
		char buf[80];
		EXPECT_STREQ(efi_md_typeattr_format(buf, sizeof(buf), &c.md), c.text);
	}
}

} // namespace
