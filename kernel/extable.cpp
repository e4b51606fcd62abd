/* The image's exception table and the checks of whether an address is
 * kernel code or data.  The table is sorted once at start-up unless the
 * build already sorted it. */
#include <vemar/extable.h>
#include <vemar/printk.h>

__BEGIN_DECLS
extern char _stext[], _etext[], _sdata[], _edata[];
extern char __inittext_begin[], __inittext_end[];
__END_DECLS

/* The link leaves the table in section order. */
int main_extable_sort_needed = 1;

void sort_main_extable(void)
{
	size_t n = (size_t)(__stop___ex_table - __start___ex_table);
	if (main_extable_sort_needed && n) {
		pr_notice("Sorting __ex_table...\n");
		sort_extable(__start___ex_table, __stop___ex_table);
		main_extable_sort_needed = 0;
	}
}

const struct exception_table_entry *search_kernel_exception_table(unsigned long addr)
{
	return search_extable(__start___ex_table, (size_t)(__stop___ex_table - __start___ex_table), addr);
}

const struct exception_table_entry *search_exception_tables(unsigned long addr)
{
	/* Modules and BPF programs bring their own tables when they exist. */
	return search_kernel_exception_table(addr);
}

bool init_kernel_text(unsigned long addr)
{
	return addr >= (unsigned long)__inittext_begin && addr < (unsigned long)__inittext_end;
}

bool core_kernel_text(unsigned long addr)
{
	if (addr >= (unsigned long)_stext && addr < (unsigned long)_etext)
		return true;
	/* Init text is never freed yet: the system is still booting. */
	return init_kernel_text(addr);
}

bool core_kernel_data(unsigned long addr)
{
	return addr >= (unsigned long)_sdata && addr < (unsigned long)_edata;
}

bool kernel_text_address(unsigned long addr)
{
	/* Module text, tracer trampolines, probe slots and BPF programs join
	 * with their subsystems. */
	return core_kernel_text(addr);
}

bool __kernel_text_address(unsigned long addr)
{
	return kernel_text_address(addr) || init_kernel_text(addr);
}

bool func_ptr_is_kernel_text(void *ptr)
{
	return core_kernel_text((unsigned long)ptr);
}
