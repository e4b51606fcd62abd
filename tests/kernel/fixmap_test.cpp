/* The fixmap: validation of device-tree pointers, and string routines that
 * must not read into an unmapped page after the string's last byte.  A read
 * past the page faults, which stops the test image before its summary. */
#include <vemar/ktest.h>
#include <vemar/string.h>
#include <vemar/of_fdt.h>
#include <asm/fixmap.h>
#include <asm/memory.h>

__BEGIN_DECLS
extern phys_addr_t __fdt_pointer;
__END_DECLS

namespace {

u8 scratch[2 * PAGE_SIZE] __aligned(PAGE_SIZE);

void put_be32(u8 *p, u32 v)
{
	p[0] = (u8)(v >> 24);
	p[1] = (u8)(v >> 16);
	p[2] = (u8)(v >> 8);
	p[3] = (u8)v;
}

/* Maps scratch's first page at the last boot-time I/O slot; the page above
 * it is another slot of that window, which stays unmapped. */
u8 *map_guarded_page(void)
{
	__set_fixmap(FIX_BTMAP_BEGIN - 1, 0, 0);
	__set_fixmap(FIX_BTMAP_BEGIN, __pa_symbol(scratch), KPROT_RW);
	return (u8 *)fix_to_virt(FIX_BTMAP_BEGIN);
}

void unmap_guarded_page(void)
{
	__set_fixmap(FIX_BTMAP_BEGIN, 0, 0);
}

} // namespace

KTEST(fixmap, fdt_pointer_validation)
{
	int size = -1;
	memset(scratch, 0, sizeof(scratch));
	KT_EXPECT(fixmap_remap_fdt(0, &size, KPROT_SECT_RO) == nullptr);
	KT_EXPECT(fixmap_remap_fdt(__fdt_pointer + 4, &size, KPROT_SECT_RO) == nullptr);
	/* No magic. */
	KT_EXPECT(fixmap_remap_fdt(__pa_symbol(scratch), &size, KPROT_SECT_RO) == nullptr);
	/* Magic, but larger than the window allows. */
	put_be32(scratch, 0xd00dfeed);
	put_be32(scratch + 4, 0x200001);
	KT_EXPECT(fixmap_remap_fdt(__pa_symbol(scratch), &size, KPROT_SECT_RO) == nullptr);
	KT_EXPECT_EQ(size, -1);
	/* A plausible header maps at the window, keeping the offset in 2 MiB. */
	put_be32(scratch + 4, 0x100);
	void *v = fixmap_remap_fdt(__pa_symbol(scratch), &size, KPROT_SECT_RO);
	KT_EXPECT_EQ((u64)v, fix_to_virt(FIX_FDT) + (__pa_symbol(scratch) & (SZ_2M - 1)));
	KT_EXPECT_EQ(size, 0x100);
	/* The replaced mapping must not linger in the TLB: the real tree reads
	 * back once it is mapped again. */
	early_fdt_map(__fdt_pointer);
	const u8 *fdt = (const u8 *)get_early_fdt_ptr();
	KT_ASSERT(fdt != nullptr);
	KT_EXPECT_EQ(fdt[0], 0xd0);
	KT_EXPECT_EQ(fdt[3], 0xed);
}

KTEST(string, no_read_past_page_end)
{
	static char other[128];
	u8 *page = map_guarded_page();
	for (unsigned len = 0; len < 64; len++) {
		/* A string of len bytes whose NUL is the page's last byte. */
		char *s = (char *)page + PAGE_SIZE - len - 1;
		for (unsigned i = 0; i < len; i++)
			s[i] = (char)('a' + i % 26);
		s[len] = 0;
		memcpy(other, s, len + 1);
		KT_EXPECT_EQ(strlen(s), len);
		KT_EXPECT_EQ(strnlen(s, 4096), len);
		KT_EXPECT_EQ(strnlen(s, len + 1), len);
		KT_EXPECT_EQ(strcmp(s, other), 0);
		KT_EXPECT_EQ(strcmp(other, s), 0);
		KT_EXPECT_EQ(strncmp(s, other, 4096), 0);
		KT_EXPECT(strchr(s, 0) == s + len);
		KT_EXPECT(strrchr(s, 'a') == (len ? s + ((len - 1) / 26) * 26 : nullptr));
		KT_EXPECT(memchr(s, 0, len + 1) == s + len);
		KT_EXPECT_EQ(memcmp(s, other, len + 1), 0);
		char *copy = (char *)page + PAGE_SIZE - 2 * (len + 1);
		memmove(copy, s, len + 1);
		KT_EXPECT_EQ(strcmp(copy, other), 0);
	}
	/* Bytes up to the very end, found by memchr and strnlen at the limit. */
	memset(page + PAGE_SIZE - 16, 'x', 16);
	KT_EXPECT_EQ(strnlen((char *)page + PAGE_SIZE - 16, 16), 16);
	KT_EXPECT(memchr(page + PAGE_SIZE - 16, 'y', 16) == nullptr);
	unmap_guarded_page();
}
