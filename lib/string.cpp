/* String and memory helpers beyond the architecture's primitives: bounded
 * copies that report truncation, bounded searches, trimming, table lookups. */
#include <vemar/string.h>
#include <vemar/kernel.h>
#include <vemar/errno.h>
#include <vemar/bug.h>
#include <vemar/slab.h>
#include "text_ctype.h"

namespace {

constexpr u64 ONES = 0x0101010101010101ULL;
constexpr u64 HIGHS = 0x8080808080808080ULL;
constexpr size_t PAGE_BYTES = 4096;

/* A word load that may run past the string's NUL into bytes the caller does
 * not own.  It stays inside the page (the caller limits it), so it cannot
 * fault; it is exempt from the address checker for the same reason. */
__attribute__((no_sanitize("address"))) u64 read_word_at_a_time(const void *p)
{
	u64 w;
	__builtin_memcpy(&w, p, sizeof(w));
	return w;
}

inline void store_word(void *p, u64 w)
{
	__builtin_memcpy(p, &w, sizeof(w));
}

/* Non-zero when w holds a zero byte; the lowest set bit marks the first. */
constexpr u64 zero_bytemask(u64 w)
{
	return (w - ONES) & ~w & HIGHS;
}

} // namespace

extern "C" {

ssize_t strscpy(char *dst, const char *src, size_t count)
{
	size_t max = count;
	size_t res = 0;

	if (count == 0 || WARN_ON_ONCE(count > INT_MAX))
		return -E2BIG;

	/* An unaligned source may straddle a page boundary within a word. */
	if ((uintptr_t)src & 7) {
		size_t limit = PAGE_BYTES - ((uintptr_t)src & (PAGE_BYTES - 1));
		if (limit < max)
			max = limit;
	}

	while (max >= sizeof(u64)) {
		u64 c = read_word_at_a_time(src + res);
		u64 zeros = zero_bytemask(c);
		if (zeros) {
			unsigned int idx = (unsigned int)__builtin_ctzll(zeros) / 8;
			u64 keep = idx ? ~0ULL >> (64 - 8 * idx) : 0;
			store_word(dst + res, c & keep);
			return (ssize_t)(res + idx);
		}
		store_word(dst + res, c);
		res += sizeof(u64);
		count -= sizeof(u64);
		max -= sizeof(u64);
	}

	while (count) {
		char c = src[res];
		dst[res] = c;
		if (!c)
			return (ssize_t)res;
		res++;
		count--;
	}

	/* Out of room: terminate what fits and report the truncation. */
	if (res)
		dst[res - 1] = '\0';
	return -E2BIG;
}

ssize_t strscpy_pad(char *dst, const char *src, size_t count)
{
	ssize_t written = strscpy(dst, src, count);
	if (written < 0 || (size_t)written == count - 1)
		return written;
	memset(dst + written + 1, 0, count - (size_t)written - 1);
	return written;
}

char *strnchr(const char *s, size_t count, int c)
{
	while (count--) {
		if (*s == (char)c)
			return (char *)s;
		if (*s++ == '\0')
			break;
	}
	return nullptr;
}

char *strnchrnul(const char *s, size_t count, int c)
{
	while (count-- && *s && *s != (char)c)
		s++;
	return (char *)s;
}

char *skip_spaces(const char *str)
{
	while (text::is_space(*str))
		++str;
	return (char *)str;
}

char *strim(char *s)
{
	size_t size = strlen(s);
	if (!size)
		return s;
	while (size && text::is_space(s[size - 1]))
		size--;
	s[size] = '\0';
	return skip_spaces(s);
}

char *strreplace(char *s, char old, char new_char)
{
	for (; *s; ++s)
		if (*s == old)
			*s = new_char;
	return s;
}

void *memscan(void *addr, int c, size_t size)
{
	unsigned char *p = (unsigned char *)addr;
	while (size) {
		if (*p == (unsigned char)c)
			return p;
		p++;
		size--;
	}
	return p;
}

void *memchr_inv(const void *start, int c, size_t bytes)
{
	const u8 *p = (const u8 *)start;
	u8 value = (u8)c;

	if (bytes <= 16) {
		for (; bytes; p++, bytes--)
			if (*p != value)
				return (void *)p;
		return nullptr;
	}

	size_t prefix = (8 - ((uintptr_t)p & 7)) & 7;
	for (; prefix; p++, prefix--, bytes--)
		if (*p != value)
			return (void *)p;

	u64 pattern = value * ONES;
	for (; bytes >= 8; p += 8, bytes -= 8) {
		u64 w;
		__builtin_memcpy(&w, p, 8);
		if (w != pattern) {
			/* Little endian: the lowest differing bit is in the first byte. */
			return (void *)(p + __builtin_ctzll(w ^ pattern) / 8);
		}
	}

	for (; bytes; p++, bytes--)
		if (*p != value)
			return (void *)p;
	return nullptr;
}

void *memset16(u16 *s, u16 v, size_t count)
{
	for (size_t i = 0; i < count; i++)
		s[i] = v;
	return s;
}

void *memset32(u32 *s, u32 v, size_t count)
{
	for (size_t i = 0; i < count; i++)
		s[i] = v;
	return s;
}

void *memset64(u64 *s, u64 v, size_t count)
{
	for (size_t i = 0; i < count; i++)
		s[i] = v;
	return s;
}

void memcpy_and_pad(void *dest, size_t dest_len, const void *src, size_t count, int pad)
{
	if (dest_len > count) {
		memcpy(dest, src, count);
		memset((char *)dest + count, pad, dest_len - count);
	} else {
		memcpy(dest, src, dest_len);
	}
}

void **__memcat_p(void **a, void **b)
{
	size_t na = 0, nb = 0, total;
	while (a[na])
		na++;
	while (b[nb])
		nb++;
	if (__builtin_add_overflow(na, nb, &total) || __builtin_add_overflow(total, 1, &total))
		return nullptr;

	void **p = (void **)kmalloc_array(total, sizeof(void *), GFP_KERNEL);
	if (!p)
		return nullptr;
	memcpy(p, a, na * sizeof(void *));
	memcpy(p + na, b, nb * sizeof(void *));
	p[na + nb] = nullptr;
	return p;
}

void kfree_strarray(char **array, size_t n)
{
	if (!array)
		return;
	for (size_t i = 0; i < n; i++)
		kfree(array[i]);
	kfree(array);
}

bool sysfs_streq(const char *s1, const char *s2)
{
	while (*s1 && *s1 == *s2) {
		s1++;
		s2++;
	}
	if (*s1 == *s2)
		return true;
	if (!*s1 && *s2 == '\n' && !s2[1])
		return true;
	if (*s1 == '\n' && !s1[1] && !*s2)
		return true;
	return false;
}

int __sysfs_match_string(const char *const *array, size_t n, const char *str)
{
	for (size_t index = 0; index < n; index++) {
		const char *item = array[index];
		if (!item)
			break;
		if (sysfs_streq(item, str))
			return (int)index;
	}
	return -EINVAL;
}

int match_string(const char *const *array, size_t n, const char *string)
{
	for (size_t index = 0; index < n; index++) {
		const char *item = array[index];
		if (!item)
			break;
		if (!strcmp(item, string))
			return (int)index;
	}
	return -EINVAL;
}

} // extern "C"
