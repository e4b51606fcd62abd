/* What an EFI-started kernel finds in "/chosen": the system table (whose
 * header must read back), the final memory map (no placeholder left, and
 * covering the same memory as the device tree's memory nodes), the initial
 * RAM disk range and an empty reservation block.  A direct boot has none of
 * it, and the reader must say so. */
#include <vemar/ktest.h>
#include <vemar/efi.h>
#include <vemar/screen_info.h>
#include <vemar/of_fdt.h>
#include <vemar/string.h>
#include <asm/fixmap.h>
#include <asm/memory.h>
#include <libfdt.h>

namespace {

constexpr unsigned MAX_PAGES = 64;
constexpr unsigned MAX_RUNTIME = 32;

struct range {
	u64 virt, phys, size;
};
range runtime_ranges[MAX_RUNTIME];

u64 to_phys(u64 addr)
{
	for (const range &r : runtime_ranges)
		if (r.size && r.virt != r.phys && addr >= r.virt && addr - r.virt < r.size)
			return r.phys + (addr - r.virt);
	return addr;
}

/* Maps [phys, phys + size) read-only through the boot-time I/O slots. */
const u8 *map_phys(u64 phys, u64 size)
{
	u64 base = phys & ~(u64)(PAGE_SIZE - 1);
	u64 pages = (phys + size - base + PAGE_SIZE - 1) / PAGE_SIZE;
	if (pages > MAX_PAGES)
		return nullptr;
	for (u64 i = 0; i < pages; i++)
		__set_fixmap(FIX_BTMAP_BEGIN - (unsigned)i, base + i * PAGE_SIZE, KPROT_RO);
	return (const u8 *)fix_to_virt(FIX_BTMAP_BEGIN) + (phys - base);
}

void unmap_phys(void)
{
	for (unsigned i = 0; i < MAX_PAGES; i++)
		__set_fixmap(FIX_BTMAP_BEGIN - i, 0, 0);
}

u64 get_be(const void *fdt, int node, const char *name, int *len)
{
	const u8 *p = (const u8 *)fdt_getprop(fdt, node, name, len);
	if (!p) {
		*len = 0;
		return 0;
	}
	u64 v = 0;
	for (int i = 0; i < *len; i++)
		v = (v << 8) | p[i];
	return v;
}

/* Total size of the device tree's memory nodes ("reg" with 2 + 2 cells). */
u64 dt_memory_total(const void *fdt)
{
	u64 total = 0;
	for (int node = fdt_node_offset_by_prop_value(fdt, -1, "device_type", "memory", 7); node >= 0;
	     node = fdt_node_offset_by_prop_value(fdt, node, "device_type", "memory", 7)) {
		int len;
		const u8 *reg = (const u8 *)fdt_getprop(fdt, node, "reg", &len);
		for (int off = 0; reg && off + 16 <= len; off += 16) {
			u64 size = 0;
			for (int i = 8; i < 16; i++)
				size = (size << 8) | reg[off + i];
			total += size;
		}
	}
	return total;
}

} // namespace

KTEST(efi, chosen_handover)
{
	const void *fdt = initial_boot_params;
	KT_ASSERT(fdt != nullptr);
	struct efi_memory_map_data mm = {};
	u64 systab = efi_get_fdt_params(&mm, 1);
	KT_EXPECT_EQ(systab, efi.systab_phys);
	if (!systab) {
		ktest_printf("efi: direct boot, no UEFI hand-over\n");
		KT_EXPECT(fdt_getprop(fdt, fdt_path_offset(fdt, "/chosen"), "vemar,uefi-mmap-start", nullptr) ==
			  nullptr);
		return;
	}

	/* The placeholders are gone and the geometry is sane. */
	KT_EXPECT(mm.phys_map != ~0ULL);
	KT_EXPECT(mm.size != 0xffffffffUL);
	KT_EXPECT_EQ(mm.desc_version, 1);
	KT_ASSERT(mm.desc_size >= sizeof(efi_memory_desc_t) && mm.desc_size < 0x1000);
	KT_EXPECT_EQ(mm.size % mm.desc_size, 0);
	KT_EXPECT_EQ(fdt_num_mem_rsv(fdt), 0);

	const efi_system_table_t *st = (const efi_system_table_t *)map_phys(systab, sizeof(*st));
	KT_ASSERT(st != nullptr);
	KT_EXPECT_EQ(st->hdr.signature, EFI_SYSTEM_TABLE_SIGNATURE);
	ktest_printf("efi: system table revision %u.%u\n", st->hdr.revision >> 16, st->hdr.revision & 0xffff);
	u64 nr_tables = st->nr_tables, tables_phys = (u64)(uintptr_t)st->tables;
	unmap_phys();


	/* Write-back memory of the map is the memory the tree describes. */
	const u8 *map = map_phys(mm.phys_map, mm.size);
	KT_ASSERT(map != nullptr);
	u64 wb_total = 0, usable = 0;
	unsigned runtime = 0, virt = 0;
	for (unsigned long off = 0; off + mm.desc_size <= mm.size; off += mm.desc_size) {
		const efi_memory_desc_t *md = (const efi_memory_desc_t *)(map + off);
		if (md->attribute & EFI_MEMORY_RUNTIME) {
			if (runtime < MAX_RUNTIME)
				runtime_ranges[runtime] = { md->virt_addr, md->phys_addr, md->num_pages * EFI_PAGE_SIZE };
			runtime++;
			/* Either the stub's virtual window or nothing. */
			if (md->virt_addr != md->phys_addr) {
				virt++;
				KT_EXPECT(md->virt_addr >= 0x20000000 && md->virt_addr < 0x40000000);
			}
		}
		if (md->attribute & (1ULL << 3))
			wb_total += md->num_pages * EFI_PAGE_SIZE;
		if (md->type == EFI_CONVENTIONAL_MEMORY || md->type == EFI_BOOT_SERVICES_CODE ||
		    md->type == EFI_BOOT_SERVICES_DATA || md->type == EFI_LOADER_CODE || md->type == EFI_LOADER_DATA)
			usable += md->num_pages * EFI_PAGE_SIZE;
	}
	unmap_phys();
	ktest_printf("efi: %u runtime regions, %u at virtual addresses\n", runtime, virt);
	/* The tables the stub installs for the kernel. */
	/* After SetVirtualAddressMap the firmware's own pointers are virtual. */
	tables_phys = to_phys(tables_phys);
	const efi_config_table_t *tables =
		(const efi_config_table_t *)map_phys(tables_phys, nr_tables * sizeof(efi_config_table_t));
	KT_ASSERT(tables != nullptr);
	const efi_guid_t memreserve = VEMAR_EFI_MEMRESERVE_TABLE_GUID, seed = VEMAR_EFI_RANDOM_SEED_TABLE_GUID;
	u64 memreserve_phys = 0, seed_phys = 0;
	for (u64 i = 0; i < nr_tables; i++) {
		if (efi_guidcmp_eq(&tables[i].guid, &memreserve))
			memreserve_phys = tables[i].table;
		if (efi_guidcmp_eq(&tables[i].guid, &seed))
			seed_phys = tables[i].table;
	}
	unmap_phys();
	KT_ASSERT(memreserve_phys != 0);
	const u8 *rsv = map_phys(memreserve_phys, 16);
	KT_ASSERT(rsv != nullptr);
	u8 any = 0;
	for (int i = 0; i < 16; i++)
		any |= rsv[i];
	KT_EXPECT_EQ(any, 0);
	unmap_phys();
	if (seed_phys) {
		const u8 *p = map_phys(seed_phys, 36);
		KT_ASSERT(p != nullptr);
		u32 size;
		memcpy(&size, p, 4);
		u8 bits = 0;
		for (int i = 4; i < 36; i++)
			bits |= p[i];
		unmap_phys();
		KT_EXPECT_EQ(size, 32);
		KT_EXPECT(bits != 0);
		ktest_printf("efi: random seed table of %u bytes\n", size);
	} else {
		ktest_printf("efi: no random seed table\n");
	}

	u64 dt_total = dt_memory_total(fdt);
	ktest_printf("efi: memory map %lu descriptors, %llu MiB write-back, %llu MiB usable; device tree %llu MiB\n",
		     mm.size / mm.desc_size, wb_total >> 20, usable >> 20, dt_total >> 20);
	KT_EXPECT_EQ(wb_total, dt_total);

	int chosen = fdt_path_offset(fdt, "/chosen");
	int len_s = 0, len_e = 0;
	u64 start = get_be(fdt, chosen, "vemar,initrd-start", &len_s);
	u64 end = get_be(fdt, chosen, "vemar,initrd-end", &len_e);
	if (len_s || len_e) {
		KT_EXPECT_EQ(len_s, 8);
		KT_EXPECT_EQ(len_e, 8);
		KT_ASSERT(end >= start);
		char head[33] = {};
		u64 n = end - start < 32 ? end - start : 32;
		const u8 *p = map_phys(start, n ? n : 1);
		KT_ASSERT(p != nullptr);
		for (u64 i = 0; i < n; i++)
			head[i] = (p[i] >= 0x20 && p[i] < 0x7f) ? (char)p[i] : '.';
		unmap_phys();
		ktest_printf("efi: initrd %llu bytes at 0x%llx: '%s'\n", end - start, start, head);
	} else {
		ktest_printf("efi: no initrd\n");
	}
}

/* The boot display the stub found (or its absence). */
KTEST(efi, screen_info)
{
	const struct screen_info *si = &screen_info;
	if (si->orig_video_is_vga != VIDEO_TYPE_EFI) {
		KT_EXPECT_EQ(si->lfb_width, 0);
		ktest_printf("screen_info: none\n");
		return;
	}
	unsigned w = si->lfb_width, h = si->lfb_height, d = si->lfb_depth, line = si->lfb_linelength;
	u64 base = si->lfb_base | ((u64)si->ext_lfb_base << 32);
	KT_EXPECT(w && h && d);
	KT_EXPECT(line >= w * d / 8);
	KT_EXPECT_EQ((u32)si->lfb_size, (u32)line * h);
	KT_EXPECT_EQ(si->pages, 1);
	KT_EXPECT(si->capabilities & VIDEO_CAPABILITY_SKIP_QUIRKS);
	ktest_printf("screen_info: EFI frame buffer %ux%u, %u bits, %u bytes a line, at 0x%llx\n", w, h, d, line,
		     (unsigned long long)base);
}
