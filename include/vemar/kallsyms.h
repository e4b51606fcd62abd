/* Kernel symbol lookup: the text of the symbol containing an address, for
 * back traces and the %pS/%ps/%pB conversions.  The symbol table and module
 * list that answer these belong to the kernel core. */
#pragma once

#include <vemar/types.h>

#define KSYM_NAME_LEN 512
#define KSYM_MODULE_NAME_LEN 56
/* Longest symbol text: name, "+0x<16>/0x<16>", " [<module>]" and the NUL. */
#define KSYM_SYMBOL_LEN (KSYM_NAME_LEN + 2 * (3 + 16) + 3 + KSYM_MODULE_NAME_LEN + 1)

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
__END_DECLS
