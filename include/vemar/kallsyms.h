/* Kernel symbol lookup: the text of the symbol containing an address, for
 * back traces and the %pS/%ps/%pB conversions, and names to addresses.  The
 * image carries a compressed table of its own symbols, built at link time
 * (scripts/kallsyms.py); modules and other providers of names join with
 * their subsystems. */
#pragma once

#include <vemar/types.h>

#define KSYM_NAME_LEN 128
#define KSYM_MODULE_NAME_LEN 56
/* Longest symbol text: name, "+0x<16>/0x<16>", " [<module>]" and the NUL. */
#define KSYM_SYMBOL_LEN (KSYM_NAME_LEN + 2 * (3 + 16) + 3 + KSYM_MODULE_NAME_LEN + 1)

/* A symbol table in the image's format, so the lookups can also be run
 * over a table read from an image file. */
struct kallsyms_table {
	unsigned int count;
	unsigned long base;
	const u32 *offsets;
	const u8 *names;
	const u32 *markers;
	const char *token_table;
	const u16 *token_index;
	/* Where the last symbol ends: init text end, or the image's end. */
	unsigned long init_text_start, init_text_end, image_end;
};

__BEGIN_DECLS
/* "name+0xoff/0xsize", then " [module]" for module code; "0x<hex>" when the
 * address has no symbol.  Each returns the length of the text. */
int sprint_symbol(char *buffer, unsigned long address);
int sprint_symbol_build_id(char *buffer, unsigned long address);
/* The name alone (and the module suffix). */
int sprint_symbol_no_offset(char *buffer, unsigned long address);
/* For a return address: looked up at address - 1, offset printed one more. */
int sprint_backtrace(char *buffer, unsigned long address);
int sprint_backtrace_build_id(char *buffer, unsigned long address);

unsigned long kallsyms_lookup_name(const char *name);
bool kallsyms_lookup_size_offset(unsigned long addr, unsigned long *symbolsize, unsigned long *offset);
const char *kallsyms_lookup(unsigned long addr, unsigned long *symbolsize, unsigned long *offset,
			    char **modname, char *namebuf);
const char *kallsyms_lookup_buildid(unsigned long addr, unsigned long *symbolsize, unsigned long *offset,
				    char **modname, const unsigned char **modbuildid, char *namebuf);
int lookup_symbol_name(unsigned long addr, char *symname);
int lookup_symbol_attrs(unsigned long addr, unsigned long *size, unsigned long *offset, char *modname,
			char *name);

/* The same lookups over a given table (the image's is one). */
bool kallsyms_table_find(const struct kallsyms_table *t, unsigned long addr, unsigned int *pos,
			 unsigned long *symbolsize, unsigned long *offset);
/* Expands the symbol at pos: its type letter and name (a 128-byte buffer). */
char kallsyms_table_expand(const struct kallsyms_table *t, unsigned int pos, char *name, size_t maxlen);
unsigned long kallsyms_table_address(const struct kallsyms_table *t, unsigned int pos);
__END_DECLS
