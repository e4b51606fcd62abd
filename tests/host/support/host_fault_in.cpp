/* Host layer: faulting in user pages.  Host "user" memory is ordinary
 * process memory, always resident, so nothing is left unfaulted.  Weak, so
 * a test can model faults with its own definitions. */
#include <cstddef>

extern "C" {
__attribute__((weak)) size_t fault_in_readable(const char *, size_t)
{
	return 0;
}

__attribute__((weak)) size_t fault_in_writeable(char *, size_t)
{
	return 0;
}
}
