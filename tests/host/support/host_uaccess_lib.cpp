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
