/* Host layer: symbol lookup over a small fixed table, so tests can check
 * symbol text.  host_kallsyms_base is the address of the first symbol; the
 * table is:
 *   base+0x000 "alpha_func"   size 0x40
 *   base+0x040 "beta_func"    size 0x100
 *   base+0x200 "mod_func"     size 0x20, in module "testmod"
 * Everything else has no symbol.  The kernel's own lookup is built
 * (kernel/kallsyms.cpp); tests that want this fixed table name the stand-in,
 * and the definitions are strong so that a clash fails to link. */
#include <cstdio>
#include <vemar/kallsyms.h>
#include "host_fixtures.h"

unsigned long host_kallsyms_base = 0xffff800010000000UL;

namespace {
struct host_sym {
	unsigned long offset;
	unsigned long size;
	const char *name;
	const char *module;
};
const host_sym syms[] = {
	{ 0x000, 0x40, "alpha_func", nullptr },
	{ 0x040, 0x100, "beta_func", nullptr },
	{ 0x200, 0x20, "mod_func", "testmod" },
};

const host_sym *lookup(unsigned long addr)
{
	for (const auto &s : syms) {
		unsigned long start = host_kallsyms_base + s.offset;
		if (addr >= start && addr < start + s.size)
			return &s;
	}
	return nullptr;
}

int print_sym(char *buffer, unsigned long address, bool with_offset, int add_offset)
{
	const host_sym *s = lookup(address);
	if (!s)
		return snprintf(buffer, KSYM_SYMBOL_LEN, "0x%lx", address + (unsigned long)add_offset);
	int len;
	if (with_offset)
		len = snprintf(buffer, KSYM_SYMBOL_LEN, "%s+%#lx/%#lx", s->name,
			       address - (host_kallsyms_base + s->offset) + (unsigned long)add_offset, s->size);
	else
		len = snprintf(buffer, KSYM_SYMBOL_LEN, "%s", s->name);
	if (s->module)
		len += snprintf(buffer + len, KSYM_SYMBOL_LEN - (size_t)len, " [%s]", s->module);
	return len;
}
} // namespace

extern "C" {
int sprint_symbol(char *buffer, unsigned long address)
{
	return print_sym(buffer, address, true, 0);
}
int sprint_symbol_build_id(char *buffer, unsigned long address)
{
	return print_sym(buffer, address, true, 0);
}
int sprint_symbol_no_offset(char *buffer, unsigned long address)
{
	return print_sym(buffer, address, false, 0);
}
int sprint_backtrace(char *buffer, unsigned long address)
{
	return print_sym(buffer, address - 1, true, 1);
}
int sprint_backtrace_build_id(char *buffer, unsigned long address)
{
	return print_sym(buffer, address - 1, true, 1);
}
}
