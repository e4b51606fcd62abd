// The EFI stub against a small fake firmware: the paths real firmware cannot
// be made to take (allocation failures, a changing memory map, odd load
// options, misplaced images) and the formats the stub produces.
#include <gtest/gtest.h>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>
#include "../../drivers/firmware/efi/stub/efistub.h"
#include <libfdt.h>

/* The image the stub believes it is: _text 4 KiB but not 64 KiB aligned.
 * Laid out in assembly so the bounds are symbols of one block. */
__asm__(".pushsection .bss\n.balign 0x200000\n.globl host_image\nhost_image: .zero 0x40000\n"
	".globl host_image_text\n.set host_image_text, host_image + 0x11000\n"
	".globl host_image_edata\n.set host_image_edata, host_image + 0x19000\n"
	".globl host_image_end\n.set host_image_end, host_image + 0x21000\n.popsection\n");
extern "C" unsigned char host_image[];
extern "C" char _text[] __asm__("host_image_text");
extern "C" char _edata[] __asm__("host_image_edata");
extern "C" char _end[] __asm__("host_image_end");

namespace {

/* ---- the fake firmware ------------------------------------------------ */

struct fake_file {
	std::string data;
};

struct fake_fw {
	/* Memory: a bump allocator over an aligned arena. */
	u8 *arena = nullptr;
	size_t arena_size = 64 << 20;
	size_t cursor = 0;
	u64 misalign = 0x3000; /* offset of each page allocation from 2 MiB */
	int fail_allocate_pages = 0;
	int fail_allocate_pool_at = -1; /* n-th pool allocation fails */
	int pool_allocs = 0;
	std::vector<std::pair<u64, u64>> page_allocs; /* addr, pages */
	std::vector<std::pair<u64, u64>> page_frees;
	std::vector<u64> alloc_max;
	std::map<void *, size_t> pools;

	/* The memory map. */
	std::vector<efi_memory_desc_t> descs;
	unsigned long key = 100;
	int map_calls = 0;
	int exit_invalid = 0; /* ExitBootServices answers invalid parameter this often */
	int exit_calls = 0;
	std::vector<unsigned long> exit_keys;
	bool exited = false;
	efi_status_t svam_status = EFI_SUCCESS;
	int svam_calls = 0;
	unsigned long svam_size = 0;

	/* Protocols. */
	std::u16string load_options;
	bool raw_options = false;
	std::vector<u8> raw_option_bytes;
	std::map<std::u16string, fake_file> files;
	std::string lf2_initrd;
	bool has_lf2 = false;
	std::map<std::u16string, std::vector<u8>> vars;
	std::vector<std::pair<efi_guid_t, void *>> installed;
	std::string console;
	void *image_base = nullptr;
	std::vector<efi_config_table_t> tables;

	efi_system_table_t st{};
	efi_boot_services_t bs{};
	efi_runtime_services_t rt{};
	efi_simple_text_output_protocol_t con_out{};
	efi_loaded_image_t loaded{};
	efi_simple_file_system_protocol_t fs{};
	efi_file_protocol_t volume{};
	efi_load_file2_protocol_t lf2{};
};

fake_fw *fw;

bool guid_is(const efi_guid_t *a, efi_guid_t b)
{
	return memcmp(a, &b, sizeof(b)) == 0;
}

std::string utf8_of(const efi_char16_t *s)
{
	std::string out;
	for (; *s; s++) {
		u32 c = *s;
		if ((c & 0xfc00) == 0xd800 && (s[1] & 0xfc00) == 0xdc00) {
			c = 0x10000 + ((c - 0xd800) << 10) + (s[1] - 0xdc00);
			s++;
		}
		if (c < 0x80) {
			out += (char)c;
		} else if (c < 0x800) {
			out += (char)(0xc0 | (c >> 6));
			out += (char)(0x80 | (c & 0x3f));
		} else if (c < 0x10000) {
			out += (char)(0xe0 | (c >> 12));
			out += (char)(0x80 | ((c >> 6) & 0x3f));
			out += (char)(0x80 | (c & 0x3f));
		} else {
			out += (char)(0xf0 | (c >> 18));
			out += (char)(0x80 | ((c >> 12) & 0x3f));
			out += (char)(0x80 | ((c >> 6) & 0x3f));
			out += (char)(0x80 | (c & 0x3f));
		}
	}
	return out;
}

efi_status_t f_output_string(efi_simple_text_output_protocol_t *, const efi_char16_t *s)
{
	fw->console += utf8_of(s);
	return EFI_SUCCESS;
}

efi_status_t f_allocate_pool(u32, unsigned long size, void **buf)
{
	if (fw->pool_allocs++ == fw->fail_allocate_pool_at)
		return EFI_OUT_OF_RESOURCES;
	*buf = malloc(size ? size : 1);
	fw->pools[*buf] = size;
	return EFI_SUCCESS;
}

efi_status_t f_free_pool(void *buf)
{
	EXPECT_TRUE(fw->pools.count(buf)) << "freeing pool memory never allocated";
	fw->pools.erase(buf);
	free(buf);
	return EFI_SUCCESS;
}

efi_status_t f_allocate_pages(u32 type, u32 mem_type, unsigned long pages, efi_physical_addr_t *addr)
{
	EXPECT_EQ(type, EFI_ALLOCATE_MAX_ADDRESS);
	EXPECT_EQ(mem_type, EFI_LOADER_DATA);
	fw->alloc_max.push_back(*addr);
	if (fw->fail_allocate_pages) {
		fw->fail_allocate_pages--;
		return EFI_OUT_OF_RESOURCES;
	}
	size_t start = (fw->cursor + 0x1fffff) & ~(size_t)0x1fffff;
	start += fw->misalign;
	if (start + pages * 4096 > fw->arena_size)
		return EFI_OUT_OF_RESOURCES;
	fw->cursor = start + pages * 4096;
	*addr = (u64)(uintptr_t)(fw->arena + start);
	fw->page_allocs.push_back({ *addr, pages });
	return EFI_SUCCESS;
}

efi_status_t f_free_pages(efi_physical_addr_t addr, unsigned long pages)
{
	fw->page_frees.push_back({ addr, pages });
	return EFI_SUCCESS;
}

efi_status_t f_get_memory_map(unsigned long *size, efi_memory_desc_t *map, unsigned long *key,
			      unsigned long *desc_size, u32 *ver)
{
	fw->map_calls++;
	unsigned long need = fw->descs.size() * sizeof(efi_memory_desc_t);
	*desc_size = sizeof(efi_memory_desc_t);
	if (*size < need) {
		*size = need;
		return EFI_BUFFER_TOO_SMALL;
	}
	memcpy(map, fw->descs.data(), need);
	*size = need;
	*key = ++fw->key;
	if (ver)
		*ver = 1;
	return EFI_SUCCESS;
}

efi_status_t f_exit_boot_services(efi_handle_t, unsigned long key)
{
	fw->exit_calls++;
	fw->exit_keys.push_back(key);
	if (fw->exit_invalid) {
		fw->exit_invalid--;
		return EFI_INVALID_PARAMETER;
	}
	if (key != fw->key)
		return EFI_INVALID_PARAMETER;
	fw->exited = true;
	return EFI_SUCCESS;
}

/* Handles are the addresses of the protocol records they stand for. */
efi_status_t f_handle_protocol(efi_handle_t h, const efi_guid_t *guid, void **iface)
{
	if (guid_is(guid, EFI_LOADED_IMAGE_PROTOCOL_GUID) && h == (void *)&fw->loaded) {
		*iface = &fw->loaded;
		return EFI_SUCCESS;
	}
	if (guid_is(guid, EFI_FILE_SYSTEM_GUID) && h == (void *)&fw->fs) {
		*iface = &fw->fs;
		return EFI_SUCCESS;
	}
	if (guid_is(guid, EFI_LOAD_FILE2_PROTOCOL_GUID) && h == (void *)&fw->lf2) {
		*iface = &fw->lf2;
		return EFI_SUCCESS;
	}
	return EFI_UNSUPPORTED;
}

efi_status_t f_locate_handle(u32, const efi_guid_t *, void *, unsigned long *, efi_handle_t *)
{
	return EFI_NOT_FOUND;
}

efi_status_t f_locate_device_path(const efi_guid_t *guid, efi_device_path_protocol_t **path, efi_handle_t *h)
{
	if (!fw->has_lf2 || !guid_is(guid, EFI_LOAD_FILE2_PROTOCOL_GUID))
		return EFI_NOT_FOUND;
	const u8 *p = (const u8 *)*path;
	efi_guid_t media = VEMAR_EFI_INITRD_MEDIA_GUID;
	EXPECT_EQ(p[0], 4);
	EXPECT_EQ(p[1], 3);
	EXPECT_EQ(memcmp(p + 4, &media, 16), 0);
	*path = (efi_device_path_protocol_t *)(p + 20);
	*h = &fw->lf2;
	return EFI_SUCCESS;
}

efi_status_t f_load_file(efi_load_file2_protocol_t *, efi_device_path_protocol_t *, bool boot_policy,
			 unsigned long *size, void *buf)
{
	EXPECT_FALSE(boot_policy);
	if (!buf || *size < fw->lf2_initrd.size()) {
		*size = fw->lf2_initrd.size();
		return EFI_BUFFER_TOO_SMALL;
	}
	memcpy(buf, fw->lf2_initrd.data(), fw->lf2_initrd.size());
	*size = fw->lf2_initrd.size();
	return EFI_SUCCESS;
}

efi_status_t f_install_configuration_table(const efi_guid_t *guid, void *table)
{
	fw->installed.push_back({ *guid, table });
	return EFI_SUCCESS;
}

efi_status_t f_locate_protocol(const efi_guid_t *, void *, void **)
{
	return EFI_NOT_FOUND;
}

/* Files: an open file is a heap record holding its name and position. */
struct open_file {
	efi_file_protocol_t proto;
	std::string *data;
	size_t pos;
};
int open_files = 0;

efi_status_t f_file_close(efi_file_protocol_t *f)
{
	if (f == &fw->volume)
		return EFI_SUCCESS;
	open_files--;
	delete (open_file *)f;
	return EFI_SUCCESS;
}

efi_status_t f_file_read(efi_file_protocol_t *f, unsigned long *size, void *buf)
{
	open_file *of = (open_file *)f;
	/* Hand out at most 3 bytes at a time: the stub must keep reading. */
	size_t n = std::min<size_t>({ *size, 3, of->data->size() - of->pos });
	memcpy(buf, of->data->data() + of->pos, n);
	of->pos += n;
	*size = n;
	return EFI_SUCCESS;
}

efi_status_t f_file_get_info(efi_file_protocol_t *f, const efi_guid_t *guid, unsigned long *size, void *buf)
{
	EXPECT_TRUE(guid_is(guid, EFI_FILE_INFO_GUID));
	EXPECT_GE(*size, 592u);
	((efi_file_info_t *)buf)->file_size = ((open_file *)f)->data->size();
	return EFI_SUCCESS;
}

efi_status_t f_file_open(efi_file_protocol_t *, efi_file_protocol_t **out, const efi_char16_t *name, u64 mode,
			 u64)
{
	EXPECT_EQ(mode, EFI_FILE_MODE_READ);
	std::u16string n((const char16_t *)name);
	auto it = fw->files.find(n);
	if (it == fw->files.end())
		return EFI_NOT_FOUND;
	open_file *of = new open_file{};
	of->proto = fw->volume;
	of->data = &it->second.data;
	open_files++;
	*out = &of->proto;
	return EFI_SUCCESS;
}

efi_status_t f_open_volume(efi_simple_file_system_protocol_t *, efi_file_protocol_t **root)
{
	*root = &fw->volume;
	return EFI_SUCCESS;
}

efi_status_t f_get_variable(const efi_char16_t *name, const efi_guid_t *, u32 *attr, unsigned long *size,
			    void *data)
{
	auto it = fw->vars.find(std::u16string((const char16_t *)name));
	if (it == fw->vars.end())
		return EFI_NOT_FOUND;
	memcpy(data, it->second.data(), std::min<size_t>(*size, it->second.size()));
	if (attr)
		*attr = 7;
	return EFI_SUCCESS;
}

efi_status_t f_set_virtual_address_map(unsigned long size, unsigned long, u32, efi_memory_desc_t *)
{
	fw->svam_calls++;
	fw->svam_size = size;
	return fw->svam_status;
}

class EfiStub : public ::testing::Test {
protected:
	fake_fw f;

	void SetUp() override
	{
		fw = &f;
		f.arena = (u8 *)aligned_alloc(0x200000, f.arena_size);
		f.st.hdr.signature = EFI_SYSTEM_TABLE_SIGNATURE;
		f.st.boottime = &f.bs;
		f.st.runtime = &f.rt;
		f.st.con_out = &f.con_out;
		f.con_out.output_string = f_output_string;
		f.bs.allocate_pool = f_allocate_pool;
		f.bs.free_pool = f_free_pool;
		f.bs.allocate_pages = f_allocate_pages;
		f.bs.free_pages = f_free_pages;
		f.bs.get_memory_map = f_get_memory_map;
		f.bs.exit_boot_services = f_exit_boot_services;
		f.bs.handle_protocol = f_handle_protocol;
		f.bs.locate_handle = f_locate_handle;
		f.bs.locate_device_path = f_locate_device_path;
		f.bs.install_configuration_table = f_install_configuration_table;
		f.bs.locate_protocol = f_locate_protocol;
		f.rt.get_variable = f_get_variable;
		f.rt.set_virtual_address_map = f_set_virtual_address_map;
		f.loaded.device_handle = &f.fs;
		f.fs.open_volume = f_open_volume;
		f.volume.open = f_file_open;
		f.volume.close = f_file_close;
		f.volume.read = f_file_read;
		f.volume.get_info = f_file_get_info;
		f.lf2.load_file = f_load_file;
		/* RAM holding the image, and a runtime region. */
		f.descs.push_back({ EFI_LOADER_CODE, 0, (u64)(uintptr_t)host_image, 0, 0x400, 8 });
		f.descs.push_back({ EFI_RUNTIME_SERVICES_DATA, 0, 0x7ff10000, 0, 16, EFI_MEMORY_RUNTIME | 8 });
		stub_system_table = &f.st;
		stub_loglevel = 7;
		stub_nokaslr = 1;
		stub_noinitrd = stub_novamap = stub_disable_pci_dma = stub_flat_va_mapping = 0;
		stub_graphics_request = {};
		memset(&screen_info, 0, sizeof(screen_info));
		open_files = 0;
	}

	void TearDown() override
	{
		for (auto &p : f.pools)
			free(p.first);
		free(f.arena);
	}

	void set_options(const std::u16string &s, bool with_nul = true)
	{
		f.load_options = s;
		f.loaded.load_options = f.load_options.c_str();
		f.loaded.load_options_size = (u32)((s.size() + (with_nul ? 1 : 0)) * 2);
	}

	std::string cmdline(int *size = nullptr)
	{
		int n = -1;
		char *line = stub_convert_cmdline(&f.loaded, &n);
		EXPECT_NE(line, nullptr);
		if (!line)
			return "<null>";
		std::string s(line);
		EXPECT_EQ((int)s.size() + 1, n);
		if (size)
			*size = n;
		f_free_pool(line);
		return s;
	}
};

std::string fmt(const char *f, ...)
{
	char buf[128];
	va_list ap;
	va_start(ap, f);
	int n = stub_vsnprintf(buf, sizeof(buf), f, ap);
	va_end(ap);
	EXPECT_EQ(n, (int)strlen(buf)) << f;
	return buf;
}

/* ---- command line ---------------------------------------------------- */

TEST_F(EfiStub, ConvertsLoadOptions)
{
	struct {
		std::u16string in;
		bool nul;
		std::string out;
	} cases[] = {
		{ u"", true, "" },
		{ u"earlycon quiet", true, "earlycon quiet" },
		{ u"earlycon quiet", false, "earlycon quiet" }, /* unterminated */
		{ u"a\u00e9\u20ac", true, "a\xc3\xa9\xe2\x82\xac" },
		{ u"x\U0001F600y", true, "x\xf0\x9f\x98\x80y" },
		{ u"first\nsecond", true, "first" },
		{ std::u16string(u"ab\0cd", 5), false, "ab" },
		{ std::u16string(u"ok") + (char16_t)0xd800, false, "ok" }, /* high surrogate last */
	};
	for (auto &c : cases) {
		set_options(c.in, c.nul);
		EXPECT_EQ(cmdline(), c.out);
	}
	/* A single NUL unit is the empty line of size 1. */
	set_options(u"", true);
	int size;
	EXPECT_EQ(cmdline(&size), "");
	EXPECT_EQ(size, 1);
	/* No load options at all. */
	f.loaded.load_options = nullptr;
	f.loaded.load_options_size = 0;
	EXPECT_EQ(cmdline(), "");
}

TEST_F(EfiStub, OddLoadOptionSizeDropsTheHalfUnit)
{
	set_options(u"quiet", false);
	f.loaded.load_options_size = 7; /* three units and a half */
	EXPECT_EQ(cmdline(), "qui");
	EXPECT_EQ(f.console, "");
}

TEST_F(EfiStub, OverlongCommandLineIsCutAtTheLastSafeSpace)
{
	set_options(std::u16string(3000, u'a'));
	EXPECT_EQ(cmdline(), "");
	EXPECT_EQ(f.console, "EFI stub: ERROR: Command line is too long: truncated to 0 bytes\r\n");

	f.console.clear();
	std::u16string words;
	while (words.size() < 2100)
		words += u"word ";
	set_options(u"\"quoted space\" " + words);
	std::string line = cmdline();
	EXPECT_LE(line.size(), 2047u);
	EXPECT_EQ(line.size() % 5, 4u) << "cut at a space";
	EXPECT_NE(f.console.find("truncated to " + std::to_string(line.size()) + " bytes"), std::string::npos);

	/* A space inside quotes is no cut point. */
	f.console.clear();
	set_options(u"x \"" + std::u16string(2100, u'b') + u" c\"");
	EXPECT_EQ(cmdline(), "x");
}

TEST_F(EfiStub, ParsesItsOptions)
{
	struct {
		const char *line;
		int loglevel;
		u8 novamap, noinitrd, pci_dma;
		u32 gop_option, gop_mode;
	} cases[] = {
		{ "efi=novamap,debug quiet", 3, 1, 0, 0, 0, 0 },
		{ "efi=debugx", 7, 0, 0, 0, 0, 0 },
		{ "efi=debug", 10, 0, 0, 0, 0, 0 },
		{ "noinitrd=1 efi", 7, 0, 1, 0, 0, 0 },
		{ "efi=disable_early_pci_dma", 7, 0, 0, 1, 0, 0 },
		{ "efi=disable_early_pci_dma,no_disable_early_pci_dma", 7, 0, 0, 0, 0, 0 },
		{ "video=efifb:mode=2", 7, 0, 0, 0, 1, 2 },
		{ "video=vesafb:mode=2", 7, 0, 0, 0, 0, 0 },
		{ "-- quiet noinitrd", 7, 0, 0, 0, 0, 0 },
		{ "\"quiet\" root=\"a b\" noinitrd", 3, 0, 1, 0, 0, 0 },
		{ "  quiet\t noinitrd ", 3, 0, 1, 0, 0, 0 },
	};
	for (auto &c : cases) {
		stub_loglevel = 7;
		stub_novamap = stub_noinitrd = stub_disable_pci_dma = 0;
		stub_graphics_request = {};
		EXPECT_EQ(stub_parse_options(c.line), EFI_SUCCESS);
		EXPECT_EQ(stub_loglevel, c.loglevel) << c.line;
		EXPECT_EQ(stub_novamap, c.novamap) << c.line;
		EXPECT_EQ(stub_noinitrd, c.noinitrd) << c.line;
		EXPECT_EQ(stub_disable_pci_dma, c.pci_dma) << c.line;
		EXPECT_EQ(stub_graphics_request.option, c.gop_option) << c.line;
		EXPECT_EQ(stub_graphics_request.mode, c.gop_mode) << c.line;
	}
	EXPECT_TRUE(f.pools.empty());
	/* An allocation failure is the only error. */
	f.fail_allocate_pool_at = f.pool_allocs;
	EXPECT_EQ(stub_parse_options("quiet"), EFI_OUT_OF_RESOURCES);
	EXPECT_EQ(stub_parse_options(nullptr), EFI_SUCCESS);
}

TEST_F(EfiStub, SplitsWords)
{
	char line[] = "param=\"a b\" \"q x\"   next";
	char *param, *val;
	char *rest = stub_next_arg(line, &param, &val);
	EXPECT_STREQ(param, "param");
	EXPECT_STREQ(val, "a b");
	rest = stub_next_arg(rest, &param, &val);
	EXPECT_STREQ(param, "q x");
	EXPECT_EQ(val, nullptr);
	EXPECT_STREQ(rest, "next");
	EXPECT_TRUE(stub_option_has("a,novamap,b", "novamap"));
	EXPECT_FALSE(stub_option_has("novamapx", "novamap"));
	EXPECT_FALSE(stub_option_has("", "novamap"));
}

/* ---- console ---------------------------------------------------------- */

TEST(EfiStubFormat, Conversions)
{
	static const efi_char16_t wide[] = { 'h', 0xe9, 0xd83d, 0xde00, '!', 0 };
	EXPECT_EQ(fmt("%5d|%-5d|%05d|%+d|% d", 42, 42, -42, 7, 7), "   42|42   |-0042|+7| 7");
	EXPECT_EQ(fmt("%x %X %#x %#X %o %#o", 255u, 255u, 255u, 255u, 8u, 8u), "ff FF 0xff 0XFF 10 010");
	EXPECT_EQ(fmt("%p", (void *)0x1234), "0000000000001234");
	EXPECT_EQ(fmt("%s|%.3s|%8s|%-4s|", "abc", "abcdef", "r", "l"), "abc|abc|       r|l   |");
	EXPECT_EQ(fmt("[%s][%.3s]", (char *)nullptr, (char *)nullptr), "[(null)][]");
	EXPECT_EQ(fmt("%lld %llu", -9223372036854775807LL - 1, 18446744073709551615ULL),
		  "-9223372036854775808 18446744073709551615");
	EXPECT_EQ(fmt("%u %u %u %d", 0u, 9999u, 10000u, 4294967295u), "0 9999 10000 -1");
	EXPECT_EQ(fmt("%u", 4294967295u), "4294967295");
	EXPECT_EQ(fmt("%hhu %hd", 300, 70000), "44 4464");
	EXPECT_EQ(fmt("%.0hhu|%.0u|%3.0u|", 0, 0u, 0u), "||   |");
	EXPECT_EQ(fmt("%*d|%-*d|%.*d", 4, 1, 3, 2, 3, 5), "   1|2  |005");
	EXPECT_EQ(fmt("%c%c%%", 'o', 'k'), "ok%");
	EXPECT_EQ(fmt("%ls", wide), "h\xc3\xa9\xf0\x9f\x98\x80!");
	EXPECT_EQ(fmt("%.3ls", wide), "h\xc3\xa9");
	EXPECT_EQ(fmt("%.4ls", wide), "h\xc3\xa9"); /* no half characters */
	EXPECT_EQ(fmt("%lc", 0x20ac), "\xe2\x82\xac");
	EXPECT_EQ(fmt("ab%qcd %d", 1), "ab");
	char small[4];
	EXPECT_EQ(stub_snprintf(small, sizeof(small), "%s", "abcdef"), 6);
	EXPECT_STREQ(small, "abc");
	EXPECT_EQ(stub_snprintf(nullptr, 0, "%d", 12345), 5);
}

TEST_F(EfiStub, PrintkFiltersByLevelAndPrefixes)
{
	EXPECT_GT(stub_printk("\0016info %d\n", 1), 0);
	EXPECT_GT(stub_printk("\0013ERROR: bad\n"), 0);
	EXPECT_GT(stub_printk("plain\n"), 0);
	EXPECT_GT(stub_printk("\001ccont\n"), 0);
	EXPECT_EQ(f.console, "EFI stub: info 1\r\nEFI stub: ERROR: bad\r\nplain\r\ncont\r\n");
	f.console.clear();
	stub_loglevel = 3; /* quiet */
	EXPECT_EQ(stub_printk("\0016Booting Vemar Kernel...\n"), 0);
	EXPECT_GT(stub_printk("\0013ERROR: still\n"), 0);
	EXPECT_EQ(f.console, "EFI stub: ERROR: still\r\n");
	f.console.clear();
	stub_loglevel = 7;
	std::string longmsg(300, 'm');
	EXPECT_EQ(stub_printk("\0016%s", longmsg.c_str()), -1);
	EXPECT_EQ(f.console, "EFI stub: " + std::string(255, 'm') + "[Message truncated]\r\n");
}

TEST_F(EfiStub, PutsDecodesUtf8)
{
	struct {
		const char *in;
		std::string out;
	} cases[] = {
		{ "a\nb", "a\r\nb" },
		{ "\xc3\xa9", "\xc3\xa9" },
		{ "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80" },
		{ "\xff", "\xc3\xbf" },			/* a stray byte stands for itself */
		{ "\xc0\x80", "\xc3\x80\xc2\x80" },	/* overlong form */
		{ "\xed\xa0\x80", "\xc3\xad\xc2\xa0\xc2\x80" }, /* encoded surrogate */
		{ "\xe2\x82", "\xc3\xa2\xc2\x82" },	/* cut short */
	};
	for (auto &c : cases) {
		f.console.clear();
		stub_puts(c.in);
		EXPECT_EQ(f.console, c.out) << c.in;
	}
	f.console.clear();
	std::string lines;
	for (int i = 0; i < 100; i++)
		lines += "line\n";
	stub_puts(lines.c_str());
	std::string want;
	for (int i = 0; i < 100; i++)
		want += "line\r\n";
	EXPECT_EQ(f.console, want);
}

/* ---- memory ----------------------------------------------------------- */

TEST_F(EfiStub, MemoryMapGrowsWithSpareRoom)
{
	f.descs.assign(200, efi_memory_desc_t{ EFI_CONVENTIONAL_MEMORY, 0, 0, 0, 1, 8 });
	efi_memory_desc_t *map = nullptr;
	unsigned long map_size, desc_size, buff_size, key;
	u32 ver;
	struct stub_memmap req = { &map, &map_size, &desc_size, &ver, &key, &buff_size };
	ASSERT_EQ(stub_get_memory_map(&req), EFI_SUCCESS);
	EXPECT_EQ(f.map_calls, 2);
	EXPECT_EQ(map_size, 200 * 40u);
	EXPECT_GE((buff_size - map_size) / desc_size, 8u);
	EXPECT_EQ(key, f.key);
	EXPECT_EQ(ver, 1u);
	EXPECT_EQ(f.pools.size(), 1u);
	f_free_pool(map);

	/* A pool failure is returned and leaves the map unset. */
	map = nullptr;
	f.fail_allocate_pool_at = f.pool_allocs;
	EXPECT_EQ(stub_get_memory_map(&req), EFI_OUT_OF_RESOURCES);
	EXPECT_EQ(map, nullptr);
	EXPECT_TRUE(f.pools.empty());
}

TEST_F(EfiStub, AlignedAllocationGivesBackTheSlack)
{
	unsigned long addr;
	ASSERT_EQ(stub_alloc_pages_aligned(1, 0x200000, &addr, 0xffffffffUL + 1 - 1), EFI_SUCCESS);
	ASSERT_EQ(f.page_allocs.size(), 1u);
	EXPECT_EQ(f.page_allocs[0].second, 16u + 511u);
	EXPECT_EQ(f.alloc_max[0], 0xffffffffu);
	EXPECT_EQ(addr % 0x200000, 0u);
	u64 freed = 0;
	for (auto &fr : f.page_frees)
		freed += fr.second;
	EXPECT_EQ(freed, 511u);
	/* What was kept is exactly [addr, addr + 64 KiB). */
	for (auto &fr : f.page_frees)
		EXPECT_TRUE(fr.first + fr.second * 4096 <= addr || fr.first >= addr + 0x10000);

	EXPECT_EQ(stub_alloc_pages(0x10001, &addr, STUB_ULONG_MAX), EFI_SUCCESS);
	EXPECT_EQ(f.page_allocs.back().second, 32u + 15u);
	f.fail_allocate_pages = 1;
	EXPECT_EQ(stub_alloc_pages(1, &addr, STUB_ULONG_MAX), EFI_OUT_OF_RESOURCES);
	f.page_frees.clear();
	stub_free_pages(0, 0x1000);
	EXPECT_TRUE(f.page_frees.empty());
	stub_free_pages(1, 0x40000);
	EXPECT_EQ(f.page_frees.back().second, 16u);
}

struct exit_record {
	int calls = 0;
	std::vector<unsigned long> keys;
	efi_status_t result = EFI_SUCCESS;
};

efi_status_t record_exit_cb(struct stub_memmap *map, void *ctx)
{
	exit_record *r = (exit_record *)ctx;
	r->calls++;
	r->keys.push_back(*map->key_ptr);
	return r->result;
}

TEST_F(EfiStub, ExitBootServicesRetriesOnce)
{
	efi_memory_desc_t *map = nullptr;
	unsigned long map_size, desc_size, buff_size, key;
	u32 ver;
	struct stub_memmap req = { &map, &map_size, &desc_size, &ver, &key, &buff_size };

	exit_record rec;
	f.exit_invalid = 1;
	int pools_before = f.pool_allocs;
	EXPECT_EQ(stub_exit_boot_services(&f.loaded, &req, &rec, record_exit_cb), EFI_SUCCESS);
	EXPECT_EQ(rec.calls, 2);
	ASSERT_EQ(rec.keys.size(), 2u);
	EXPECT_NE(rec.keys[0], rec.keys[1]) << "the callback sees the second map";
	EXPECT_EQ(f.exit_keys.back(), rec.keys[1]);
	EXPECT_EQ(f.pool_allocs - pools_before, 1) << "no allocation on the retry";
	EXPECT_TRUE(f.exited);
	f_free_pool(map);

	/* Exactly one retry. */
	exit_record rec2;
	f.exited = false;
	f.exit_invalid = 2;
	f.exit_calls = 0;
	EXPECT_EQ(stub_exit_boot_services(&f.loaded, &req, &rec2, record_exit_cb), EFI_INVALID_PARAMETER);
	EXPECT_EQ(f.exit_calls, 2);
	EXPECT_FALSE(f.exited);
	EXPECT_TRUE(f.pools.empty()) << "the map is given back";

	/* A failing callback frees the map and stops before the exit. */
	exit_record rec3;
	rec3.result = EFI_LOAD_ERROR;
	f.exit_calls = 0;
	EXPECT_EQ(stub_exit_boot_services(&f.loaded, &req, &rec3, record_exit_cb), EFI_LOAD_ERROR);
	EXPECT_EQ(f.exit_calls, 0);
	EXPECT_TRUE(f.pools.empty());
}

TEST_F(EfiStub, RuntimeMapAddresses)
{
	std::vector<efi_memory_desc_t> map = {
		{ EFI_RUNTIME_SERVICES_CODE, 0, 0x7f801000, 0, 3, EFI_MEMORY_RUNTIME },
		{ EFI_CONVENTIONAL_MEMORY, 0, 0x40000000, 0, 100, 8 },
		{ EFI_RUNTIME_SERVICES_DATA, 0, 0x7fa00000, 0, 0x300, EFI_MEMORY_RUNTIME },
		{ EFI_RUNTIME_SERVICES_DATA, 0, 0x7ff20000, 0, 1, EFI_MEMORY_RUNTIME },
	};
	std::vector<efi_memory_desc_t> rt(4);
	int count = 0;
	stub_build_runtime_map(map.data(), map.size() * 40, 40, rt.data(), &count);
	ASSERT_EQ(count, 3);
	EXPECT_EQ(map[0].virt_addr, 0x20001000u); /* keeps its offset in 64 KiB */
	EXPECT_EQ(map[2].virt_addr, 0x20200000u); /* 2 MiB region stays 2 MiB aligned */
	EXPECT_EQ(map[3].virt_addr, 0x20500000u);
	EXPECT_EQ(map[1].virt_addr, 0u);
	EXPECT_EQ(rt[1].virt_addr, map[2].virt_addr);

	for (int flat = 0; flat < 2; flat++) {
		count = 0;
		stub_novamap = !flat;
		stub_flat_va_mapping = (u8)flat;
		stub_build_runtime_map(map.data(), map.size() * 40, 40, rt.data(), &count);
		EXPECT_EQ(count, flat ? 3 : 0);
		for (auto &md : map)
			if (md.attribute & EFI_MEMORY_RUNTIME)
				EXPECT_EQ(md.virt_addr, md.phys_addr);
	}
}

/* ---- device tree ------------------------------------------------------ */

std::vector<u8> make_tree(bool chosen_bootargs, int reservations)
{
	std::vector<u8> buf(4096);
	fdt_create(buf.data(), (int)buf.size());
	for (int i = 0; i < reservations; i++)
		fdt_add_reservemap_entry(buf.data(), 0x48000000 + i * 0x1000, 0x1000);
	fdt_finish_reservemap(buf.data());
	fdt_begin_node(buf.data(), "");
	fdt_property_string(buf.data(), "model", "fake");
	if (chosen_bootargs) {
		fdt_begin_node(buf.data(), "chosen");
		fdt_property_string(buf.data(), "bootargs", "from-tree");
		fdt_end_node(buf.data());
	}
	fdt_end_node(buf.data());
	fdt_finish(buf.data());
	return buf;
}

u64 be_prop(const void *fdt, const char *name, int *len)
{
	int node = fdt_path_offset(fdt, "/chosen");
	const u8 *p = (const u8 *)fdt_getprop(fdt, node, name, len);
	if (!p)
		return 0;
	u64 v = 0;
	for (int i = 0; i < *len; i++)
		v = (v << 8) | p[i];
	return v;
}

TEST_F(EfiStub, BuildsTheTreeAndFillsTheMapAfterTheExit)
{
	std::vector<u8> tree = make_tree(true, 3);
	unsigned long new_fdt = 0;
	ASSERT_EQ(stub_build_fdt_and_exit(&f.loaded, &new_fdt, 0x50000000, 0x1234, "console=x",
					  (unsigned long)tree.data(), tree.size()),
		  EFI_SUCCESS);
	ASSERT_TRUE(f.exited);
	const void *fdt = (const void *)new_fdt;
	ASSERT_EQ(fdt_check_header(fdt), 0);
	EXPECT_EQ(fdt_num_mem_rsv(fdt), 0);
	EXPECT_STREQ((const char *)fdt_getprop(fdt, fdt_path_offset(fdt, "/chosen"), "bootargs", nullptr),
		     "console=x");
	int len;
	EXPECT_EQ(be_prop(fdt, "vemar,initrd-start", &len), 0x50000000u);
	EXPECT_EQ(len, 8);
	EXPECT_EQ(be_prop(fdt, "vemar,initrd-end", &len), 0x50001234u);
	EXPECT_EQ(be_prop(fdt, "vemar,uefi-system-table", &len), (u64)(uintptr_t)&f.st);
	u64 mstart = be_prop(fdt, "vemar,uefi-mmap-start", &len);
	EXPECT_EQ(len, 8);
	EXPECT_NE(mstart, ~0ULL);
	EXPECT_EQ(be_prop(fdt, "vemar,uefi-mmap-size", &len), f.descs.size() * 40);
	EXPECT_EQ(len, 4);
	EXPECT_EQ(be_prop(fdt, "vemar,uefi-mmap-desc-size", &len), 40u);
	EXPECT_EQ(be_prop(fdt, "vemar,uefi-mmap-desc-ver", &len), 1u);
	EXPECT_EQ(f.svam_calls, 1);
	EXPECT_EQ(f.svam_size, 40u); /* the one runtime region */
	/* The final map in the tree carries the runtime region's address. */
	const efi_memory_desc_t *final_map = (const efi_memory_desc_t *)(uintptr_t)mstart;
	EXPECT_EQ(final_map[1].virt_addr, 0x20000000u);
	EXPECT_NE(f.console.find("EFI stub: Exiting boot services...\r\n"), std::string::npos);
}

TEST_F(EfiStub, EmptyTreeAndFailedVirtualMap)
{
	f.svam_status = EFI_UNSUPPORTED;
	unsigned long new_fdt = 0;
	ASSERT_EQ(stub_build_fdt_and_exit(&f.loaded, &new_fdt, 0, 0, "", 0, 0), EFI_SUCCESS);
	const void *fdt = (const void *)new_fdt;
	int len;
	const u8 *ac = (const u8 *)fdt_getprop(fdt, 0, "#address-cells", &len);
	ASSERT_NE(ac, nullptr);
	EXPECT_EQ(len, 4);
	EXPECT_EQ(ac[3], 2);
	EXPECT_NE(fdt_getprop(fdt, 0, "#size-cells", nullptr), nullptr);
	int chosen = fdt_path_offset(fdt, "/chosen");
	EXPECT_EQ(fdt_getprop(fdt, chosen, "bootargs", nullptr), nullptr);
	EXPECT_EQ(fdt_getprop(fdt, chosen, "vemar,initrd-start", nullptr), nullptr);
	const efi_memory_desc_t *final_map =
		(const efi_memory_desc_t *)(uintptr_t)be_prop(fdt, "vemar,uefi-mmap-start", &len);
	EXPECT_EQ(final_map[1].virt_addr, 0u) << "no virtual mapping was installed";

	/* An empty command line keeps the tree's own bootargs. */
	std::vector<u8> tree = make_tree(true, 0);
	f.exited = false;
	ASSERT_EQ(stub_build_fdt_and_exit(&f.loaded, &new_fdt, 0, 0, "", (unsigned long)tree.data(), 0),
		  EFI_SUCCESS);
	EXPECT_STREQ((const char *)fdt_getprop((void *)new_fdt, fdt_path_offset((void *)new_fdt, "/chosen"),
					       "bootargs", nullptr),
		     "from-tree");
}

TEST_F(EfiStub, RefusesBadTreesAndFailedExits)
{
	struct {
		int how;
		const char *message;
	} cases[] = {
		{ 0, "EFI stub: ERROR: Truncated device tree! foo!\r\n" },
		{ 1, "EFI stub: ERROR: Device Tree header not valid!\r\n" },
		{ 2, "EFI stub: ERROR: Unable to allocate memory for new device tree.\r\n" },
		{ 3, "EFI stub: ERROR: Exit boot services failed.\r\n" },
	};
	for (auto &c : cases) {
		f.console.clear();
		f.page_allocs.clear();
		f.page_frees.clear();
		std::vector<u8> tree = make_tree(false, 0);
		unsigned long size = 0;
		if (c.how == 0)
			size = fdt_totalsize(tree.data()) - 8;
		if (c.how == 1)
			tree[0] = 0;
		if (c.how == 2)
			f.fail_allocate_pages = 1;
		if (c.how == 3)
			f.exit_invalid = 2;
		unsigned long new_fdt = 0;
		EXPECT_EQ(stub_build_fdt_and_exit(&f.loaded, &new_fdt, 0, 0, "x", (unsigned long)tree.data(), size),
			  EFI_LOAD_ERROR);
		EXPECT_NE(f.console.find(c.message), std::string::npos) << f.console;
		if (c.how < 2)
			EXPECT_NE(f.console.find("Unable to construct new device tree."), std::string::npos);
		EXPECT_TRUE(f.pools.empty()) << c.how;
		u64 kept = 0;
		for (auto &a : f.page_allocs)
			kept += a.second;
		for (auto &fr : f.page_frees)
			kept -= fr.second;
		EXPECT_EQ(kept, 0u) << "the tree buffer is given back";
	}
}

/* ---- files ------------------------------------------------------------ */

TEST_F(EfiStub, LoadsAndConcatenatesInitrdFiles)
{
	static const efi_char16_t opt[] = { 'i', 'n', 'i', 't', 'r', 'd', '=', 0 };
	f.files[u"a.img"] = { "AAAA" };
	f.files[u"dir\\b.img"] = { "BBBBBBB" };
	f.files[u"empty"] = { "" };
	set_options(u"x initrd=\\a.img initrd=/dir/b.img initrd=empty");
	unsigned long addr = 0, size = 0;
	ASSERT_EQ(stub_load_option_files(&f.loaded, opt, 14, STUB_ULONG_MAX, STUB_ULONG_MAX, &addr, &size),
		  EFI_SUCCESS);
	EXPECT_EQ(size, 11u);
	EXPECT_EQ(std::string((const char *)addr, size), "AAAABBBBBBB");
	EXPECT_EQ(open_files, 0);

	/* No such option: nothing, successfully. */
	set_options(u"quiet initrd");
	addr = size = 1;
	EXPECT_EQ(stub_load_option_files(&f.loaded, opt, 14, STUB_ULONG_MAX, STUB_ULONG_MAX, &addr, &size),
		  EFI_SUCCESS);
	EXPECT_EQ(addr, 0u);
	EXPECT_EQ(size, 0u);
	EXPECT_EQ(stub_load_option_files(&f.loaded, opt, 14, 0, 0, nullptr, &size), EFI_INVALID_PARAMETER);
}

TEST_F(EfiStub, MissingInitrdFileIsReported)
{
	static const efi_char16_t opt[] = { 'i', 'n', 'i', 't', 'r', 'd', '=', 0 };
	f.files[u"a.img"] = { "AAAA" };
	set_options(u"initrd=a.img initrd=nope.img");
	unsigned long addr = 0, size = 0;
	EXPECT_EQ(stub_load_option_files(&f.loaded, opt, 14, STUB_ULONG_MAX, STUB_ULONG_MAX, &addr, &size),
		  EFI_NOT_FOUND);
	EXPECT_EQ(f.console, "EFI stub: ERROR: Failed to open file: nope.img\r\n");
	EXPECT_EQ(open_files, 0);
	/* The buffer of the first file was given back. */
	ASSERT_FALSE(f.page_frees.empty());
	EXPECT_EQ(f.page_frees.back().first, (f.page_allocs.back().first + 0xffff) & ~0xffffULL);

	/* Long names are cut at 255 characters. */
	std::u16string longname(300, u'n');
	f.files[std::u16string(255, u'n')] = { "L" };
	set_options(u"initrd=" + longname);
	EXPECT_EQ(stub_load_option_files(&f.loaded, opt, 14, STUB_ULONG_MAX, STUB_ULONG_MAX, &addr, &size),
		  EFI_SUCCESS);
	EXPECT_EQ(size, 1u);
}

TEST_F(EfiStub, LoadFileProtocolWinsOverTheCommandLine)
{
	f.files[u"a.img"] = { "AAAA" };
	set_options(u"initrd=a.img");
	f.has_lf2 = true;
	f.lf2_initrd = "070701fromtheloader";
	unsigned long addr = 0, size = 0;
	ASSERT_EQ(stub_load_initrd(&f.loaded, &addr, &size, STUB_ULONG_MAX, 0x800000000000UL), EFI_SUCCESS);
	EXPECT_EQ(std::string((const char *)addr, size), "070701fromtheloader");
	EXPECT_EQ(f.alloc_max.back(), 0x800000000000UL - 1);
	EXPECT_EQ(f.console, "EFI stub: Loaded initrd from VEMAR_EFI_INITRD_MEDIA_GUID device path\r\n");

	f.console.clear();
	f.has_lf2 = false;
	ASSERT_EQ(stub_load_initrd(&f.loaded, &addr, &size, STUB_ULONG_MAX, STUB_ULONG_MAX), EFI_SUCCESS);
	EXPECT_EQ(std::string((const char *)addr, size), "AAAA");
	EXPECT_EQ(f.console, "EFI stub: Loaded initrd from command line option\r\n");
}

/* ---- placement and the entry ------------------------------------------ */

TEST_F(EfiStub, MisplacedImageIsMovedWithMessages)
{
	memset(_text, 0x5a, _edata - _text);
	f.loaded.image_base = host_image; /* not where _text is */
	unsigned long image_addr = 0, reserve_addr = 0, reserve_size = 0;
	ASSERT_EQ(stub_place_image(&f.loaded, &image_addr, &reserve_addr, &reserve_size), EFI_SUCCESS);
	EXPECT_NE(f.console.find("ERROR: FIRMWARE BUG: efi_loaded_image_t::image_base has bogus value\r\n"),
		  std::string::npos);
	EXPECT_NE(f.console.find("ERROR: FIRMWARE BUG: kernel image not aligned on 64k boundary\r\n"),
		  std::string::npos);
	EXPECT_EQ(f.console.find("overlaps"), std::string::npos);
	EXPECT_EQ(image_addr, reserve_addr);
	EXPECT_EQ(image_addr % 0x200000, 0u);
	EXPECT_EQ(reserve_size, (unsigned long)(_end - _text));
	EXPECT_EQ(memcmp((void *)image_addr, _text, _edata - _text), 0);

	/* A region too small for the BSS. */
	f.console.clear();
	f.descs[0].num_pages = 0x12;
	ASSERT_EQ(stub_place_image(&f.loaded, &image_addr, &reserve_addr, &reserve_size), EFI_SUCCESS);
	EXPECT_NE(f.console.find("ERROR: FIRMWARE BUG: Image BSS overlaps adjacent EFI memory region\r\n"),
		  std::string::npos);

	/* No memory to move to: the status comes back, nothing is reserved. */
	f.fail_allocate_pages = 1;
	EXPECT_EQ(stub_place_image(&f.loaded, &image_addr, &reserve_addr, &reserve_size), EFI_OUT_OF_RESOURCES);
	EXPECT_EQ(reserve_size, 0u);
	EXPECT_TRUE(f.pools.empty());
}

jmp_buf entered;
unsigned long entered_image, entered_fdt;

} // namespace

extern "C" [[noreturn]] void stub_enter_kernel(unsigned long image_addr, unsigned long fdt, unsigned long)
{
	entered_image = image_addr;
	entered_fdt = fdt;
	longjmp(entered, 1);
}

namespace {

TEST_F(EfiStub, EntryChecksTheSystemTable)
{
	f.st.hdr.signature = 0x1234;
	EXPECT_EQ(stub_pe_entry(&f.loaded, &f.st), EFI_INVALID_PARAMETER);
	EXPECT_EQ(f.console, "");
	f.st.hdr.signature = EFI_SYSTEM_TABLE_SIGNATURE;
	EXPECT_EQ(stub_pe_entry((void *)0x1, &f.st), EFI_UNSUPPORTED);
	EXPECT_EQ(f.console, "EFI stub: ERROR: Failed to get loaded image protocol\r\n");
	f.console.clear();
	set_options(u"quiet");
	f.fail_allocate_pool_at = f.pool_allocs;
	EXPECT_EQ(stub_pe_entry(&f.loaded, &f.st), EFI_OUT_OF_RESOURCES);
	EXPECT_EQ(f.console, "EFI stub: ERROR: getting command line via LOADED_IMAGE_PROTOCOL\r\n");
}

TEST_F(EfiStub, EntryBootsAndCleansUpAfterAFailedExit)
{
	f.files[u"i.img"] = { "INITRD" };
	f.files[u"t.dtb"] = {};
	{
		std::vector<u8> tree = make_tree(false, 1);
		f.files[u"t.dtb"].data.assign((const char *)tree.data(), fdt_totalsize(tree.data()));
	}
	set_options(u"initrd=i.img dtb=t.dtb earlycon");
	f.exit_invalid = 2;
	int pools_before = (int)f.pools.size();
	EXPECT_EQ(stub_pe_entry(&f.loaded, &f.st), EFI_LOAD_ERROR);
	EXPECT_NE(f.console.find("EFI stub: Booting Vemar Kernel...\r\n"), std::string::npos);
	EXPECT_NE(f.console.find("EFI stub: Using DTB from command line\r\n"), std::string::npos);
	EXPECT_NE(f.console.find("EFI stub: Loaded initrd from command line option\r\n"), std::string::npos);
	EXPECT_NE(f.console.find("EFI stub: ERROR: Failed to update FDT and exit boot services\r\n"),
		  std::string::npos);
	/* The memory-reservation table stays installed for the kernel; every
	 * other pool allocation is gone, and so are the pages. */
	ASSERT_EQ(f.installed.size(), 1u);
	EXPECT_TRUE(guid_is(&f.installed[0].first, VEMAR_EFI_MEMRESERVE_TABLE_GUID));
	EXPECT_EQ((int)f.pools.size(), pools_before + 1);
	u64 kept = 0;
	for (auto &a : f.page_allocs)
		kept += a.second;
	for (auto &fr : f.page_frees)
		kept -= fr.second;
	EXPECT_EQ(kept, 0u);

	/* Now the exit works: the kernel is entered with the new tree. */
	f.console.clear();
	set_options(u"initrd=i.img dtb=t.dtb quiet");
	stub_loglevel = 7;
	if (setjmp(entered) == 0) {
		stub_pe_entry(&f.loaded, &f.st);
		FAIL() << "the entry returned";
	}
	EXPECT_EQ(f.console.find("Booting"), std::string::npos) << "quiet";
	EXPECT_EQ(f.console.find("Exiting"), std::string::npos) << "quiet";
	EXPECT_TRUE(f.exited);
	EXPECT_EQ(entered_image % 0x200000, 0u);
	const void *fdt = (const void *)entered_fdt;
	ASSERT_EQ(fdt_check_header(fdt), 0);
	EXPECT_STREQ((const char *)fdt_getprop(fdt, 0, "model", nullptr), "fake");
	int len;
	u64 start = be_prop(fdt, "vemar,initrd-start", &len);
	EXPECT_EQ(std::string((const char *)(uintptr_t)start, 6), "INITRD");
}

TEST_F(EfiStub, DtbOptionNeedsSecureBootOff)
{
	f.vars[u"SecureBoot"] = { 1 };
	f.vars[u"SetupMode"] = { 0 };
	f.files[u"t.dtb"] = { "junk" };
	set_options(u"dtb=t.dtb");
	f.exit_invalid = 2;
	EXPECT_EQ(stub_pe_entry(&f.loaded, &f.st), EFI_LOAD_ERROR);
	EXPECT_NE(f.console.find("EFI stub: UEFI Secure Boot is enabled.\r\n"), std::string::npos);
	EXPECT_NE(f.console.find("EFI stub: ERROR: Ignoring DTB from command line.\r\n"), std::string::npos);
	EXPECT_NE(f.console.find("EFI stub: Generating empty DTB\r\n"), std::string::npos);

	/* With Secure Boot off, a file that cannot be loaded is fatal. */
	f.vars.clear();
	f.console.clear();
	set_options(u"dtb=none.dtb");
	EXPECT_EQ(stub_pe_entry(&f.loaded, &f.st), EFI_NOT_FOUND);
	EXPECT_NE(f.console.find("EFI stub: ERROR: Failed to load device tree!\r\n"), std::string::npos);
	EXPECT_EQ(f.exit_calls, 2);
	EXPECT_EQ(stub_secureboot_state(), 2);
	f.vars[u"SecureBoot"] = { 1 };
	f.vars[u"SetupMode"] = { 1 };
	EXPECT_EQ(stub_secureboot_state(), 2);
}

/* ---- graphics and TPM ------------------------------------------------- */

TEST(EfiStubGraphics, ParsesTheVideoOption)
{
	struct {
		const char *in;
		u32 option, mode, w, h;
		s32 format;
		u8 depth;
	} cases[] = {
		{ "mode=2", 1, 2, 0, 0, 0, 0 },
		{ "mode=0x10", 1, 16, 0, 0, 0, 0 },
		{ "1024x768", 2, 0, 1024, 768, -1, 0 },
		{ "1024x768-bgr", 2, 0, 1024, 768, 1, 0 },
		{ "800x600-24,auto", 3, 0, 800, 600, -1, 24 },
		{ "junk,list", 4, 0, 0, 0, 0, 0 },
		{ "mode=3x,1x2", 2, 0, 1, 2, -1, 0 },
	};
	for (auto &c : cases) {
		stub_graphics_request = {};
		std::string s = c.in;
		stub_parse_graphics_option(s.data());
		EXPECT_EQ(stub_graphics_request.option, c.option) << c.in;
		EXPECT_EQ(stub_graphics_request.mode, c.mode) << c.in;
		EXPECT_EQ(stub_graphics_request.width, c.w) << c.in;
		EXPECT_EQ(stub_graphics_request.height, c.h) << c.in;
		EXPECT_EQ(stub_graphics_request.format, c.format) << c.in;
		EXPECT_EQ(stub_graphics_request.depth, c.depth) << c.in;
	}
	efi_pixel_bitmask_t m = { 0xf800, 0x07e0, 0x001f, 0 };
	EXPECT_EQ(stub_pixel_bpp(PIXEL_BIT_MASK, &m), 16u);
	EXPECT_EQ(stub_pixel_bpp(PIXEL_RGB_RESERVED_8BIT_PER_COLOR, &m), 32u);
	efi_pixel_bitmask_t none = {};
	EXPECT_EQ(stub_pixel_bpp(PIXEL_BIT_MASK, &none), 0u);
}

/* Two outputs; only the second is the console's. */
efi_graphics_output_mode_info_t gop_info[2];
efi_graphics_output_protocol_mode_t gop_mode[2];
efi_graphics_output_protocol_t gops[2];

efi_status_t g_locate_handle(u32, const efi_guid_t *, void *, unsigned long *size, efi_handle_t *buf)
{
	if (*size < 2 * sizeof(void *)) {
		*size = 2 * sizeof(void *);
		return EFI_BUFFER_TOO_SMALL;
	}
	buf[0] = &gops[0];
	buf[1] = &gops[1];
	return EFI_SUCCESS;
}

efi_status_t g_handle_protocol(efi_handle_t h, const efi_guid_t *guid, void **iface)
{
	if (guid_is(guid, EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID)) {
		*iface = h;
		return EFI_SUCCESS;
	}
	if (guid_is(guid, EFI_CONSOLE_OUT_DEVICE_GUID) && h == &gops[1]) {
		*iface = h;
		return EFI_SUCCESS;
	}
	return EFI_UNSUPPORTED;
}

TEST_F(EfiStub, ScreenInfoFromTheConsolesOutput)
{
	for (int i = 0; i < 2; i++) {
		gop_info[i] = { 0, 640u * (i + 1), 480u * (i + 1), PIXEL_BGR_RESERVED_8BIT_PER_COLOR, {}, 1280 };
		gop_mode[i] = { 1, 0, &gop_info[i], sizeof(gop_info[i]), 0x8000000000ULL + 0x1000u * i, 0 };
		gops[i] = { nullptr, nullptr, nullptr, &gop_mode[i] };
	}
	gop_info[1].pixel_format = PIXEL_BIT_MASK;
	gop_info[1].pixel_information = { 0xf800, 0x07e0, 0x001f, 0 };
	f.bs.locate_handle = g_locate_handle;
	f.bs.handle_protocol = g_handle_protocol;
	const efi_guid_t gop_guid = EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID;
	ASSERT_EQ(stub_setup_graphics(&screen_info, &gop_guid, 2 * sizeof(void *)), EFI_SUCCESS);
	EXPECT_EQ((unsigned)screen_info.orig_video_is_vga, 0x70);
	EXPECT_EQ((unsigned)screen_info.lfb_width, 1280);
	EXPECT_EQ((unsigned)screen_info.lfb_height, 960);
	EXPECT_EQ((unsigned)screen_info.lfb_depth, 16);
	EXPECT_EQ((unsigned)screen_info.lfb_linelength, 2560);
	EXPECT_EQ((unsigned)screen_info.lfb_size, 2560u * 960u);
	EXPECT_EQ((unsigned)screen_info.lfb_base, 0x1000u);
	EXPECT_EQ((unsigned)screen_info.ext_lfb_base, 0x80u);
	EXPECT_EQ((unsigned)screen_info.capabilities, 3u);
	EXPECT_EQ((unsigned)screen_info.red_pos, 11);
	EXPECT_EQ((unsigned)screen_info.red_size, 5);
	EXPECT_EQ((unsigned)screen_info.green_size, 6);
	EXPECT_EQ((unsigned)screen_info.pages, 1);
	EXPECT_TRUE(f.pools.empty());

	/* Nothing usable: not found, screen_info untouched. */
	memset(&screen_info, 0, sizeof(screen_info));
	gop_info[0].pixel_format = gop_info[1].pixel_format = PIXEL_BLT_ONLY;
	EXPECT_EQ(stub_setup_graphics(&screen_info, &gop_guid, 2 * sizeof(void *)), EFI_NOT_FOUND);
	EXPECT_EQ((unsigned)screen_info.orig_video_is_vga, 0);
}

void put32(std::vector<u8> &v, u32 x)
{
	for (int i = 0; i < 4; i++)
		v.push_back((u8)(x >> (8 * i)));
}

TEST(EfiStubTpm, SizesCryptoAgileEvents)
{
	/* The log's first event names the digests: SHA-256 only (id 0x0b, 32 bytes). */
	std::vector<u8> log;
	put32(log, 0);
	put32(log, 3);
	log.insert(log.end(), 20, 0);
	std::vector<u8> data(16);
	memcpy(data.data(), "Spec ID Event03", 16);
	put32(data, 0);
	data.insert(data.end(), { 0, 2, 0, 8 });
	put32(data, 1);
	data.insert(data.end(), { 0x0b, 0, 32, 0 });
	data.push_back(0);
	put32(log, (u32)data.size());
	log.insert(log.end(), data.begin(), data.end());
	size_t ev = log.size();
	put32(log, 4);
	put32(log, 0x80000001);
	put32(log, 1);
	log.insert(log.end(), { 0x0b, 0 });
	log.insert(log.end(), 32, 0xaa);
	put32(log, 5);
	log.insert(log.end(), 5, 'e');
	EXPECT_EQ(stub_tpm_event_size(log.data() + ev, log.data()), 4u + 4 + 4 + 2 + 32 + 4 + 5);
	/* An unknown algorithm makes the event invalid. */
	log[ev + 12] = 0x0c;
	EXPECT_EQ(stub_tpm_event_size(log.data() + ev, log.data()), 0u);
	log[ev + 12] = 0x0b;
	/* Without the identifier event's signature nothing is valid. */
	log[32] = 'X';
	EXPECT_EQ(stub_tpm_event_size(log.data() + ev, log.data()), 0u);
}

} // namespace
