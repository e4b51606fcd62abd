/* Host layer: the random generator.  Bytes come from a fixed-seed generator
 * so a test can predict them; host_random_arch_bytes says how many bytes the
 * "architectural" source yields (0 by default, as on a machine without one)
 * and host_random_ready whether the generator counts as initialised when a
 * notifier registers (then registration answers -EALREADY).  Weak, so a test
 * of the real generator links its own. */
#include <vemar/errno.h>
#include <vemar/notifier.h>
#include <vemar/random.h>
#include "host_fixtures.h"

int host_random_arch_bytes;
bool host_random_ready = true;
struct notifier_block *host_random_notifier;
unsigned long long host_random_state = 0x0123456789abcdefULL;

namespace {
unsigned char next_byte()
{
	/* xorshift64*: deterministic and good enough for keys in tests. */
	host_random_state ^= host_random_state >> 12;
	host_random_state ^= host_random_state << 25;
	host_random_state ^= host_random_state >> 27;
	return (unsigned char)((host_random_state * 0x2545F4914F6CDD1DULL) >> 56);
}
} // namespace

extern "C" __attribute__((weak)) void get_random_bytes(void *buf, size_t len)
{
	unsigned char *p = (unsigned char *)buf;
	while (len--)
		*p++ = next_byte();
}

extern "C" __attribute__((weak)) int get_random_bytes_arch(void *buf, int len)
{
	int n = len < host_random_arch_bytes ? len : host_random_arch_bytes;
	get_random_bytes(buf, (size_t)(n > 0 ? n : 0));
	return n > 0 ? n : 0;
}

extern "C" __attribute__((weak)) int register_random_ready_notifier(struct notifier_block *nb)
{
	if (host_random_ready)
		return -EALREADY;
	host_random_notifier = nb;
	return 0;
}

extern "C" __attribute__((weak)) void add_bootloader_randomness(const void *, size_t)
{
}
