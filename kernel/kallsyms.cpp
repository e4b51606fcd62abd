/* Kernel symbol lookup over the image's compressed symbol table.  Symbols
 * are sorted by address; each name is a length byte and that many token
 * numbers, every 256th name's position is kept as a marker, and a token
 * expands to its string in the token table.  The first character of an
 * expanded name is the symbol's type letter. */
#include <vemar/kallsyms.h>
#include <vemar/sprintf.h>
#include <vemar/string.h>
#include <vemar/errno.h>

/* Built by scripts/kallsyms.py into every image; weak so that code using
 * the lookups links (and finds nothing) where no table exists. */
__BEGIN_DECLS
extern const unsigned long symbol_base __weak;
extern const unsigned int symbol_count __weak;
extern const u32 symbol_offsets[] __weak;
extern const u8 symbol_names[] __weak;
extern const u32 symbol_markers[] __weak;
extern const char token_table[] __weak;
extern const u16 token_index[] __weak;
extern char _stext[] __weak, _end[] __weak, __inittext_begin[] __weak, __inittext_end[] __weak;
__END_DECLS

namespace {

const struct kallsyms_table *image_table(void)
{
	static struct kallsyms_table t;
	if (!&symbol_count || !symbol_count)
		return nullptr;
	if (!t.count) {
		t = { symbol_count,
		      symbol_base,
		      symbol_offsets,
		      symbol_names,
		      symbol_markers,
		      token_table,
		      token_index,
		      (unsigned long)__inittext_begin,
		      (unsigned long)__inittext_end,
		      (unsigned long)_end };
	}
	return &t;
}

/* The image table answers for [_stext, _end), data included. */
bool is_image_address(unsigned long addr)
{
	return &_stext && addr >= (unsigned long)_stext && addr < (unsigned long)_end;
}

unsigned int name_offset(const struct kallsyms_table *t, unsigned int pos)
{
	unsigned int off = t->markers[pos >> 8];
	for (unsigned int i = 0; i < (pos & 0xff); i++)
		off += 1u + t->names[off];
	return off;
}

const struct kallsyms_table *table_for(unsigned long addr)
{
	return is_image_address(addr) ? image_table() : nullptr;
}

int format_symbol(char *buffer, unsigned long address, bool with_offset, int add_offset)
{
	char name[KSYM_NAME_LEN];
	unsigned long size, offset;
	unsigned int pos;
	const struct kallsyms_table *t = table_for(address);
	if (!t || !kallsyms_table_find(t, address, &pos, &size, &offset))
		return sprintf(buffer, "0x%lx", address + (unsigned long)add_offset);
	kallsyms_table_expand(t, pos, name, sizeof(name));
	if (!with_offset)
		return sprintf(buffer, "%s", name);
	/* Modules append " [name]" when they exist. */
	return sprintf(buffer, "%s+%#lx/%#lx", name, offset + (unsigned long)add_offset, size);
}

} // namespace

unsigned long kallsyms_table_address(const struct kallsyms_table *t, unsigned int pos)
{
	return t->base + t->offsets[pos];
}

char kallsyms_table_expand(const struct kallsyms_table *t, unsigned int pos, char *name, size_t maxlen)
{
	unsigned int off = name_offset(t, pos);
	unsigned int len = t->names[off++];
	char type = 0;
	size_t n = 0;
	bool first = true;
	for (unsigned int i = 0; i < len; i++) {
		for (const char *tok = t->token_table + t->token_index[t->names[off + i]]; *tok; tok++) {
			if (first) {
				type = *tok;
				first = false;
			} else if (n + 1 < maxlen) {
				name[n++] = *tok;
			}
		}
	}
	if (maxlen)
		name[n] = 0;
	return type;
}

bool kallsyms_table_find(const struct kallsyms_table *t, unsigned long addr, unsigned int *pos,
			 unsigned long *symbolsize, unsigned long *offset)
{
	if (!t->count || addr < kallsyms_table_address(t, 0))
		return false;
	/* The last symbol whose address is not above addr. */
	unsigned int low = 0, high = t->count;
	while (high - low > 1) {
		unsigned int mid = low + (high - low) / 2;
		if (kallsyms_table_address(t, mid) <= addr)
			low = mid;
		else
			high = mid;
	}
	unsigned long sym = kallsyms_table_address(t, low);
	/* The first of several aliases names the address. */
	while (low && kallsyms_table_address(t, low - 1) == sym)
		low--;
	unsigned long next = 0;
	for (unsigned int i = low + 1; i < t->count; i++)
		if (kallsyms_table_address(t, i) > sym) {
			next = kallsyms_table_address(t, i);
			break;
		}
	if (!next) {
		if (addr >= t->init_text_start && addr < t->init_text_end)
			next = t->init_text_end;
		else
			next = t->image_end;
	}
	if (addr >= next)
		return false;
	*pos = low;
	if (symbolsize)
		*symbolsize = next - sym;
	if (offset)
		*offset = addr - sym;
	return true;
}

unsigned long kallsyms_lookup_name(const char *name)
{
	const struct kallsyms_table *t = image_table();
	if (!t || !*name)
		return 0;
	char buf[KSYM_NAME_LEN];
	for (unsigned int i = 0; i < t->count; i++) {
		kallsyms_table_expand(t, i, buf, sizeof(buf));
		if (!strcmp(buf, name))
			return kallsyms_table_address(t, i);
	}
	/* Module symbols join with the module loader. */
	return 0;
}

bool kallsyms_lookup_size_offset(unsigned long addr, unsigned long *symbolsize, unsigned long *offset)
{
	unsigned int pos;
	const struct kallsyms_table *t = table_for(addr);
	return t && kallsyms_table_find(t, addr, &pos, symbolsize, offset);
}

const char *kallsyms_lookup_buildid(unsigned long addr, unsigned long *symbolsize, unsigned long *offset,
				    char **modname, const unsigned char **modbuildid, char *namebuf)
{
	unsigned int pos;
	namebuf[KSYM_NAME_LEN - 1] = 0;
	namebuf[0] = 0;
	if (modname)
		*modname = nullptr;
	if (modbuildid)
		*modbuildid = nullptr;
	const struct kallsyms_table *t = table_for(addr);
	if (!t || !kallsyms_table_find(t, addr, &pos, symbolsize, offset))
		return nullptr;
	kallsyms_table_expand(t, pos, namebuf, KSYM_NAME_LEN);
	return namebuf;
}

const char *kallsyms_lookup(unsigned long addr, unsigned long *symbolsize, unsigned long *offset,
			    char **modname, char *namebuf)
{
	return kallsyms_lookup_buildid(addr, symbolsize, offset, modname, nullptr, namebuf);
}

int lookup_symbol_name(unsigned long addr, char *symname)
{
	unsigned long size, offset;
	return kallsyms_lookup(addr, &size, &offset, nullptr, symname) ? 0 : -ERANGE;
}

int lookup_symbol_attrs(unsigned long addr, unsigned long *size, unsigned long *offset, char *modname,
			char *name)
{
	if (!kallsyms_lookup(addr, size, offset, nullptr, name))
		return -ERANGE;
	if (modname)
		modname[0] = 0;
	return 0;
}

int sprint_symbol(char *buffer, unsigned long address)
{
	return format_symbol(buffer, address, true, 0);
}

int sprint_symbol_build_id(char *buffer, unsigned long address)
{
	/* No build identifiers are recorded: the same text. */
	return format_symbol(buffer, address, true, 0);
}

int sprint_symbol_no_offset(char *buffer, unsigned long address)
{
	return format_symbol(buffer, address, false, 0);
}

int sprint_backtrace(char *buffer, unsigned long address)
{
	int len = format_symbol(buffer, address - 1, true, 1);
	return len;
}

int sprint_backtrace_build_id(char *buffer, unsigned long address)
{
	return format_symbol(buffer, address - 1, true, 1);
}
