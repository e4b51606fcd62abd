// What the kernel reads of the EFI hand-over in the boot device tree: the
// system table and memory-map properties under /chosen (or a hypervisor's
// /hypervisor/uefi), with the messages for missing ones.
// stand-ins: host_printk host_dump_stack host_panic host_slab
// stand-ins: host_mutex host_wait_sbitmap
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include <vemar/efi.h>
#include <vemar/init.h>
#include <vemar/of_fdt.h>
#include <libfdt.h>
#include "host_support.h"

/* The early device-tree scan that owns initial_boot_params writes here. */
char boot_command_line[COMMAND_LINE_SIZE];

namespace {

struct prop {
	const char *name;
	u64 value;
	int size;
};

std::vector<u8> tree(const char *node, const std::vector<prop> &props)
{
	std::vector<u8> buf(4096);
	fdt_create(buf.data(), (int)buf.size());
	fdt_finish_reservemap(buf.data());
	fdt_begin_node(buf.data(), "");
	if (node) {
		bool hyp = std::string(node) == "/hypervisor/uefi";
		if (hyp)
			fdt_begin_node(buf.data(), "hypervisor");
		fdt_begin_node(buf.data(), hyp ? "uefi" : "chosen");
		for (const prop &p : props) {
			if (p.size == 8)
				fdt_property_u64(buf.data(), p.name, p.value);
			else
				fdt_property_u32(buf.data(), p.name, (u32)p.value);
		}
		fdt_end_node(buf.data());
		if (hyp)
			fdt_end_node(buf.data());
	}
	fdt_end_node(buf.data());
	fdt_finish(buf.data());
	return buf;
}

const std::vector<prop> full = {
	{ "vemar,uefi-system-table", 0x7ffd0018, 8 },
	{ "vemar,uefi-mmap-start", 0x7c25d018, 8 },
	{ "vemar,uefi-mmap-size", 0x600, 4 },
	{ "vemar,uefi-mmap-desc-size", 0x30, 4 },
	{ "vemar,uefi-mmap-desc-ver", 1, 4 },
};

TEST(EfiFdtParams, ReadsTheStubsProperties)
{
	std::vector<u8> t = tree("/chosen", full);
	initial_boot_params = t.data();
	host_log.clear();
	efi_memory_map_data mm = {};
	EXPECT_EQ(efi_get_fdt_params(&mm, 1), 0x7ffd0018u);
	EXPECT_EQ(mm.phys_map, 0x7c25d018u);
	EXPECT_EQ(mm.size, 0x600u);
	EXPECT_EQ(mm.desc_size, 0x30u);
	EXPECT_EQ(mm.desc_version, 1u);
	EXPECT_NE(host_log.find("efi: Getting UEFI parameters from /chosen in DT:\n"), std::string::npos) << host_log;
	EXPECT_NE(host_log.find("efi:   System Table: 0x000000007ffd0018\n"), std::string::npos) << host_log;
	EXPECT_NE(host_log.find("efi:   MemMap Size: 0x00000600\n"), std::string::npos) << host_log;
	EXPECT_NE(host_log.find("efi:   MemMap Desc. Version: 0x00000001\n"), std::string::npos) << host_log;

	/* Quiet without the debug flag. */
	host_log.clear();
	EXPECT_EQ(efi_get_fdt_params(&mm, 0), 0x7ffd0018u);
	EXPECT_EQ(host_log, "");
	initial_boot_params = nullptr;
}

TEST(EfiFdtParams, MissingPropertiesMeanNoEfi)
{
	struct {
		const char *node;
		size_t keep; /* properties kept, from the first */
		const char *message;
	} cases[] = {
		{ nullptr, 0, "efi: UEFI not found.\n" },
		{ "/chosen", 0, "efi: UEFI not found.\n" },
		{ "/chosen", 3, "efi: Can't find property 'vemar,uefi-mmap-desc-size' in DT!\n" },
	};
	for (auto &c : cases) {
		std::vector<prop> props(full.begin(), full.begin() + c.keep);
		std::vector<u8> t = tree(c.node, props);
		initial_boot_params = t.data();
		host_log.clear();
		efi_memory_map_data mm = {};
		EXPECT_EQ(efi_get_fdt_params(&mm, 0), 0u);
		EXPECT_NE(host_log.find(c.message), std::string::npos) << host_log;
	}
	initial_boot_params = nullptr;
	efi_memory_map_data mm = {};
	EXPECT_EQ(efi_get_fdt_params(&mm, 0), 0u);
}

TEST(EfiFdtParams, HypervisorNodeAndClamping)
{
	std::vector<prop> xen = {
		{ "xen,uefi-system-table", 0x1000, 8 },
		{ "xen,uefi-mmap-start", 0x2000, 8 },
		{ "xen,uefi-mmap-size", 0x123456789ULL, 8 }, /* kept at 32 bits */
		{ "xen,uefi-mmap-desc-size", 0x28, 4 },
		{ "xen,uefi-mmap-desc-ver", 1, 4 },
	};
	std::vector<u8> t = tree("/hypervisor/uefi", xen);
	initial_boot_params = t.data();
	efi_memory_map_data mm = {};
	EXPECT_EQ(efi_get_fdt_params(&mm, 0), 0x1000u);
	EXPECT_EQ(mm.phys_map, 0x2000u);
	EXPECT_EQ(mm.size, 0xffffffffu);
	EXPECT_EQ(mm.desc_size, 0x28u);
	initial_boot_params = nullptr;
}

} // namespace
