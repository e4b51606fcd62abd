/* The ELF loaders' checks on arbitrary files: the file header of both
 * classes, the program-header table read from the file, the walk for the
 * interpreter, property note and stack flags, the interpreter's size and
 * terminator, the property note's contents, and the image's size and
 * alignment.  Any crash or sanitizer report is a bug; the properties
 * checked are ones every accepted input must keep. */
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <vemar/binfmts.h>
#include <vemar/errno.h>

namespace {

void check(bool ok)
{
	if (!ok)
		abort();
}

/* A read of the file: as many bytes as exist at the offset. */
std::vector<uint8_t> read_at(const uint8_t *data, size_t size, uint64_t off, uint64_t len)
{
	if (off >= size)
		return {};
	uint64_t n = size - off < len ? size - off : len;
	return std::vector<uint8_t>(data + off, data + off + n);
}

void one_class(const uint8_t *data, size_t size, const uint8_t *hdr, bool compat)
{
	if (elf_check_header(hdr, BINPRM_BUF_SIZE, compat))
		return;
	long phsize = elf_phdrs_size(hdr, compat);
	if (phsize < 0)
		return;
	check(phsize >= 1 && phsize <= 4096);
	uint64_t phoff;
	if (compat) {
		uint32_t o;
		memcpy(&o, hdr + 28, 4);
		phoff = o;
	} else {
		memcpy(&phoff, hdr + 32, 8);
	}
	std::vector<uint8_t> table = read_at(data, size, phoff, (uint64_t)phsize);
	if ((long)table.size() != phsize)
		return;
	size_t entsize = compat ? sizeof(struct elf32_phdr) : sizeof(struct elf64_phdr);
	check(phsize % entsize == 0);
	int nr = (int)(phsize / entsize);

	struct elf_phdr_scan scan;
	elf_scan_phdrs(table.data(), nr, compat, &scan);
	check(scan.interp_index >= -1 && scan.interp_index < nr);
	check(scan.property_index >= -1 && scan.property_index < nr);
	check(scan.executable_stack >= EXSTACK_DEFAULT && scan.executable_stack <= EXSTACK_ENABLE_X);

	auto field = [&](int i, size_t off64, size_t off32) -> uint64_t {
		if (compat) {
			uint32_t v;
			memcpy(&v, &table[i * entsize + off32], 4);
			return v;
		}
		uint64_t v;
		memcpy(&v, &table[i * entsize + off64], 8);
		return v;
	};
	if (scan.interp_index >= 0) {
		uint64_t filesz = field(scan.interp_index, 32, 16);
		uint64_t off = field(scan.interp_index, 8, 4);
		if (elf_check_interp_size(filesz) == 0) {
			check(filesz >= 2 && filesz <= 4096);
			std::vector<uint8_t> name = read_at(data, size, off, filesz);
			if (name.size() == filesz && name.back() == 0)
				check(strlen((const char *)name.data()) < filesz);
		}
	}
	if (scan.property_index >= 0) {
		uint64_t filesz = field(scan.property_index, 32, 16);
		uint64_t off = field(scan.property_index, 8, 4);
		if (filesz <= 1024) {
			std::vector<uint8_t> note = read_at(data, size, off, filesz);
			for (bool bti : { false, true }) {
				uint32_t state = 0;
				int r = elf_parse_property_note(note.data(), (long)note.size(), compat, bti, &state);
				check(r == 0 || r == -ENOEXEC || r == -EIO);
				check(r == 0 || state == 0);
				check(state == 0 || (bti && !compat && state == 1));
			}
		}
	}
	if (!compat) {
		const auto *ph = reinterpret_cast<const struct elf64_phdr *>(table.data());
		std::vector<struct elf64_phdr> copy(ph, ph + nr);
		unsigned long total = elf_total_mapping_size(copy.data(), nr);
		unsigned long align = elf_maximum_alignment(copy.data(), nr);
		check(align == 0 || (align >= 4096 && !(align & (align - 1))));
		bool any_load = false;
		for (auto &p : copy)
			any_load |= p.p_type == PT_LOAD;
		check(any_load || total == 0);
	}
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	/* The loader sees the first 256 bytes, zero-padded. */
	uint8_t hdr[BINPRM_BUF_SIZE] = {};
	memcpy(hdr, data, size < sizeof(hdr) ? size : sizeof(hdr));
	one_class(data, size, hdr, false);
	one_class(data, size, hdr, true);
	return 0;
}
