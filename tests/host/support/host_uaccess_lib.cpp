/* Host layer: the architecture's user-memory copies for library code under
 * test.  "User memory" is ordinary process memory and never faults here;
 * tests that need faults define these themselves.  Weak for that reason. */
#include <cstring>

extern "C" {

__attribute__((weak)) unsigned long __arch_copy_from_user(void *to, const void *from, unsigned long n)
{
	memcpy(to, from, n);
	return 0;
}

__attribute__((weak)) unsigned long __arch_copy_to_user(void *to, const void *from, unsigned long n)
{
	memcpy(to, from, n);
	return 0;
}

__attribute__((weak)) unsigned long __arch_clear_user(void *to, unsigned long n)
{
	memset(to, 0, n);
	return 0;
}

} // extern "C"

/* Single user loads and stores of the string helpers: plain memory here. */
extern "C" {
__attribute__((weak)) int __arch_get_user_u8(unsigned char *val, const void *uaddr)
{
	memcpy(val, uaddr, 1);
	return 0;
}
__attribute__((weak)) int __arch_get_user_u32(unsigned int *val, const void *uaddr)
{
	memcpy(val, uaddr, 4);
	return 0;
}
__attribute__((weak)) int __arch_get_user_u64(unsigned long long *val, const void *uaddr)
{
	memcpy(val, uaddr, 8);
	return 0;
}
__attribute__((weak)) int __arch_put_user_u32(unsigned int val, void *uaddr)
{
	memcpy(uaddr, &val, 4);
	return 0;
}
__attribute__((weak)) int __arch_put_user_u64(unsigned long long val, void *uaddr)
{
	memcpy(uaddr, &val, 8);
	return 0;
}
}
