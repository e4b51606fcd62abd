/* Exception tables and kernel text checks.  Code that may fault in normal
 * operation (user-memory accesses, probing reads) lists each such
 * instruction with a fix-up address; the fault handler looks the faulting PC
 * up here and resumes at the fix-up instead of reporting a kernel error.
 * Entries are two signed 32-bit offsets, each relative to its own field, so
 * the table needs no relocation; tables are sorted by instruction address. */
#pragma once

#include <vemar/types.h>

struct exception_table_entry {
	int insn;  /* from this field to the instruction that may fault */
	int fixup; /* from this field to the code to resume at */
};
static_assert(sizeof(struct exception_table_entry) == 8);

struct module;

static inline unsigned long ex_to_insn(const struct exception_table_entry *x)
{
	return (unsigned long)&x->insn + (long)x->insn;
}
static inline unsigned long ex_to_fixup(const struct exception_table_entry *x)
{
	return (unsigned long)&x->fixup + (long)x->fixup;
}

__BEGIN_DECLS
void sort_extable(struct exception_table_entry *start, struct exception_table_entry *finish);
const struct exception_table_entry *search_extable(const struct exception_table_entry *base,
						    size_t num, unsigned long value);
/* Drops the entries of [init_base, init_base + init_size) from both ends of
 * a sorted table; returns the new start and updates *num. */
struct exception_table_entry *trim_extable_range(struct exception_table_entry *start, size_t *num,
						 unsigned long init_base, unsigned long init_size);

/* The image's table and the checks over the image's sections. */
void sort_main_extable(void);
const struct exception_table_entry *search_kernel_exception_table(unsigned long addr);
const struct exception_table_entry *search_exception_tables(unsigned long addr);
bool core_kernel_text(unsigned long addr);
bool init_kernel_text(unsigned long addr);
bool core_kernel_data(unsigned long addr);
bool kernel_text_address(unsigned long addr);
bool __kernel_text_address(unsigned long addr);
bool func_ptr_is_kernel_text(void *ptr);

extern struct exception_table_entry __start___ex_table[], __stop___ex_table[];
extern int main_extable_sort_needed;
__END_DECLS
