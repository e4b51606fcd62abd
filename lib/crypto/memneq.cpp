/* Constant-time inequality of two byte areas.
 *
 * Every byte of both areas is read exactly once and the only branches
 * depend on the length.  The empty asm after each step hides the
 * accumulator from the optimiser, which could otherwise turn the loop into
 * an early-exit compare or a call to memcmp. */
#include <vemar/crypto/algapi.h>

namespace {

inline u64 load64(const u8 *p)
{
	u64 v;
	__builtin_memcpy(&v, p, sizeof(v));
	return v;
}

#define hide_var(v) __asm__("" : "+r"(v))

} // namespace

extern "C" unsigned long __crypto_memneq(const void *a, const void *b, size_t size)
{
	const u8 *pa = (const u8 *)a, *pb = (const u8 *)b;
	unsigned long neq = 0;

	/* Tags and cipher blocks: straight-line code. */
	if (size == 16) {
		neq = load64(pa) ^ load64(pb);
		hide_var(neq);
		neq |= load64(pa + 8) ^ load64(pb + 8);
		hide_var(neq);
		return neq;
	}

	while (size >= 8) {
		neq |= load64(pa) ^ load64(pb);
		hide_var(neq);
		pa += 8;
		pb += 8;
		size -= 8;
	}
	while (size > 0) {
		neq |= (unsigned long)(*pa ^ *pb);
		hide_var(neq);
		pa++;
		pb++;
		size--;
	}
	return neq;
}
