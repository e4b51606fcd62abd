// Symbol lookup against the image's own symbol list: the table linked into
// build/kernel/corvane.elf and corvane-test.elf is read from the file and
// the lookups run over it.  Every table entry is a symbol of the ELF with
// the same address and type class; every function is found at its start and
// inside its body; addresses outside the image give no name.
#include <gtest/gtest.h>
#include <elf.h>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>
#include <vemar/kallsyms.h>

namespace {

std::string top_dir()
{
	std::string f = __FILE__; // <top>/tests/host/kallsyms_test.cpp
	return f.substr(0, f.rfind("/tests/host/"));
}

struct elf_sym {
	std::string name;
	unsigned long value, size;
	unsigned char type, bind;
	unsigned short shndx;
};

struct image {
	std::vector<char> bytes;
	std::vector<elf_sym> syms;
	std::map<std::string, unsigned long> by_name;
	kallsyms_table table{};

	const Elf64_Ehdr *eh() const { return (const Elf64_Ehdr *)bytes.data(); }
	const Elf64_Shdr *sh(unsigned i) const
	{
		return (const Elf64_Shdr *)(bytes.data() + eh()->e_shoff) + i;
	}
	// The file bytes holding a loaded address.
	const void *at(unsigned long addr) const
	{
		for (unsigned i = 0; i < eh()->e_shnum; i++) {
			const Elf64_Shdr *s = sh(i);
			if ((s->sh_flags & SHF_ALLOC) && s->sh_type == SHT_PROGBITS && addr >= s->sh_addr &&
			    addr < s->sh_addr + s->sh_size)
				return bytes.data() + s->sh_offset + (addr - s->sh_addr);
		}
		return nullptr;
	}
	unsigned long sym(const char *n) const
	{
		auto it = by_name.find(n);
		return it == by_name.end() ? 0 : it->second;
	}

	bool load(const std::string &path)
	{
		std::ifstream f(path, std::ios::binary);
		if (!f)
			return false;
		bytes.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
		if (bytes.size() < sizeof(Elf64_Ehdr) || memcmp(bytes.data(), ELFMAG, SELFMAG))
			return false;
		for (unsigned i = 0; i < eh()->e_shnum; i++) {
			const Elf64_Shdr *s = sh(i);
			if (s->sh_type != SHT_SYMTAB)
				continue;
			const char *strtab = bytes.data() + sh(s->sh_link)->sh_offset;
			auto *st = (const Elf64_Sym *)(bytes.data() + s->sh_offset);
			for (size_t j = 1; j < s->sh_size / sizeof(Elf64_Sym); j++) {
				elf_sym e{ strtab + st[j].st_name, st[j].st_value, st[j].st_size,
					   (unsigned char)ELF64_ST_TYPE(st[j].st_info),
					   (unsigned char)ELF64_ST_BIND(st[j].st_info), st[j].st_shndx };
				if (e.name.empty() || e.type == STT_FILE || e.type == STT_SECTION)
					continue;
				syms.push_back(e);
				by_name[e.name] = e.value;
			}
		}
		unsigned long count = sym("symbol_count"), base = sym("symbol_base");
		if (!count || !base || !at(count) || !at(base))
			return false;
		table.count = *(const unsigned int *)at(count);
		// The base word is relocated at boot (the image is linked without
		// applying its relative relocations): it is _text.
		table.base = sym("_text");
		table.offsets = (const u32 *)at(sym("symbol_offsets"));
		table.names = (const u8 *)at(sym("symbol_names"));
		table.markers = (const u32 *)at(sym("symbol_markers"));
		table.token_table = (const char *)at(sym("token_table"));
		table.token_index = (const u16 *)at(sym("token_index"));
		table.init_text_start = sym("__inittext_begin");
		table.init_text_end = sym("__inittext_end");
		table.image_end = sym("_end");
		return table.offsets && table.names && table.markers && table.token_table && table.token_index;
	}
};

class Kallsyms : public ::testing::TestWithParam<const char *> {
protected:
	image img;
	void SetUp() override
	{
		std::string path = top_dir() + "/build/kernel/" + GetParam();
		ASSERT_TRUE(img.load(path)) << "cannot read the symbol table of " << path;
	}
};

// The table is the image's own symbol list, in address order.
TEST_P(Kallsyms, TableMatchesTheElfSymbols)
{
	const kallsyms_table &t = img.table;
	ASSERT_GT(t.count, 100u);
	std::multimap<unsigned long, const elf_sym *> by_addr;
	for (const auto &s : img.syms)
		by_addr.insert({ s.value, &s });
	unsigned long prev = 0;
	for (unsigned i = 0; i < t.count; i++) {
		char name[KSYM_NAME_LEN];
		char type = kallsyms_table_expand(&t, i, name, sizeof(name));
		unsigned long addr = kallsyms_table_address(&t, i);
		EXPECT_GE(addr, prev) << name;
		prev = addr;
		bool found = false;
		auto range = by_addr.equal_range(addr);
		for (auto it = range.first; it != range.second; ++it)
			if (it->second->name == name) {
				found = true;
				bool local = it->second->bind == STB_LOCAL;
				// Upper case for global symbols, lower case for local ones.
				EXPECT_EQ(local, type >= 'a' && type <= 'z') << name << " " << type;
				if (it->second->type == STT_FUNC)
					EXPECT_TRUE(type == 'T' || type == 't' || type == 'W') << name << " " << type;
			}
		EXPECT_TRUE(found) << "table symbol " << name << " at " << std::hex << addr;
	}
}

// Every function: found at its start (as itself or an alias at the same
// address) and inside its body; the sizes run to the next symbol.
TEST_P(Kallsyms, EveryFunctionAtItsStartAndInsideItsBody)
{
	const kallsyms_table &t = img.table;
	unsigned long stext = img.sym("_stext"), etext = img.sym("_etext");
	unsigned checked = 0;
	for (const auto &s : img.syms) {
		if (s.type != STT_FUNC || s.size == 0 || s.value < stext || s.value >= etext)
			continue;
		unsigned pos;
		unsigned long size = 0, off = 1;
		ASSERT_TRUE(kallsyms_table_find(&t, s.value, &pos, &size, &off)) << s.name;
		EXPECT_EQ(off, 0u) << s.name;
		EXPECT_EQ(kallsyms_table_address(&t, pos), s.value) << s.name;
		EXPECT_GE(size, 1u) << s.name;
		// The first alias of the address is the one reported.
		EXPECT_TRUE(pos == 0 || kallsyms_table_address(&t, pos - 1) < s.value) << s.name;
		char name[KSYM_NAME_LEN];
		kallsyms_table_expand(&t, pos, name, sizeof(name));
		bool alias = false;
		for (const auto &o : img.syms)
			if (o.value == s.value && o.name == name)
				alias = true;
		EXPECT_TRUE(alias) << s.name << " reported as " << name;

		unsigned long inside = s.value + s.size - 1;
		ASSERT_TRUE(kallsyms_table_find(&t, inside, &pos, &size, &off)) << s.name;
		unsigned long start = kallsyms_table_address(&t, pos);
		EXPECT_GE(start, s.value) << s.name;
		EXPECT_EQ(start + off, inside) << s.name;
		EXPECT_GT(start + size, inside) << s.name;
		checked++;
	}
	EXPECT_GT(checked, 100u);
}

TEST_P(Kallsyms, AddressesOutsideTheImageHaveNoName)
{
	const kallsyms_table &t = img.table;
	unsigned pos;
	unsigned long size, off;
	const unsigned long outside[] = { 0, 0x1000, img.sym("_text") - 1, img.sym("_end"),
					  img.sym("_end") + 0x10000, ~0UL };
	for (unsigned long a : outside)
		EXPECT_FALSE(kallsyms_table_find(&t, a, &pos, &size, &off)) << std::hex << a;
	// The last symbol runs to the end of the image.
	ASSERT_TRUE(kallsyms_table_find(&t, img.sym("_end") - 1, &pos, &size, &off));
	EXPECT_EQ(kallsyms_table_address(&t, pos) + size, img.sym("_end"));
}

INSTANTIATE_TEST_SUITE_P(Images, Kallsyms, ::testing::Values("corvane.elf", "corvane-test.elf"),
			 [](const auto &info) { return std::string(info.param).find("test") != std::string::npos ? "test_image" : "image"; });

} // namespace
