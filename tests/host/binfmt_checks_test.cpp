/* The loaders' header checks as tables: the ELF file header of both
 * classes, the program-header table size, the interpreter size, the walk
 * over the program headers, the image size and alignment, the property
 * note, the "#!" line and the argument-area limit. */
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>
#include <vemar/binfmts.h>
#include <vemar/errno.h>

namespace {

struct elf64_hdr good64()
{
	struct elf64_hdr h = {};
	memcpy(h.e_ident, ELFMAG, SELFMAG);
	h.e_ident[4] = 2;
	h.e_ident[5] = 1;
	h.e_ident[6] = 1;
	h.e_type = ET_EXEC;
	h.e_machine = EM_AARCH64;
	h.e_version = 1;
	h.e_entry = 0x400000;
	h.e_phoff = 64;
	h.e_ehsize = 64;
	h.e_phentsize = 56;
	h.e_phnum = 2;
	return h;
}

struct elf32_hdr good32()
{
	struct elf32_hdr h = {};
	memcpy(h.e_ident, ELFMAG, SELFMAG);
	h.e_type = ET_DYN;
	h.e_machine = EM_ARM;
	h.e_flags = 0x05000000;
	h.e_phoff = 52;
	h.e_phentsize = 32;
	h.e_phnum = 3;
	return h;
}

TEST(binfmt_checks, elf64_header)
{
	struct row {
		const char *what;
		void (*edit)(struct elf64_hdr &);
		int want;
		long phdrs;
	} rows[] = {
		{ "valid executable", [](struct elf64_hdr &) {}, 0, 112 },
		{ "position-independent", [](struct elf64_hdr &h) { h.e_type = ET_DYN; }, 0, 112 },
		{ "class byte ignored", [](struct elf64_hdr &h) { h.e_ident[4] = 7; }, 0, 112 },
		{ "bad magic", [](struct elf64_hdr &h) { h.e_ident[1] = 'e'; }, -ENOEXEC, 112 },
		{ "relocatable", [](struct elf64_hdr &h) { h.e_type = 1; }, -ENOEXEC, 112 },
		{ "core file", [](struct elf64_hdr &h) { h.e_type = 4; }, -ENOEXEC, 112 },
		{ "32-bit Arm machine", [](struct elf64_hdr &h) { h.e_machine = EM_ARM; }, -ENOEXEC, 112 },
		{ "x86 machine", [](struct elf64_hdr &h) { h.e_machine = 62; }, -ENOEXEC, 112 },
		{ "32-byte entries", [](struct elf64_hdr &h) { h.e_phentsize = 32; }, 0, -ENOEXEC },
		{ "no headers", [](struct elf64_hdr &h) { h.e_phnum = 0; }, 0, -ENOEXEC },
		{ "73 headers fit", [](struct elf64_hdr &h) { h.e_phnum = 73; }, 0, 73 * 56 },
		{ "74 headers too many", [](struct elf64_hdr &h) { h.e_phnum = 74; }, 0, -ENOEXEC },
	};
	for (const auto &r : rows) {
		struct elf64_hdr h = good64();
		r.edit(h);
		EXPECT_EQ(elf_check_header(&h, sizeof(h), false), r.want) << r.what;
		EXPECT_EQ(elf_phdrs_size(&h, false), r.phdrs) << r.what;
	}
	struct elf64_hdr h = good64();
	EXPECT_EQ(elf_check_header(&h, 63, false), -ENOEXEC);
	/* The 64-bit loader's header is no 32-bit one and the other way round. */
	EXPECT_EQ(elf_check_header(&h, sizeof(h), true), -ENOEXEC);
}

TEST(binfmt_checks, elf32_header)
{
	struct row {
		const char *what;
		void (*edit)(struct elf32_hdr &);
		int want;
		long phdrs;
	} rows[] = {
		{ "valid", [](struct elf32_hdr &) {}, 0, 96 },
		{ "no EABI version", [](struct elf32_hdr &h) { h.e_flags = 0x00ffffff; }, -ENOEXEC, 96 },
		{ "AArch64 machine", [](struct elf32_hdr &h) { h.e_machine = EM_AARCH64; }, -ENOEXEC, 96 },
		{ "56-byte entries", [](struct elf32_hdr &h) { h.e_phentsize = 56; }, 0, -ENOEXEC },
		{ "128 headers fit", [](struct elf32_hdr &h) { h.e_phnum = 128; }, 0, 4096 },
		{ "129 too many", [](struct elf32_hdr &h) { h.e_phnum = 129; }, 0, -ENOEXEC },
	};
	for (const auto &r : rows) {
		struct elf32_hdr h = good32();
		r.edit(h);
		EXPECT_EQ(elf_check_header(&h, sizeof(h), true), r.want) << r.what;
		EXPECT_EQ(elf_phdrs_size(&h, true), r.phdrs) << r.what;
	}
	struct elf32_hdr h = good32();
	EXPECT_EQ(elf_check_header(&h, sizeof(h), false), -ENOEXEC);
}

TEST(binfmt_checks, interpreter_size)
{
	struct {
		u64 size;
		int want;
	} rows[] = { { 0, -ENOEXEC }, { 1, -ENOEXEC }, { 2, 0 }, { 4096, 0 }, { 4097, -ENOEXEC },
		     { ~0ULL, -ENOEXEC } };
	for (const auto &r : rows)
		EXPECT_EQ(elf_check_interp_size(r.size), r.want) << r.size;
}

struct elf64_phdr ph(u32 type, u32 flags, u64 vaddr = 0, u64 memsz = 0, u64 align = 0)
{
	struct elf64_phdr p = {};
	p.p_type = type;
	p.p_flags = flags;
	p.p_vaddr = vaddr;
	p.p_memsz = memsz;
	p.p_filesz = memsz;
	p.p_align = align;
	return p;
}

TEST(binfmt_checks, program_header_walk)
{
	struct row {
		const char *what;
		std::vector<struct elf64_phdr> table;
		int interp, property, stack;
	} rows[] = {
		{ "nothing special", { ph(PT_LOAD, PF_R) }, -1, -1, EXSTACK_DEFAULT },
		{ "first interpreter wins",
		  { ph(PT_LOAD, PF_R), ph(PT_INTERP, 0), ph(PT_INTERP, 0) },
		  1,
		  -1,
		  EXSTACK_DEFAULT },
		{ "last property note wins",
		  { ph(PT_GNU_PROPERTY, 0), ph(PT_LOAD, 0), ph(PT_GNU_PROPERTY, 0) },
		  -1,
		  2,
		  EXSTACK_DEFAULT },
		{ "stack not executable", { ph(PT_GNU_STACK, PF_R | PF_W) }, -1, -1, EXSTACK_DISABLE_X },
		{ "last stack header wins",
		  { ph(PT_GNU_STACK, PF_R | PF_W), ph(PT_GNU_STACK, PF_X) },
		  -1,
		  -1,
		  EXSTACK_ENABLE_X },
	};
	for (const auto &r : rows) {
		struct elf_phdr_scan s;
		elf_scan_phdrs(r.table.data(), (int)r.table.size(), false, &s);
		EXPECT_EQ(s.interp_index, r.interp) << r.what;
		EXPECT_EQ(s.property_index, r.property) << r.what;
		EXPECT_EQ(s.executable_stack, r.stack) << r.what;
	}
	/* The 32-bit layout keeps its flags at offset 24. */
	struct elf32_phdr t32[2] = {};
	t32[0].p_type = PT_GNU_STACK;
	t32[0].p_flags = PF_X;
	t32[1].p_type = PT_INTERP;
	struct elf_phdr_scan s;
	elf_scan_phdrs(t32, 2, true, &s);
	EXPECT_EQ(s.executable_stack, EXSTACK_ENABLE_X);
	EXPECT_EQ(s.interp_index, 1);
}

TEST(binfmt_checks, image_size_and_alignment)
{
	struct row {
		const char *what;
		std::vector<struct elf64_phdr> table;
		unsigned long size, align;
	} rows[] = {
		{ "no load segment", { ph(PT_INTERP, 0) }, 0, 0 },
		{ "one segment off a page start", { ph(PT_LOAD, PF_R, 0x10123, 0x100, 0x1000) }, 0x223, 0x1000 },
		{ "two segments",
		  { ph(PT_LOAD, PF_R, 0x400000, 0x1000, 0x10000), ph(PT_NOTE, 0, 0x900000, 0x10),
		    ph(PT_LOAD, PF_R, 0x410000, 0x2345, 0x200000) },
		  0x12345,
		  0x200000 },
		{ "small and odd alignments ignored",
		  { ph(PT_LOAD, PF_R, 0, 0x10, 0x10), ph(PT_LOAD, PF_R, 0x1000, 0x10, 0x3000) },
		  0x1010,
		  0x1000 },
		{ "zero alignment", { ph(PT_LOAD, PF_R, 0, 0x10, 0) }, 0x10, 0 },
		{ "segments running backwards",
		  { ph(PT_LOAD, PF_R, 0x10000, 0x10), ph(PT_LOAD, PF_R, 0x1000, 0x10) },
		  0,
		  0 },
		{ "end wraps", { ph(PT_LOAD, PF_R, 0xfffffffffffff000UL, 0x2000) }, 0, 0 },
	};
	for (const auto &r : rows) {
		EXPECT_EQ(elf_total_mapping_size(r.table.data(), (int)r.table.size()), r.size) << r.what;
		EXPECT_EQ(elf_maximum_alignment(r.table.data(), (int)r.table.size()), r.align) << r.what;
	}
}

/* A property note: header, "GNU", then properties (type, size, data words),
 * each padded to pad bytes. */
std::vector<u8> note(std::vector<std::vector<u32>> props, unsigned pad = 8, u32 type = 5, u32 namesz = 4,
		     const char *name = "GNU", long descsz_delta = 0)
{
	std::vector<u8> desc;
	for (auto &p : props) {
		size_t start = desc.size();
		desc.resize(start + 8 + (p.size() - 2) * 4);
		u32 hdr[2] = { p[0], p[1] };
		memcpy(&desc[start], hdr, 8);
		for (size_t i = 2; i < p.size(); i++)
			memcpy(&desc[start + 8 + (i - 2) * 4], &p[i], 4);
		while (desc.size() % pad)
			desc.push_back(0);
	}
	std::vector<u8> out(16);
	u32 nh[3] = { namesz, (u32)(desc.size() + descsz_delta), type };
	memcpy(out.data(), nh, 12);
	memcpy(out.data() + 12, name, 4);
	out.insert(out.end(), desc.begin(), desc.end());
	return out;
}

TEST(binfmt_checks, property_note)
{
	const u32 feat = GNU_PROPERTY_AARCH64_FEATURE_1_AND;
	struct row {
		const char *what;
		std::vector<u8> bytes;
		bool bti_cpu;
		int want;
		u32 state;
	} rows[] = {
		{ "branch-target request", note({ { feat, 4, 1 } }), true, 0, 1 },
		{ "cpu without the feature", note({ { feat, 4, 1 } }), false, 0, 0 },
		{ "other feature bits", note({ { feat, 4, 2 } }), true, 0, 0 },
		{ "empty descriptor", note({}), true, 0, 0 },
		{ "other properties first", note({ { 1, 4, 7 }, { feat, 4, 1 } }), true, 0, 1 },
		{ "feature of wrong size", note({ { feat, 8, 1, 0 } }), true, -ENOEXEC, 0 },
		{ "types not increasing", note({ { feat, 4, 1 }, { feat, 4, 1 } }), true, -ENOEXEC, 0 },
		{ "types decreasing", note({ { 5, 0 }, { 2, 0 } }), true, -ENOEXEC, 0 },
		{ "wrong note type", note({ { feat, 4, 1 } }, 8, 1), true, -ENOEXEC, 0 },
		{ "wrong name size", note({ { feat, 4, 1 } }, 8, 5, 8), true, -ENOEXEC, 0 },
		{ "wrong owner", note({ { feat, 4, 1 } }, 8, 5, 4, "GNX"), true, -ENOEXEC, 0 },
		{ "descriptor past the read", note({ { feat, 4, 1 } }, 8, 5, 4, "GNU", 8), true, -ENOEXEC, 0 },
		{ "property past the descriptor", note({ { feat, 4, 1 } }, 8, 5, 4, "GNU", -4), true, -ENOEXEC, 0 },
		{ "property header cut", note({ { 1, 0 } }, 8, 5, 4, "GNU", -4), true, -ENOEXEC, 0 },
		{ "unpadded property", note({ { 1, 4, 0 } }, 4), true, -ENOEXEC, 0 },
		{ "short note", std::vector<u8>(15), true, -EIO, 0 },
	};
	for (const auto &r : rows) {
		u32 state = 0;
		EXPECT_EQ(elf_parse_property_note(r.bytes.data(), (long)r.bytes.size(), false, r.bti_cpu, &state),
			  r.want)
			<< r.what;
		EXPECT_EQ(state, r.state) << r.what;
	}
	/* 32-bit notes pad to 4 bytes and never set the branch-target flag. */
	u32 state = 0;
	auto n32 = note({ { 1, 4, 0 }, { feat, 4, 1 } }, 4);
	EXPECT_EQ(elf_parse_property_note(n32.data(), (long)n32.size(), true, true, &state), 0);
	EXPECT_EQ(state, 0U);
}

std::string header(std::string s)
{
	s.resize(BINPRM_BUF_SIZE, '\0');
	return s;
}

TEST(binfmt_checks, script_line)
{
	struct row {
		const char *what;
		std::string buf;
		int want;
		const char *interp;
		const char *arg;
	} rows[] = {
		{ "plain", header("#!/bin/sh\necho"), 0, "/bin/sh", nullptr },
		{ "blanks before the name", header("#! \t/bin/sh\n"), 0, "/bin/sh", nullptr },
		{ "one argument", header("#!/bin/sh -e\n"), 0, "/bin/sh", "-e" },
		{ "two options become one argument", header("#!/usr/bin/env -S a  b \t\n"), 0, "/usr/bin/env",
		  "-S a  b" },
		{ "no newline, NUL padding", header("#!/bin/sh"), 0, "/bin/sh", nullptr },
		{ "trailing blanks", header("#!/bin/sh   \n"), 0, "/bin/sh", nullptr },
		{ "not a script", header("#/bin/sh\n"), -ENOEXEC, nullptr, nullptr },
		{ "ELF", header("\177ELF"), -ENOEXEC, nullptr, nullptr },
		{ "no interpreter", header("#!   \n/bin/sh"), -ENOEXEC, nullptr, nullptr },
		{ "empty line", header("#!\n"), -ENOEXEC, nullptr, nullptr },
		{ "NUL instead of a name", std::string("#!\0/x\n", 6) + std::string(250, '\0'), -ENOEXEC, nullptr,
		  nullptr },
		{ "only blanks in the header", "#!" + std::string(254, ' '), -ENOEXEC, nullptr, nullptr },
		{ "254 bytes, path may be cut", "#!" + std::string(254, 'a'), -ENOEXEC, nullptr, nullptr },
		{ "space at the last byte", "#!" + std::string(253, 'a') + " ", 0, nullptr, nullptr },
	};
	for (const auto &r : rows) {
		struct script_line line;
		ASSERT_EQ(r.buf.size(), (size_t)BINPRM_BUF_SIZE) << r.what;
		EXPECT_EQ(script_parse_header(r.buf.data(), r.buf.size(), &line), r.want) << r.what;
		if (r.want)
			continue;
		if (r.interp)
			EXPECT_EQ(std::string(line.interp, line.interp_len), r.interp) << r.what;
		if (r.arg)
			EXPECT_EQ(std::string(line.arg, line.arg_len), r.arg) << r.what;
		else if (r.interp)
			EXPECT_EQ(line.arg, nullptr) << r.what;
	}
	/* A long line without newline: the argument is what the header holds
	 * of it, up to the byte before the last. */
	struct script_line line;
	std::string s = "#!/bin/x " + std::string(247, 'b');
	ASSERT_EQ(script_parse_header(s.data(), s.size(), &line), 0);
	EXPECT_EQ(line.arg_len, 246U);
	std::string full = "#!" + std::string(253, 'a') + " ";
	ASSERT_EQ(script_parse_header(full.data(), full.size(), &line), 0);
	EXPECT_EQ(line.interp_len, 253U);
}

TEST(binfmt_checks, argument_area)
{
	const unsigned long p = (1UL << 48) - 8;
	struct row {
		u64 limit;
		int argc, envc;
		int want;
		unsigned long room;	/* p - floor */
	} rows[] = {
		{ 8 << 20, 1, 0, 0, (2UL << 20) - 8 },
		{ 8 << 20, 3, 2, 0, (2UL << 20) - 40 },
		/* A quarter of 1 MiB is 256 KiB; the 128 KiB floor holds from
		 * 512 KiB down. */
		{ 1 << 20, 2, 3, 0, (256UL << 10) - 40 },
		{ 512 << 10, 0, 0, 0, (128UL << 10) - 8 },	/* argc 0 counts as 1 */
		{ 0, 1, 0, 0, (128UL << 10) - 8 },
		{ ~0ULL, 1, 1, 0, (6UL << 20) - 16 },
		{ 512 << 10, 16384, 0, -E2BIG, 0 },		/* pointers fill the limit */
		{ 512 << 10, 16383, 0, 0, 8 },
	};
	for (const auto &r : rows) {
		unsigned long floor = 0;
		EXPECT_EQ(bprm_string_floor(r.limit, r.argc, r.envc, p, &floor), r.want) << r.limit << " " << r.argc;
		if (!r.want)
			EXPECT_EQ(p - floor, r.room) << r.limit << " " << r.argc;
	}
}

} // namespace
