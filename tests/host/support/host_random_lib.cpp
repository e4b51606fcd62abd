/* Host layer: the kernel's random-number entry points for library code
 * under test, backed by a seeded generator so failures reproduce (the
 * kernel's own prandom is built and used as it is). */
#include <mutex>
#include <random>
#include <vemar/types.h>

namespace {
std::mutex rng_lock;
std::mt19937 rng(12345);
} // namespace

extern "C" {

__attribute__((weak)) u32 get_random_u32(void)
{
	std::lock_guard<std::mutex> g(rng_lock);
	return (u32)rng();
}

} // extern "C"
