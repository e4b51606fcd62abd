/* The checks the loaders apply to bytes read from an executable before any
 * of them is trusted: the ELF file header, the size of the program-header
 * table, the interpreter header's size, the walk that finds the interpreter,
 * the property note and the stack flags, the image's total size and
 * alignment, the property-note contents, and the "#!" line.  Nothing here
 * allocates or reads a file, so the host tests and fuzzers run these on any
 * input. */
#include <vemar/binfmts.h>
#include <vemar/errno.h>
#include <vemar/string.h>

namespace {

constexpr unsigned long page_size = 4096;

template <typename T> T load(const void *p)
{
	T v;
	memcpy(&v, p, sizeof(v));
	return v;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

bool is_power_of_2(unsigned long v) { return v && !(v & (v - 1)); }

} // namespace

/* The file header as the first bytes of the file show it: magic, type
 * executable or position-independent, and the machine of this loader (for
 * 32-bit Arm also a non-zero EABI version).  The class, encoding and version
 * bytes are left alone: the machine and the entry size decide. */
int elf_check_header(const void *hdr, size_t len, bool compat)
{
	size_t need = compat ? sizeof(struct elf32_hdr) : sizeof(struct elf64_hdr);
	if (len < need)
		return -ENOEXEC;
	if (memcmp(hdr, ELFMAG, SELFMAG) != 0)
		return -ENOEXEC;
	/* Type and machine sit at the same offsets in both classes. */
	const u8 *b = static_cast<const u8 *>(hdr);
	u16 type = load<u16>(b + 16);
	u16 machine = load<u16>(b + 18);
	if (type != ET_EXEC && type != ET_DYN)
		return -ENOEXEC;
	if (!compat)
		return machine == EM_AARCH64 ? 0 : -ENOEXEC;
	if (machine != EM_ARM)
		return -ENOEXEC;
	u32 flags = load<u32>(b + __builtin_offsetof(struct elf32_hdr, e_flags));
	return (flags & EF_ARM_EABI_MASK) ? 0 : -ENOEXEC;
}

/* The byte size of the program-header table: the entry size must be the
 * class's record size and the whole table 1 to 4096 bytes. */
long elf_phdrs_size(const void *hdr, bool compat)
{
	const u8 *b = static_cast<const u8 *>(hdr);
	u16 entsize, num;
	if (compat) {
		entsize = load<u16>(b + __builtin_offsetof(struct elf32_hdr, e_phentsize));
		num = load<u16>(b + __builtin_offsetof(struct elf32_hdr, e_phnum));
		if (entsize != sizeof(struct elf32_phdr))
			return -ENOEXEC;
	} else {
		entsize = load<u16>(b + __builtin_offsetof(struct elf64_hdr, e_phentsize));
		num = load<u16>(b + __builtin_offsetof(struct elf64_hdr, e_phnum));
		if (entsize != sizeof(struct elf64_phdr))
			return -ENOEXEC;
	}
	unsigned long size = (unsigned long)entsize * num;
	if (size == 0 || size > 4096)
		return -ENOEXEC;
	return (long)size;
}

int elf_check_interp_size(u64 filesz)
{
	return filesz < 2 || filesz > 4096 ? -ENOEXEC : 0;
}

/* One pass over the table: the first interpreter header, the last property
 * note, and the stack mode of the last stack-flags header. */
void elf_scan_phdrs(const void *phdrs, int nr, bool compat, struct elf_phdr_scan *out)
{
	out->interp_index = -1;
	out->property_index = -1;
	out->executable_stack = EXSTACK_DEFAULT;
	const u8 *b = static_cast<const u8 *>(phdrs);
	for (int i = 0; i < nr; i++) {
		u32 type, flags;
		if (compat) {
			const u8 *p = b + (size_t)i * sizeof(struct elf32_phdr);
			type = load<u32>(p + __builtin_offsetof(struct elf32_phdr, p_type));
			flags = load<u32>(p + __builtin_offsetof(struct elf32_phdr, p_flags));
		} else {
			const u8 *p = b + (size_t)i * sizeof(struct elf64_phdr);
			type = load<u32>(p + __builtin_offsetof(struct elf64_phdr, p_type));
			flags = load<u32>(p + __builtin_offsetof(struct elf64_phdr, p_flags));
		}
		if (type == PT_GNU_PROPERTY)
			out->property_index = i;
		else if (type == PT_INTERP && out->interp_index < 0)
			out->interp_index = i;
		else if (type == PT_GNU_STACK)
			out->executable_stack = (flags & PF_X) ? EXSTACK_ENABLE_X : EXSTACK_DISABLE_X;
	}
}

/* From the page start of the first load segment to the end of memory of the
 * last one; 0 when there is no load segment or the segments run backwards. */
unsigned long elf_total_mapping_size(const struct elf64_phdr *phdrs, int nr)
{
	int first = -1, last = -1;
	for (int i = 0; i < nr; i++) {
		if (phdrs[i].p_type != PT_LOAD)
			continue;
		if (first < 0)
			first = i;
		last = i;
	}
	if (first < 0)
		return 0;
	unsigned long start = phdrs[first].p_vaddr & ~(page_size - 1);
	unsigned long end = phdrs[last].p_vaddr + phdrs[last].p_memsz;
	if (end < phdrs[last].p_vaddr || end <= start)
		return 0;
	return end - start;
}

/* The largest power-of-two alignment asked for by a load segment, at least
 * a page; zero and non-power-of-two alignments are ignored. */
unsigned long elf_maximum_alignment(const struct elf64_phdr *phdrs, int nr)
{
	unsigned long align = 0;
	for (int i = 0; i < nr; i++) {
		if (phdrs[i].p_type != PT_LOAD)
			continue;
		unsigned long a = phdrs[i].p_align;
		if (!is_power_of_2(a))
			continue;
		if (a < page_size)
			a = page_size;
		if (a > align)
			align = a;
	}
	return align;
}

/* The property note read from the property segment (nread bytes of it): a
 * "GNU" note of type 5 whose descriptor is a run of properties, each padded
 * to the class's word, in strictly increasing type order. */
int elf_parse_property_note(const void *note, long nread, bool compat, bool bti_supported, u32 *arch_state)
{
	const unsigned long pad = compat ? 4 : 8;
	const u8 *b = static_cast<const u8 *>(note);
	if (nread < 16)
		return -EIO;
	struct elf_note_hdr nh = load<struct elf_note_hdr>(b);
	if (nh.n_type != NT_GNU_PROPERTY_TYPE_0 || nh.n_namesz != 4 || memcmp(b + 12, "GNU", 4) != 0)
		return -ENOEXEC;
	unsigned long off = 16;
	if (nh.n_descsz > (unsigned long)nread - off)
		return -ENOEXEC;
	unsigned long end = off + nh.n_descsz;
	bool have_prev = false;
	u32 prev_type = 0;
	u32 state = *arch_state;
	while (off < end) {
		if (end - off < sizeof(struct gnu_property))
			return -ENOEXEC;
		struct gnu_property pr = load<struct gnu_property>(b + off);
		off += sizeof(struct gnu_property);
		unsigned long padded = ((unsigned long)pr.pr_datasz + pad - 1) & ~(pad - 1);
		if (padded > end - off)
			return -ENOEXEC;
		if (have_prev && pr.pr_type <= prev_type)
			return -ENOEXEC;
		if (pr.pr_type == GNU_PROPERTY_AARCH64_FEATURE_1_AND) {
			if (pr.pr_datasz != 4)
				return -ENOEXEC;
			u32 bits = load<u32>(b + off);
			if (!compat && bti_supported && (bits & GNU_PROPERTY_AARCH64_FEATURE_1_BTI))
				state |= 0x1;
		}
		have_prev = true;
		prev_type = pr.pr_type;
		off += padded;
	}
	*arch_state = state;
	return 0;
}

/* The "#!" line of a script's header.  The line ends at the first newline;
 * without one, the interpreter's path must be followed by a blank or NUL
 * within the header (else it may have been cut off), and the line ends
 * before the last header byte, which becomes its terminator. */
int script_parse_header(const char *buf, size_t len, struct script_line *out)
{
	*out = {};
	if (len < 2 || buf[0] != '#' || buf[1] != '!')
		return -ENOEXEC;
	const char *end = static_cast<const char *>(memchr(buf, '\n', len));
	if (!end) {
		/* The last byte still counts as a terminator of the path; the
		 * line itself stops short of it. */
		const char *buf_end = buf + len - 1;
		const char *p = buf + 2;
		while (p <= buf_end && is_blank(*p))
			p++;
		if (p > buf_end)
			return -ENOEXEC;
		while (p <= buf_end && !is_blank(*p) && *p)
			p++;
		if (p > buf_end)
			return -ENOEXEC;
		end = buf_end;
	}
	while (end > buf + 2 && is_blank(end[-1]))
		end--;
	const char *name = buf + 2;
	while (name < end && is_blank(*name))
		name++;
	if (name >= end || !*name)
		return -ENOEXEC;
	const char *name_end = name;
	while (name_end < end && *name_end && !is_blank(*name_end))
		name_end++;
	out->interp = name;
	out->interp_len = (size_t)(name_end - name);
	if (name_end >= end || !*name_end)
		return 0;
	const char *arg = name_end;
	while (arg < end && is_blank(*arg))
		arg++;
	const char *arg_end = arg;
	while (arg_end < end && *arg_end)
		arg_end++;
	if (arg_end > arg) {
		out->arg = arg;
		out->arg_len = (size_t)(arg_end - arg);
	}
	return 0;
}

/* Where the string pointer may go down to: a quarter of the stack limit,
 * between 128 KiB and 6 MiB, less the argument and environment pointers. */
int bprm_string_floor(u64 stack_soft_limit, int argc, int envc, unsigned long p, unsigned long *floor)
{
	unsigned long limit = stack_soft_limit / 4;
	if (limit > ARG_MAX_LIMIT)
		limit = ARG_MAX_LIMIT;
	if (limit < ARG_MIN_LIMIT)
		limit = ARG_MIN_LIMIT;
	unsigned long ptr_size = ((unsigned long)(argc > 1 ? argc : 1) + (unsigned long)envc) * sizeof(void *);
	if (ptr_size >= limit)
		return -E2BIG;
	*floor = p - (limit - ptr_size);
	return 0;
}
