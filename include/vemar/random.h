/* The random-number driver (drivers/char/random.cpp): random bytes and
 * values for every subsystem, the entropy inputs, readiness. */
#pragma once

#include <vemar/types.h>

struct notifier_block;
struct file_operations;

__BEGIN_DECLS
/* Never blocks; before readiness the output is keyed from whatever the
 * pool holds. */
void get_random_bytes(void *buf, size_t len);
u32 get_random_u32(void);
u64 get_random_u64(void);
/* No fast architectural generator is offered through this: 0. */
int get_random_bytes_arch(void *buf, int len);
/* 0 once ready, or the error of an interrupted wait. */
int wait_for_random_bytes(void);
bool rng_is_initialized(void);
/* The callback runs once when the generator is ready (possibly in interrupt
 * context); -EALREADY when it already is. */
int register_random_ready_notifier(struct notifier_block *nb);
int unregister_random_ready_notifier(struct notifier_block *nb);

void add_device_randomness(const void *buf, size_t len);
void add_bootloader_randomness(const void *buf, size_t len);
void add_hwgenerator_randomness(const void *buf, size_t len, size_t entropy);
void add_interrupt_randomness(int irq);
void add_input_randomness(unsigned int type, unsigned int code, unsigned int value);

int random_prepare_cpu(unsigned int cpu);
int random_online_cpu(unsigned int cpu);
/* Start-up, before interrupts are enabled. */
void random_init(const char *command_line);

/* The getrandom call: flags GRND_NONBLOCK (1), GRND_RANDOM (2),
 * GRND_INSECURE (4). */
long do_getrandom(char *ubuf, size_t len, unsigned int flags);

extern const struct file_operations random_fops;
extern const struct file_operations urandom_fops;
__END_DECLS

static inline unsigned long get_random_long(void)
{
	return (unsigned long)get_random_u64();
}
