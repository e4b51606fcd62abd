/* Bottom-up heapsort.
 *
 * The sift-down follows the larger child all the way to a leaf with one
 * comparison per level, then climbs back to where the sifted element
 * belongs; on average that needs about half the comparisons of the
 * two-comparisons-per-level form, since elements sifted down mostly belong
 * near the bottom.  All positions are byte offsets (index * size). */
#include <vemar/sort.h>

namespace {

/* Built-in swaps, chosen once per call from the element size alone (the
 * processor handles unaligned word access).  They move from the last word
 * to the first. */
void swap_words_64(void *a, void *b, int size)
{
	size_t n = (size_t)size;
	do {
		n -= 8;
		u64 t;
		__builtin_memcpy(&t, (char *)a + n, 8);
		__builtin_memcpy((char *)a + n, (char *)b + n, 8);
		__builtin_memcpy((char *)b + n, &t, 8);
	} while (n);
}

void swap_words_32(void *a, void *b, int size)
{
	size_t n = (size_t)size;
	do {
		n -= 4;
		u32 t;
		__builtin_memcpy(&t, (char *)a + n, 4);
		__builtin_memcpy((char *)a + n, (char *)b + n, 4);
		__builtin_memcpy((char *)b + n, &t, 4);
	} while (n);
}

void swap_bytes(void *a, void *b, int size)
{
	size_t n = (size_t)size;
	do {
		char t = ((char *)a)[--n];
		((char *)a)[n] = ((char *)b)[n];
		((char *)b)[n] = t;
	} while (n);
}

/* Marks a two-argument compare function passed through sort_r's slot. */
int sort_plain_cmp_marker(const void *, const void *, const void *)
{
	return 0;
}

inline int do_cmp(const void *a, const void *b, cmp_r_func_t cmp, const void *priv)
{
	if (cmp == sort_plain_cmp_marker)
		return ((cmp_func_t)priv)(a, b);
	return cmp(a, b, priv);
}

/* The parent of position i, without dividing by the size: step back one
 * element, one more if that leaves the size's low bit set (i was a right
 * child at an odd multiple), then halve. */
inline size_t parent(size_t i, unsigned int lsbit, size_t size)
{
	i -= size;
	i -= size & -(i & lsbit);
	return i / 2;
}

} // namespace

extern "C" void sort_r(void *base, size_t num, size_t size, cmp_r_func_t cmp, swap_func_t swap_func,
		       const void *priv)
{
	size_t n = num * size, a = (num / 2) * size;
	const unsigned int lsbit = (unsigned int)(size & -size);
	char *b0 = (char *)base;

	if (!a) /* fewer than two elements, or size 0 */
		return;

	if (!swap_func) {
		if (size % 8 == 0)
			swap_func = swap_words_64;
		else if (size % 4 == 0)
			swap_func = swap_words_32;
		else
			swap_func = swap_bytes;
	}

	/* a: the heap's lowest position being built; n: the end of the heap,
	 * everything from n on is sorted. */
	for (;;) {
		size_t b, c, d;

		if (a) {
			a -= size;
		} else {
			n -= size;
			if (!n)
				break;
			swap_func(b0, b0 + n, (int)size);
		}

		/* Down to a leaf along the larger children... */
		for (b = a; c = 2 * b + size, (d = c + size) < n;)
			b = do_cmp(b0 + c, b0 + d, cmp, priv) >= 0 ? c : d;
		if (d == n) /* a last left child without a sibling */
			b = c;

		/* ...back up to where a's element belongs... */
		while (b != a && do_cmp(b0 + a, b0 + b, cmp, priv) >= 0)
			b = parent(b, lsbit, size);
		/* ...and rotate it in along the path. */
		c = b;
		while (b != a) {
			b = parent(b, lsbit, size);
			swap_func(b0 + b, b0 + c, (int)size);
		}
	}
}

extern "C" void sort(void *base, size_t num, size_t size, cmp_func_t cmp, swap_func_t swap_func)
{
	sort_r(base, num, size, sort_plain_cmp_marker, swap_func, (const void *)cmp);
}
