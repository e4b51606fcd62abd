// SPDX-License-Identifier: GPL-2.0
/* Randomness before the random generator: no entropy pool exists, so it
 * never becomes ready and no architectural bytes are offered.
 * get_random_bytes fills from a mix of the scheduler clock, which varies
 * from boot to boot but is no secret: stack canaries made from it guard
 * against accidents, not attackers.  Weak: the random generator replaces
 * get_random_bytes, get_random_u32, get_random_bytes_arch and
 * register_random_ready_notifier. */
#include <vemar/random.h>
#include <vemar/sched.h>
#include <vemar/compiler.h>

namespace {
u64 interim_state = 0x9e3779b97f4a7c15ULL;

u64 splitmix64()
{
	u64 z = __atomic_add_fetch(&interim_state, 0x9e3779b97f4a7c15ULL ^ sched_clock(), __ATOMIC_RELAXED);
	z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
	z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
	return z ^ (z >> 31);
}
} // namespace

__weak void get_random_bytes(void *buf, size_t len)
{
	auto *p = static_cast<u8 *>(buf);
	while (len) {
		u64 v = splitmix64();
		size_t n = len < sizeof(v) ? len : sizeof(v);
		__builtin_memcpy(p, &v, n);
		p += n;
		len -= n;
	}
}

__weak u32 get_random_u32(void)
{
	return (u32)splitmix64();
}

__weak int get_random_bytes_arch(void *, int)
{
	return 0;
}

__weak int register_random_ready_notifier(struct notifier_block *)
{
	return 0;
}
