/* The length of a user string including its NUL, read a word at a time
 * from an aligned start so that no read crosses a page more than needed. */
#include <vemar/uaccess.h>
#include "user_word.h"

long strnlen_user(const char *src, long count)
{
	if (count <= 0)
		return 0;
	unsigned long src_addr = uaccess_untag((unsigned long)src);
	if (src_addr >= USER_ADDR_LIMIT)
		return 0;
	unsigned long max = USER_ADDR_LIMIT - src_addr;
	if (max > (unsigned long)count)
		max = (unsigned long)count;

	unsigned long align = src_addr & 7;
	const char *s = (const char *)(src_addr - align);
	max += align;
	u64 c;
	if (!access_ok(s, 8) || __arch_get_user_u64(&c, s))
		return 0;
	/* Bytes before the string never count as its NUL. */
	c |= align ? (~0ULL >> (64 - 8 * align)) : 0;
	long res = 0;
	for (;;) {
		u64 t = user_word::zero_bytes(c);
		if (t)
			return res + (long)user_word::first_zero_index(t) + 1 - (long)align;
		res += 8;
		if (max <= 8)
			break;
		max -= 8;
		if (!access_ok(s + res, 8) || __arch_get_user_u64(&c, s + res))
			return 0;
	}
	res -= (long)align;
	return res >= count ? count + 1 : 0;
}
