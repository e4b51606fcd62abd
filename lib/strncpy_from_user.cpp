/* Copies a NUL-terminated string from user memory a word at a time: the
 * zero-byte test finds the end within a word, and a word that would cross
 * into unreadable memory is finished byte by byte. */
#include <vemar/uaccess.h>
#include <vemar/string.h>
#include "user_word.h"

long strncpy_from_user(char *dst, const char *src, long count)
{
	if (count <= 0)
		return 0;
	unsigned long src_addr = uaccess_untag((unsigned long)src);
	if (src_addr >= USER_ADDR_LIMIT)
		return -EFAULT;
	unsigned long max = USER_ADDR_LIMIT - src_addr;
	if (max > (unsigned long)count)
		max = (unsigned long)count;
	__check_object_size(dst, (unsigned long)count, false);

	const char *s = (const char *)src_addr;
	long res = 0;
	while (max >= 8) {
		u64 c;
		if (!access_ok(s + res, 8) || __arch_get_user_u64(&c, s + res))
			goto byte_at_a_time;
		u64 t = user_word::zero_bytes(c);
		if (t) {
			unsigned long idx = user_word::first_zero_index(t);
			/* Nothing past the NUL reaches the destination. */
			c &= user_word::bytes_below(t);
			__builtin_memcpy(dst + res, &c, 8);
			return res + (long)idx;
		}
		__builtin_memcpy(dst + res, &c, 8);
		res += 8;
		max -= 8;
	}
byte_at_a_time:
	while (max) {
		u8 c;
		if (!access_ok(s + res, 1) || __arch_get_user_u8(&c, s + res))
			return -EFAULT;
		dst[res] = (char)c;
		if (!c)
			return res;
		res++;
		max--;
	}
	return res >= count ? res : -EFAULT;
}
