/* Host layer: a leak detector that ignores registrations, until the leak
 * detector is built.  Weak, so a test can count them with its own. */
#include <vemar/types.h>
#include <vemar/gfp.h>
#include <vemar/kmemleak.h>

extern "C" {
__attribute__((weak)) void kmemleak_alloc(const void *ptr, size_t size, int min_count, gfp_t gfp) {}

__attribute__((weak)) void kmemleak_free(const void *ptr) {}
}
