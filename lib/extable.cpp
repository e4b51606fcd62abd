/* Sorting and searching exception tables.  Both fields of an entry are
 * relative to their own address, so moving an entry means correcting its
 * offsets by the distance moved. */
#include <vemar/extable.h>
#include <vemar/sort.h>
#include <vemar/bsearch.h>

namespace {

int cmp_ex_sort(const void *a, const void *b)
{
	unsigned long x = ex_to_insn((const struct exception_table_entry *)a);
	unsigned long y = ex_to_insn((const struct exception_table_entry *)b);
	return x > y ? 1 : x < y ? -1 : 0;
}

void swap_ex(void *a, void *b, int size)
{
	auto *x = (struct exception_table_entry *)a;
	auto *y = (struct exception_table_entry *)b;
	/* The value moving from b to a grows by the distance, the other
	 * shrinks by it: both keep pointing at the same code. */
	int delta = (int)((char *)b - (char *)a);
	struct exception_table_entry tmp = *x;
	x->insn = y->insn + delta;
	y->insn = tmp.insn - delta;
	x->fixup = y->fixup + delta;
	y->fixup = tmp.fixup - delta;
}

int cmp_ex_search(const void *key, const void *elt)
{
	unsigned long k = *(const unsigned long *)key;
	unsigned long insn = ex_to_insn((const struct exception_table_entry *)elt);
	return k > insn ? 1 : k < insn ? -1 : 0;
}

} // namespace

void sort_extable(struct exception_table_entry *start, struct exception_table_entry *finish)
{
	sort(start, (size_t)(finish - start), sizeof(*start), cmp_ex_sort, swap_ex);
}

const struct exception_table_entry *search_extable(const struct exception_table_entry *base,
						    size_t num, unsigned long value)
{
	return (const struct exception_table_entry *)bsearch(&value, base, num, sizeof(*base),
							      cmp_ex_search);
}

struct exception_table_entry *trim_extable_range(struct exception_table_entry *start, size_t *num,
						 unsigned long init_base, unsigned long init_size)
{
	auto in_init = [&](const struct exception_table_entry *e) {
		unsigned long a = ex_to_insn(e);
		return a >= init_base && a < init_base + init_size;
	};
	/* Sorted, and the init region is one range: only the ends can hold
	 * init entries. */
	while (*num && in_init(start)) {
		start++;
		(*num)--;
	}
	while (*num && in_init(&start[*num - 1]))
		(*num)--;
	return start;
}
