/* The random-number driver.  Unpredictable events are hashed into one input
 * pool (BLAKE2s); once 256 bits have been credited the pool seeds a ChaCha20
 * generator, reseeded periodically, from which every random byte is drawn.
 * Every extraction overwrites the key it used (fast key erasure), so a
 * captured state reveals nothing of earlier output.  Each CPU keeps its own
 * key, refreshed from the base key when the base generation moves, and
 * batches of 64- and 32-bit values. */
#include <vemar/random.h>
#include <vemar/archrandom.h>
#include <vemar/crypto/blake2s.h>
#include <vemar/crypto/chacha.h>
#include <vemar/spinlock.h>
#include <vemar/percpu.h>
#include <vemar/smp.h>
#include <vemar/jiffies.h>
#include <vemar/timer.h>
#include <vemar/wait.h>
#include <vemar/sched.h>
#include <vemar/preempt.h>
#include <vemar/notifier.h>
#include <vemar/printk.h>
#include <vemar/ratelimit.h>
#include <vemar/moduleparam.h>
#include <vemar/utsname.h>
#include <vemar/timekeeping.h>
#include <vemar/capability.h>
#include <vemar/uaccess.h>
#include <vemar/uio.h>
#include <vemar/fs.h>
#include <vemar/file.h>
#include <vemar/poll.h>
#include <vemar/sysctl.h>
#include <vemar/uuid.h>
#include <vemar/string.h>
#include <vemar/errno.h>
#include <vemar/bug.h>
#include <vemar/init.h>
#include <vemar/kthread.h>
#include <vemar/kstrtox.h>
#include <vemar/sprintf.h>
#include <vemar/kernel.h>
#include <vemar/syscalls.h>
#include <asm/irqflags.h>

#if __has_include(<generated/random_seed.h>)
#include <generated/random_seed.h>
#else
/* Builds without a generated seed (the host's) start from fixed bytes. */
#define RANDOM_BUILD_SEED_BYTES                                                                    \
	0x3a, 0x91, 0x5c, 0x07, 0xe2, 0x4b, 0xd8, 0x16, 0x6f, 0xa3, 0x20, 0xcd, 0x88, 0x5e, 0x11, 0xf4, \
	0x72, 0x0b, 0xb9, 0x46, 0xe5, 0x2d, 0x93, 0x68, 0x1c, 0xfa, 0x57, 0x80, 0x3e, 0xc1, 0x09, 0x6d, \
	0xa4, 0x35, 0xdb, 0x12, 0x7e, 0x8f, 0x60, 0xb3, 0x29, 0xe8, 0x54, 0x0d, 0xc6, 0x9b, 0x41, 0x77, \
	0x1f, 0xd2, 0x86, 0x3b, 0xea, 0x05, 0x98, 0x6c, 0xb0, 0x23, 0x4f, 0xf1, 0x5a, 0x0e, 0xc9, 0x84, \
	0x17, 0x62, 0xad, 0x38, 0xf6, 0x4d, 0x90, 0x2b,
#endif

namespace {
constexpr u8 random_build_bytes[] = { RANDOM_BUILD_SEED_BYTES };
static_assert(sizeof(random_build_bytes) == 72);
const u8 *const random_build_seed = random_build_bytes;
constexpr size_t random_build_seed_len = 64;
} // namespace

namespace {

enum : unsigned { POOL_BITS = BLAKE2S_HASH_SIZE * 8, POOL_READY_BITS = POOL_BITS, POOL_EARLY_BITS = POOL_READY_BITS / 2 };

enum class crng_state : int { empty = 0, early = 1, ready = 2 };
crng_state crng_init = crng_state::empty;

constexpr unsigned long CRNG_RESEED_INTERVAL = 60UL * HZ;
constexpr unsigned long CRNG_RESEED_START_INTERVAL = HZ;

bool trust_cpu = true;
bool trust_bootloader = true;
int ratelimit_disable;

DEFINE_RATELIMIT_STATE(urandom_warning, HZ, 3);
int urandom_warnings_left = 10;
int urandom_warnings_missed;

struct input_pool_t {
	struct blake2s_state hash;
	spinlock_t lock;
	unsigned int init_bits;
};

constexpr struct blake2s_state pool_initial_hash()
{
	struct blake2s_state s{};
	s.h[0] = BLAKE2S_IV0 ^ (0x01010000 | BLAKE2S_HASH_SIZE);
	s.h[1] = BLAKE2S_IV1;
	s.h[2] = BLAKE2S_IV2;
	s.h[3] = BLAKE2S_IV3;
	s.h[4] = BLAKE2S_IV4;
	s.h[5] = BLAKE2S_IV5;
	s.h[6] = BLAKE2S_IV6;
	s.h[7] = BLAKE2S_IV7;
	s.outlen = BLAKE2S_HASH_SIZE;
	return s;
}

input_pool_t input_pool = { pool_initial_hash(), __SPIN_LOCK_UNLOCKED(input_pool.lock), 0 };

struct base_crng_t {
	u8 key[CHACHA_KEY_SIZE];
	unsigned long birth;
	unsigned long generation;
	spinlock_t lock;
};
base_crng_t base_crng = { {}, 0, 0, __SPIN_LOCK_UNLOCKED(base_crng.lock) };

struct crng {
	u8 key[CHACHA_KEY_SIZE];
	unsigned long generation;
};
DEFINE_PER_CPU(struct crng, crngs) = { {}, ULONG_MAX };

template <typename T> struct batch {
	static constexpr unsigned count = CHACHA_BLOCK_SIZE * 3 / 2 / sizeof(T);
	T entropy[count];
	unsigned long generation;
	unsigned int position;
};
static_assert(sizeof(batch<u64>::entropy) == 96 && sizeof(batch<u32>::entropy) == 96);
DEFINE_PER_CPU(batch<u64>, batched_entropy_u64) = { {}, 0, UINT_MAX };
DEFINE_PER_CPU(batch<u32>, batched_entropy_u32) = { {}, 0, UINT_MAX };

DECLARE_WAIT_QUEUE_HEAD(crng_init_wait);
RAW_NOTIFIER_HEAD(random_ready_chain);
DEFINE_SPINLOCK(random_ready_chain_lock);

inline bool crng_ready(void)
{
	return READ_ONCE(crng_init) >= crng_state::ready;
}

/* Every caller wipes a buffer of constant size: the builtin makes that a
 * few stores instead of a call. */
__always_inline void memzero_explicit_buf(void *p, size_t n)
{
	__builtin_memset(p, 0, n);
	asm volatile("" : : "r"(p) : "memory");
}

/* ---- the input pool ------------------------------------------------ */

void _mix_pool_bytes(const void *buf, size_t len)
{
	blake2s_update(&input_pool.hash, (const u8 *)buf, len);
}

void mix_pool_bytes(const void *buf, size_t len)
{
	unsigned long flags;
	spin_lock_irqsave(&input_pool.lock, flags);
	_mix_pool_bytes(buf, len);
	spin_unlock_irqrestore(&input_pool.lock, flags);
}

/* One seed word from the firmware or the CPU, else the cycle counter. */
u64 hardware_seed_word(void)
{
	u64 v;
	if (arch_get_random_seed_u64(&v))
		return v;
	return random_get_entropy();
}

/* Up to 32 bytes that depend on everything mixed so far; the pool is
 * re-keyed so that its later states reveal nothing of this output. */
void extract_entropy(void *buf, size_t len)
{
	unsigned long flags;
	u8 seed[BLAKE2S_HASH_SIZE], next_key[BLAKE2S_HASH_SIZE];
	struct {
		u64 rdseed[4];
		u64 counter;
	} block;
	static_assert(sizeof(block) == 40);

	for (u64 &w : block.rdseed)
		w = hardware_seed_word();

	spin_lock_irqsave(&input_pool.lock, flags);
	blake2s_final(&input_pool.hash, seed);
	block.counter = 0;
	struct blake2s_state s;
	blake2s_init_key(&s, sizeof(next_key), seed, sizeof(seed));
	blake2s_update(&s, (const u8 *)&block, sizeof(block));
	blake2s_final(&s, next_key);
	blake2s_init_key(&input_pool.hash, BLAKE2S_HASH_SIZE, next_key, sizeof(next_key));
	spin_unlock_irqrestore(&input_pool.lock, flags);
	memzero_explicit_buf(next_key, sizeof(next_key));

	while (len) {
		size_t i = len < BLAKE2S_HASH_SIZE ? len : BLAKE2S_HASH_SIZE;
		++block.counter;
		blake2s_init_key(&s, i, seed, sizeof(seed));
		blake2s_update(&s, (const u8 *)&block, sizeof(block));
		blake2s_final(&s, (u8 *)buf);
		len -= i;
		buf = (u8 *)buf + i;
	}
	memzero_explicit_buf(seed, sizeof(seed));
	memzero_explicit_buf(&block, sizeof(block));
}

/* ---- the generator -------------------------------------------------- */

bool early_boot = true;

unsigned long crng_reseed_interval(void)
{
	if (unlikely(READ_ONCE(early_boot))) {
		unsigned long uptime = (unsigned long)(get_jiffies_64() - INITIAL_JIFFIES) / HZ;
		if (uptime >= CRNG_RESEED_INTERVAL / HZ * 2) {
			WRITE_ONCE(early_boot, false);
		} else {
			unsigned long half = uptime / 2 * HZ;
			return half > CRNG_RESEED_START_INTERVAL ? half : CRNG_RESEED_START_INTERVAL;
		}
	}
	return CRNG_RESEED_INTERVAL;
}

void crng_reseed(void)
{
	unsigned long flags;
	u8 key[CHACHA_KEY_SIZE];
	extract_entropy(key, sizeof(key));
	spin_lock_irqsave(&base_crng.lock, flags);
	memcpy(base_crng.key, key, sizeof(base_crng.key));
	unsigned long next_gen = base_crng.generation + 1;
	if (next_gen == ULONG_MAX)
		++next_gen;
	WRITE_ONCE(base_crng.generation, next_gen);
	WRITE_ONCE(base_crng.birth, jiffies);
	if (!crng_ready())
		WRITE_ONCE(crng_init, crng_state::ready);
	spin_unlock_irqrestore(&base_crng.lock, flags);
	memzero_explicit_buf(key, sizeof(key));
}

void chacha_init_consts(u32 *state)
{
	state[0] = 0x61707865;
	state[1] = 0x3320646e;
	state[2] = 0x79622d32;
	state[3] = 0x6b206574;
}

void chacha_init_key(u32 *state, const u8 *key)
{
	chacha_init_consts(state);
	memcpy(&state[4], key, CHACHA_KEY_SIZE);
	state[12] = state[13] = state[14] = state[15] = 0;
}

void crng_fast_key_erasure(u8 key[CHACHA_KEY_SIZE], u32 chacha_state[CHACHA_STATE_WORDS], u8 *random_data,
			   size_t random_data_len)
{
	u8 first_block[CHACHA_BLOCK_SIZE];
	BUG_ON(random_data_len > 32);
	chacha_init_key(chacha_state, key);
	chacha_block_generic(chacha_state, first_block, 20);
	memcpy(key, first_block, CHACHA_KEY_SIZE);
	memcpy(random_data, first_block + CHACHA_KEY_SIZE, random_data_len);
	memzero_explicit_buf(first_block, sizeof(first_block));
}

void crng_make_state(u32 chacha_state[CHACHA_STATE_WORDS], u8 *random_data, size_t random_data_len)
{
	unsigned long flags;
	BUG_ON(random_data_len > 32);

	if (!crng_ready()) {
		bool ready;
		spin_lock_irqsave(&base_crng.lock, flags);
		ready = crng_ready();
		if (!ready) {
			if (crng_init == crng_state::empty)
				extract_entropy(base_crng.key, sizeof(base_crng.key));
			crng_fast_key_erasure(base_crng.key, chacha_state, random_data, random_data_len);
		}
		spin_unlock_irqrestore(&base_crng.lock, flags);
		if (!ready)
			return;
	}

	if (unlikely(time_is_before_jiffies(READ_ONCE(base_crng.birth) + crng_reseed_interval())))
		crng_reseed();

	flags = local_irq_save();
	struct crng *crng = raw_cpu_ptr(&crngs);
	if (unlikely(crng->generation != READ_ONCE(base_crng.generation))) {
		spin_lock(&base_crng.lock);
		crng_fast_key_erasure(base_crng.key, chacha_state, crng->key, sizeof(crng->key));
		crng->generation = base_crng.generation;
		spin_unlock(&base_crng.lock);
	}
	crng_fast_key_erasure(crng->key, chacha_state, random_data, random_data_len);
	local_irq_restore(flags);
}

/* One key-stream block; the 64-bit block counter is words 12 and 13. */
void chacha20_block(u32 *state, u8 *out)
{
	chacha_block_generic(state, out, 20);
	if (state[12] == 0)
		++state[13];
}

void _get_random_bytes(void *buf, size_t len)
{
	u32 chacha_state[CHACHA_STATE_WORDS];
	u8 tmp[CHACHA_BLOCK_SIZE];
	if (!len)
		return;
	size_t first = len < 32 ? len : 32;
	crng_make_state(chacha_state, (u8 *)buf, first);
	len -= first;
	buf = (u8 *)buf + first;
	while (len) {
		if (len < CHACHA_BLOCK_SIZE) {
			chacha20_block(chacha_state, tmp);
			memcpy(buf, tmp, len);
			memzero_explicit_buf(tmp, sizeof(tmp));
			break;
		}
		chacha20_block(chacha_state, (u8 *)buf);
		len -= CHACHA_BLOCK_SIZE;
		buf = (u8 *)buf + CHACHA_BLOCK_SIZE;
	}
	memzero_explicit_buf(chacha_state, sizeof(chacha_state));
}

/* One value straight from the generator, before it is ready. */
template <typename T> noinline T get_unbatched()
{
	T ret;
	_get_random_bytes(&ret, sizeof(ret));
	return ret;
}

/* A batch used up or from an older generation: all of it anew. */
template <typename T> noinline void refill_batch(batch<T> *b, unsigned long next_gen)
{
	_get_random_bytes(b->entropy, sizeof(b->entropy));
	b->position = 0;
	b->generation = next_gen;
}

/* The fast path takes no address of a local, so it carries no stack
 * canary: a few loads and stores under the masked interrupts. */
template <typename T> T get_batched(batch<T> *per_cpu_batch)
{
	if (__builtin_expect(!crng_ready(), 0))
		return get_unbatched<T>();
	unsigned long flags = local_irq_save();
	batch<T> *b = raw_cpu_ptr(per_cpu_batch);
	unsigned long next_gen = READ_ONCE(base_crng.generation);
	if (__builtin_expect(b->position >= batch<T>::count || next_gen != b->generation, 0))
		refill_batch(b, next_gen);
	T ret = b->entropy[b->position];
	b->entropy[b->position] = 0;
	++b->position;
	local_irq_restore(flags);
	return ret;
}

/* ---- crediting ------------------------------------------------------ */

void _credit_init_bits(size_t bits)
{
	if (!bits)
		return;
	unsigned int add = (unsigned int)(bits < POOL_BITS ? bits : POOL_BITS);
	unsigned int orig = READ_ONCE(input_pool.init_bits), next;
	do {
		next = orig + add < POOL_BITS ? orig + add : POOL_BITS;
	} while (!__atomic_compare_exchange_n(&input_pool.init_bits, &orig, next, false, __ATOMIC_SEQ_CST,
					      __ATOMIC_RELAXED));

	if (orig < POOL_READY_BITS && next >= POOL_READY_BITS) {
		crng_reseed();
		unsigned long flags;
		spin_lock_irqsave(&random_ready_chain_lock, flags);
		raw_notifier_call_chain(&random_ready_chain, 0, nullptr);
		spin_unlock_irqrestore(&random_ready_chain_lock, flags);
		wake_up_interruptible(&crng_init_wait);
		pr_notice("random: crng init done\n");
		if (urandom_warnings_missed)
			pr_notice("random: %d urandom warning(s) missed due to ratelimiting\n",
				  urandom_warnings_missed);
	} else if (orig < POOL_EARLY_BITS && next >= POOL_EARLY_BITS) {
		unsigned long flags;
		spin_lock_irqsave(&base_crng.lock, flags);
		if (crng_init == crng_state::empty) {
			extract_entropy(base_crng.key, sizeof(base_crng.key));
			WRITE_ONCE(crng_init, crng_state::early);
		}
		spin_unlock_irqrestore(&base_crng.lock, flags);
	}
}

inline void credit_init_bits(size_t bits)
{
	if (!crng_ready())
		_credit_init_bits(bits);
}

/* ---- interrupt events ----------------------------------------------- */

struct fast_pool {
	unsigned long pool[4];
	unsigned long last;
	unsigned int count;
	struct timer_list mix;
};

void mix_interrupt_randomness(struct timer_list *work);

DEFINE_PER_CPU(struct fast_pool, irq_randomness) = {
	{ 0x736f6d6570736575UL, 0x646f72616e646f6dUL, 0x6c7967656e657261UL, 0x7465646279746573UL },
	0,
	0,
	{ {}, 0, mix_interrupt_randomness, TIMER_PINNED },
};

inline u64 rol64(u64 w, unsigned s)
{
	return (w << s) | (w >> (64 - s));
}

/* Two rounds of the SipHash permutation over (a, b). */
void fast_mix(unsigned long s[4], unsigned long v1, unsigned long v2)
{
	auto round = [&]() {
		s[0] += s[1];
		s[1] = rol64(s[1], 13);
		s[1] ^= s[0];
		s[0] = rol64(s[0], 32);
		s[2] += s[3];
		s[3] = rol64(s[3], 16);
		s[3] ^= s[2];
		s[0] += s[3];
		s[3] = rol64(s[3], 21);
		s[3] ^= s[0];
		s[2] += s[1];
		s[1] = rol64(s[1], 17);
		s[1] ^= s[2];
		s[2] = rol64(s[2], 32);
	};
	s[3] ^= v1;
	round();
	s[0] ^= v1;
	s[3] ^= v2;
	round();
	s[0] ^= v2;
}

constexpr unsigned int MIX_INFLIGHT = 1U << 31;

void mix_interrupt_randomness(struct timer_list *work)
{
	struct fast_pool *fast_pool = container_of(work, struct fast_pool, mix);
	unsigned long pool[2];
	unsigned long flags = local_irq_save();
	if (fast_pool != raw_cpu_ptr(&irq_randomness)) {
		local_irq_restore(flags);
		return;
	}
	memcpy(pool, fast_pool->pool, sizeof(pool));
	unsigned int count = fast_pool->count;
	WRITE_ONCE(fast_pool->count, 0);
	fast_pool->last = jiffies;
	local_irq_restore(flags);

	mix_pool_bytes(pool, sizeof(pool));
	unsigned int bits = (count & 0xffff) / 64;
	credit_init_bits(bits < 1 ? 1 : bits > 128 ? 128 : bits);
	memzero_explicit_buf(pool, sizeof(pool));
}

unsigned long bswap64(unsigned long v)
{
	return __builtin_bswap64(v);
}

/* ---- timer-source events -------------------------------------------- */

struct timer_rand_state {
	unsigned long last_time;
	long last_delta, last_delta2;
};

timer_rand_state input_timer_state = { INITIAL_JIFFIES, 0, 0 };

unsigned int fls_ulong(unsigned long v)
{
	return v ? 64 - (unsigned)__builtin_clzl(v) : 0;
}

void add_timer_randomness(struct timer_rand_state *state, unsigned int num)
{
	unsigned long entropy = random_get_entropy(), now = jiffies, flags;
	if (in_hardirq()) {
		fast_mix(raw_cpu_ptr(&irq_randomness)->pool, entropy, num);
	} else {
		spin_lock_irqsave(&input_pool.lock, flags);
		_mix_pool_bytes(&entropy, sizeof(entropy));
		_mix_pool_bytes(&num, sizeof(num));
		spin_unlock_irqrestore(&input_pool.lock, flags);
	}
	if (crng_ready())
		return;

	long delta = (long)(now - READ_ONCE(state->last_time));
	WRITE_ONCE(state->last_time, now);
	long delta2 = delta - READ_ONCE(state->last_delta);
	WRITE_ONCE(state->last_delta, delta);
	long delta3 = delta2 - READ_ONCE(state->last_delta2);
	WRITE_ONCE(state->last_delta2, delta2);
	auto mag = [](long v) { return (unsigned long)(v < 0 ? -v : v); };
	unsigned long d = mag(delta);
	if (mag(delta2) < d)
		d = mag(delta2);
	if (mag(delta3) < d)
		d = mag(delta3);
	unsigned int bits = fls_ulong(d >> 1);
	if (bits > 11)
		bits = 11;

	if (in_hardirq()) {
		unsigned int add = bits * 64 > 1 ? bits * 64 : 1;
		raw_cpu_ptr(&irq_randomness)->count += add - 1;
	} else {
		_credit_init_bits(bits);
	}
}

/* ---- waiting -------------------------------------------------------- */

struct entropy_timer_state {
	unsigned long entropy;
	struct timer_list timer;
	unsigned int samples, samples_per_bit;
};

void entropy_timer(struct timer_list *timer)
{
	(void)timer;
	credit_init_bits(1);
}

/* Timer jitter: the counter read around a yield is hard to predict, and an
 * on-stack timer firing at the next tick credits a bit each time. */
void try_to_generate_entropy(void)
{
	struct entropy_timer_state stack = {};
	stack.entropy = random_get_entropy();
	if (stack.entropy == random_get_entropy())
		return;
	timer_setup(&stack.timer, entropy_timer, 0);
	while (!crng_ready() && !signal_pending(current)) {
		if (!timer_pending(&stack.timer))
			mod_timer(&stack.timer, jiffies + 1);
		mix_pool_bytes(&stack.entropy, sizeof(stack.entropy));
		schedule();
		stack.entropy = random_get_entropy();
	}
	del_timer_sync(&stack.timer);
	mix_pool_bytes(&stack.entropy, sizeof(stack.entropy));
}

/* ---- user-space copies ---------------------------------------------- */

long get_random_bytes_user(struct iov_iter *iter)
{
	u32 chacha_state[CHACHA_STATE_WORDS];
	u8 block[CHACHA_BLOCK_SIZE];
	size_t ret = 0, copied;

	if (unlikely(!iov_iter_count(iter)))
		return 0;
	/* The caller's bytes come from the key words of a fresh state. */
	crng_make_state(chacha_state, (u8 *)&chacha_state[4], CHACHA_KEY_SIZE);
	if (iov_iter_count(iter) <= CHACHA_KEY_SIZE) {
		ret = copy_to_iter(&chacha_state[4], CHACHA_KEY_SIZE, iter);
		goto out_zero_chacha;
	}
	for (;;) {
		chacha20_block(chacha_state, block);
		copied = copy_to_iter(block, sizeof(block), iter);
		ret += copied;
		if (!iov_iter_count(iter) || copied != sizeof(block))
			break;
		static_assert(4096 % sizeof(block) == 0);
		if (ret % 4096 == 0) {
			if (signal_pending(current))
				break;
			cond_resched();
		}
	}
	memzero_explicit_buf(block, sizeof(block));
out_zero_chacha:
	memzero_explicit_buf(chacha_state, sizeof(chacha_state));
	return ret ? (long)ret : -EFAULT;
}

long write_pool_user(struct iov_iter *iter)
{
	u8 block[BLAKE2S_BLOCK_SIZE];
	size_t ret = 0, copied;
	if (unlikely(!iov_iter_count(iter)))
		return 0;
	for (;;) {
		copied = copy_from_iter(block, sizeof(block), iter);
		ret += copied;
		mix_pool_bytes(block, copied);
		if (!iov_iter_count(iter) || copied != sizeof(block))
			break;
		static_assert(4096 % sizeof(block) == 0);
		if (ret % 4096 == 0) {
			if (signal_pending(current))
				break;
			cond_resched();
		}
	}
	memzero_explicit_buf(block, sizeof(block));
	return ret ? (long)ret : -EFAULT;
}

} // namespace

/* ---- kernel interfaces ---------------------------------------------- */

void get_random_bytes(void *buf, size_t len)
{
	_get_random_bytes(buf, len);
}

int get_random_bytes_arch(void *, int)
{
	return 0;
}

u64 get_random_u64(void)
{
	return get_batched(&batched_entropy_u64);
}

u32 get_random_u32(void)
{
	return get_batched(&batched_entropy_u32);
}

bool rng_is_initialized(void)
{
	return crng_ready();
}

int wait_for_random_bytes(void)
{
	while (!crng_ready()) {
		try_to_generate_entropy();
		long ret = wait_event_interruptible_timeout(crng_init_wait, crng_ready(), HZ);
		if (ret)
			return ret > 0 ? 0 : (int)ret;
	}
	return 0;
}

int register_random_ready_notifier(struct notifier_block *nb)
{
	if (crng_ready())
		return -EALREADY;
	unsigned long flags;
	int ret = -EALREADY;
	spin_lock_irqsave(&random_ready_chain_lock, flags);
	if (!crng_ready())
		ret = raw_notifier_chain_register(&random_ready_chain, nb);
	spin_unlock_irqrestore(&random_ready_chain_lock, flags);
	return ret;
}

int unregister_random_ready_notifier(struct notifier_block *nb)
{
	unsigned long flags;
	spin_lock_irqsave(&random_ready_chain_lock, flags);
	int ret = raw_notifier_chain_unregister(&random_ready_chain, nb);
	spin_unlock_irqrestore(&random_ready_chain_lock, flags);
	return ret;
}

int random_prepare_cpu(unsigned int cpu)
{
	per_cpu_ptr(&crngs, cpu)->generation = ULONG_MAX;
	per_cpu_ptr(&batched_entropy_u32, cpu)->position = UINT_MAX;
	per_cpu_ptr(&batched_entropy_u64, cpu)->position = UINT_MAX;
	return 0;
}

int random_online_cpu(unsigned int cpu)
{
	per_cpu_ptr(&irq_randomness, cpu)->count = 0;
	return 0;
}

void add_device_randomness(const void *buf, size_t len)
{
	unsigned long entropy = random_get_entropy();
	unsigned long flags;
	spin_lock_irqsave(&input_pool.lock, flags);
	_mix_pool_bytes(&entropy, sizeof(entropy));
	_mix_pool_bytes(buf, len);
	spin_unlock_irqrestore(&input_pool.lock, flags);
}

void add_bootloader_randomness(const void *buf, size_t len)
{
	mix_pool_bytes(buf, len);
	if (trust_bootloader)
		credit_init_bits(len * 8);
}

void add_hwgenerator_randomness(const void *buf, size_t len, size_t entropy)
{
	mix_pool_bytes(buf, len);
	credit_init_bits(entropy);
	/* Once ready, a hardware generator feeds at most once per reseed
	 * interval. */
	if (!((current->flags & PF_KTHREAD) && kthread_should_stop()) && crng_ready())
		schedule_timeout_interruptible((long)CRNG_RESEED_INTERVAL);
}

void add_interrupt_randomness(int irq)
{
	struct fast_pool *fast_pool = raw_cpu_ptr(&irq_randomness);
	unsigned long ip = random_irq_ip();
	if (!ip)
		ip = (unsigned long)__builtin_return_address(0);
	fast_mix(fast_pool->pool, random_get_entropy(), ip ^ bswap64((unsigned long)irq));
	unsigned int new_count = ++fast_pool->count;
	if (new_count & MIX_INFLIGHT)
		return;
	if (new_count < 1024 && !time_is_before_jiffies(fast_pool->last + HZ))
		return;
	fast_pool->count |= MIX_INFLIGHT;
	if (!timer_pending(&fast_pool->mix)) {
		fast_pool->mix.expires = jiffies;
		add_timer_on(&fast_pool->mix, (int)raw_smp_processor_id());
	}
}

void add_input_randomness(unsigned int type, unsigned int code, unsigned int value)
{
	static unsigned char last_value;
	if (value == last_value)
		return;
	last_value = (unsigned char)value;
	add_timer_randomness(&input_timer_state, (type << 4) ^ code ^ (code >> 4) ^ value);
}

void random_init(const char *command_line)
{
	unsigned long entropy = 512; /* bits; the counter's words deduct 64 each */
	_mix_pool_bytes(random_build_seed, random_build_seed_len);
	for (int i = 0; i < 8; i++) {
		u64 word;
		if (!arch_get_random_seed_u64(&word)) {
			word = random_get_entropy();
			entropy -= 64;
		}
		_mix_pool_bytes(&word, sizeof(word));
	}
	u64 now = (u64)ktime_get_real();
	_mix_pool_bytes(&now, sizeof(now));
	_mix_pool_bytes(init_utsname(), sizeof(struct new_utsname));
	if (command_line)
		_mix_pool_bytes(command_line, strlen(command_line));
	u64 varying;
	memcpy(&varying, random_build_bytes + random_build_seed_len, sizeof(varying));
	add_device_randomness(&varying, sizeof(varying));

	if (crng_ready())
		crng_reseed();
	else if (trust_cpu)
		_credit_init_bits(entropy);
}

/* ---- user interfaces ------------------------------------------------ */

#define GRND_NONBLOCK 0x0001U
#define GRND_RANDOM 0x0002U
#define GRND_INSECURE 0x0004U

long do_getrandom(char *ubuf, size_t len, unsigned int flags)
{
	if (flags & ~(GRND_NONBLOCK | GRND_RANDOM | GRND_INSECURE))
		return -EINVAL;
	/* The insecure request has nothing to do with the blocking pool. */
	if ((flags & (GRND_INSECURE | GRND_RANDOM)) == (GRND_INSECURE | GRND_RANDOM))
		return -EINVAL;
	if (!crng_ready() && !(flags & GRND_INSECURE)) {
		if (flags & GRND_NONBLOCK)
			return -EAGAIN;
		int ret = wait_for_random_bytes();
		if (unlikely(ret))
			return ret;
	}
	struct iovec iov;
	struct iov_iter iter;
	int ret = import_single_range(READ, ubuf, len, &iov, &iter);
	if (unlikely(ret))
		return ret;
	return get_random_bytes_user(&iter);
}

SYSCALL_DEFINE3(getrandom, char __user *, ubuf, size_t, len, unsigned int, flags)
{
	return do_getrandom(ubuf, len, flags);
}

namespace {

unsigned int random_poll(struct file *file, poll_table *wait)
{
	poll_wait(file, &crng_init_wait, wait);
	return crng_ready() ? EPOLLIN | EPOLLRDNORM : EPOLLOUT | EPOLLWRNORM;
}

long random_write_iter(struct kiocb *, struct iov_iter *iter)
{
	return write_pool_user(iter);
}

long urandom_read_iter(struct kiocb *, struct iov_iter *iter)
{
	if (!crng_ready()) {
		if (!ratelimit_disable && urandom_warnings_left <= 0) {
			++urandom_warnings_missed;
		} else if (ratelimit_disable || __ratelimit(&urandom_warning)) {
			--urandom_warnings_left;
			pr_notice("random: %s: uninitialized urandom read (%zu bytes read)\n", current->comm,
				  iov_iter_count(iter));
		}
	}
	return get_random_bytes_user(iter);
}

long random_read_iter(struct kiocb *kiocb, struct iov_iter *iter)
{
	if (!crng_ready() && ((kiocb->ki_flags & (IOCB_NOWAIT | IOCB_NOIO)) ||
			      (kiocb->ki_filp->f_flags & O_NONBLOCK_BIT)))
		return -EAGAIN;
	int ret = wait_for_random_bytes();
	if (ret)
		return ret;
	return get_random_bytes_user(iter);
}

constexpr unsigned int RNDGETENTCNT = 0x80045200;
constexpr unsigned int RNDADDTOENTCNT = 0x40045201;
constexpr unsigned int RNDADDENTROPY = 0x40085203;
constexpr unsigned int RNDZAPENTCNT = 0x5204;
constexpr unsigned int RNDCLEARPOOL = 0x5206;
constexpr unsigned int RNDRESEEDCRNG = 0x5207;

long random_ioctl(struct file *, unsigned int cmd, unsigned long arg)
{
	int *p = (int *)arg;
	int ent_count;
	switch (cmd) {
	case RNDGETENTCNT:
		ent_count = (int)READ_ONCE(input_pool.init_bits);
		if (copy_to_user(p, &ent_count, sizeof(ent_count)))
			return -EFAULT;
		return 0;
	case RNDADDTOENTCNT:
		if (!capable(CAP_SYS_ADMIN))
			return -EPERM;
		if (copy_from_user(&ent_count, p, sizeof(ent_count)))
			return -EFAULT;
		if (ent_count < 0)
			return -EINVAL;
		credit_init_bits((size_t)ent_count);
		return 0;
	case RNDADDENTROPY: {
		if (!capable(CAP_SYS_ADMIN))
			return -EPERM;
		if (copy_from_user(&ent_count, p++, sizeof(ent_count)))
			return -EFAULT;
		if (ent_count < 0)
			return -EINVAL;
		int len;
		if (copy_from_user(&len, p++, sizeof(len)))
			return -EFAULT;
		struct iovec iov;
		struct iov_iter iter;
		int ret = import_single_range(WRITE, p, (size_t)len, &iov, &iter);
		if (unlikely(ret))
			return ret;
		long mixed = write_pool_user(&iter);
		if (unlikely(mixed < 0))
			return mixed;
		/* All of it mixed, or nothing credited. */
		if (unlikely(mixed != len))
			return -EFAULT;
		credit_init_bits((size_t)ent_count);
		return 0;
	}
	case RNDZAPENTCNT:
	case RNDCLEARPOOL:
		if (!capable(CAP_SYS_ADMIN))
			return -EPERM;
		return 0;
	case RNDRESEEDCRNG:
		if (!capable(CAP_SYS_ADMIN))
			return -EPERM;
		if (!crng_ready())
			return -ENODATA;
		crng_reseed();
		return 0;
	default:
		return -EINVAL;
	}
}

} // namespace

const struct file_operations random_fops = {
	.llseek = noop_llseek,
	.read_iter = random_read_iter,
	.write_iter = random_write_iter,
	.poll = random_poll,
	.unlocked_ioctl = random_ioctl,
	.compat_ioctl = random_ioctl,
};

const struct file_operations urandom_fops = {
	.llseek = noop_llseek,
	.read_iter = urandom_read_iter,
	.write_iter = random_write_iter,
	.unlocked_ioctl = random_ioctl,
	.compat_ioctl = random_ioctl,
};

/* ---- settings ------------------------------------------------------- */

namespace {

int parse_trust_cpu(char *arg)
{
	return kstrtobool(arg, &trust_cpu);
}
early_param("random.trust_cpu", parse_trust_cpu);

int parse_trust_bootloader(char *arg)
{
	return kstrtobool(arg, &trust_bootloader);
}
early_param("random.trust_bootloader", parse_trust_bootloader);

int sysctl_poolsize = POOL_BITS;
int sysctl_random_write_wakeup_bits = POOL_READY_BITS;
int sysctl_random_min_urandom_seed = CRNG_RESEED_INTERVAL / HZ;
unsigned char sysctl_bootid[16];
bool bootid_made;
DEFINE_SPINLOCK(bootid_lock);

/* boot_id (data set) is made on first read and then fixed; uuid is new on
 * every read.  Both print in the 36-character form. */
int proc_do_uuid(struct ctl_table *table, int write, void *buf, size_t *lenp, loff_t *ppos)
{
	u8 tmp_uuid[16], *uuid;
	char uuid_string[37];
	if (write)
		return -EPERM;
	uuid = (u8 *)table->data;
	if (!uuid) {
		uuid = tmp_uuid;
		generate_random_uuid(uuid);
	} else {
		spin_lock(&bootid_lock);
		if (!bootid_made) {
			generate_random_uuid(uuid);
			bootid_made = true;
		}
		spin_unlock(&bootid_lock);
	}
	snprintf(uuid_string, sizeof(uuid_string), "%pU", uuid);
	struct ctl_table fake_table = { .data = uuid_string, .maxlen = 36 };
	return proc_dostring(&fake_table, 0, buf, lenp, ppos);
}

/* Readable as ints; writes are accepted and leave the value alone. */
int proc_do_rointvec(struct ctl_table *table, int write, void *buf, size_t *lenp, loff_t *ppos)
{
	if (write) {
		*ppos += (loff_t)*lenp;
		return 0;
	}
	return proc_dointvec(table, 0, buf, lenp, ppos);
}

int proc_do_entropy(struct ctl_table *table, int write, void *buf, size_t *lenp, loff_t *ppos)
{
	int entropy_count = (int)READ_ONCE(input_pool.init_bits);
	struct ctl_table fake_table = { .data = &entropy_count, .maxlen = sizeof(entropy_count) };
	return proc_dointvec(&fake_table, write, buf, lenp, ppos);
}

struct ctl_table random_table[] = {
	{ .procname = "poolsize", .data = &sysctl_poolsize, .maxlen = sizeof(int), .mode = 0444,
	  .proc_handler = proc_dointvec },
	{ .procname = "entropy_avail", .maxlen = sizeof(int), .mode = 0444, .proc_handler = proc_do_entropy },
	{ .procname = "write_wakeup_threshold", .data = &sysctl_random_write_wakeup_bits, .maxlen = sizeof(int),
	  .mode = 0644, .proc_handler = proc_do_rointvec },
	{ .procname = "urandom_min_reseed_secs", .data = &sysctl_random_min_urandom_seed, .maxlen = sizeof(int),
	  .mode = 0644, .proc_handler = proc_do_rointvec },
	{ .procname = "boot_id", .data = &sysctl_bootid, .mode = 0444, .proc_handler = proc_do_uuid },
	{ .procname = "uuid", .mode = 0444, .proc_handler = proc_do_uuid },
	{},
};

} // namespace

extern "C" int __init random_sysctls_init(void)
{
	register_sysctl("kernel/random", random_table);
	return 0;
}

device_initcall(random_sysctls_init);

#undef MODULE_PARAM_PREFIX
#define MODULE_PARAM_PREFIX "random."
module_param_named(ratelimit_disable, ratelimit_disable, int, 0644);
