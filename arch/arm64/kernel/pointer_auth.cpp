/* Pointer-authentication keys of tasks: fresh random keys at exec (the
 * kernel's own key A at every fork), kept across fork, switched with the
 * task, and the prctl calls that regenerate keys and turn the address keys
 * on and off.  The entry code (entry.S) swaps key A on every kernel entry
 * and exit; see asm/pointer_auth.h. */
#include <vemar/errno.h>
#include <vemar/preempt.h>
#include <vemar/random.h>
#include <vemar/sched.h>
#include <asm/pointer_auth.h>

/* The entry code's handle on a task's keys: keys_kernel's offset inside
 * task_struct as an absolute symbol (THREAD_KEYS_KERNEL). */
extern "C" void __ptrauth_asm_offsets(void)
{
	__asm__(".globl THREAD_KEYS_KERNEL\n\t.set THREAD_KEYS_KERNEL, %c0"
		::"i"(__builtin_offsetof(struct task_struct, thread.keys_kernel)));
}
static_assert(__builtin_offsetof(struct task_struct, thread.keys_kernel) < 0x10000);

namespace {

inline bool is_compat_task(const struct task_struct *t)
{
	return t->thread_info.flags & (1UL << TIF_32BIT);
}

inline void new_key(struct ptrauth_key *k)
{
	get_random_bytes(k, sizeof(*k));
}

/* prctl key bits to SCTLR_EL1 enables, and back. */
u64 keys_to_sctlr(unsigned long keys)
{
	u64 v = 0;
	if (keys & PR_PAC_APIAKEY)
		v |= SCTLR_ELx_ENIA;
	if (keys & PR_PAC_APIBKEY)
		v |= SCTLR_ELx_ENIB;
	if (keys & PR_PAC_APDAKEY)
		v |= SCTLR_ELx_ENDA;
	if (keys & PR_PAC_APDBKEY)
		v |= SCTLR_ELx_ENDB;
	return v;
}

unsigned long sctlr_to_keys(u64 sctlr)
{
	unsigned long keys = 0;
	if (sctlr & SCTLR_ELx_ENIA)
		keys |= PR_PAC_APIAKEY;
	if (sctlr & SCTLR_ELx_ENIB)
		keys |= PR_PAC_APIBKEY;
	if (sctlr & SCTLR_ELx_ENDA)
		keys |= PR_PAC_APDAKEY;
	if (sctlr & SCTLR_ELx_ENDB)
		keys |= PR_PAC_APDBKEY;
	return keys;
}

} // namespace

void ptrauth_keys_install_user(const struct ptrauth_keys_user *keys)
{
	if (system_supports_address_auth()) {
		__ptrauth_key_install_nosync(keys->apib, SYS_APIBKEYLO_EL1, SYS_APIBKEYHI_EL1);
		__ptrauth_key_install_nosync(keys->apda, SYS_APDAKEYLO_EL1, SYS_APDAKEYHI_EL1);
		__ptrauth_key_install_nosync(keys->apdb, SYS_APDBKEYLO_EL1, SYS_APDBKEYHI_EL1);
	}
	if (system_supports_generic_auth())
		__ptrauth_key_install_nosync(keys->apga, SYS_APGAKEYLO_EL1, SYS_APGAKEYHI_EL1);
}

void ptrauth_keys_init_user(struct ptrauth_keys_user *keys)
{
	if (system_supports_address_auth()) {
		new_key(&keys->apia);
		new_key(&keys->apib);
		new_key(&keys->apda);
		new_key(&keys->apdb);
	}
	if (system_supports_generic_auth())
		new_key(&keys->apga);
}

void ptrauth_keys_init_kernel(struct ptrauth_keys_kernel *keys)
{
	if (system_supports_address_auth())
		new_key(&keys->apia);
}

void update_sctlr_el1(u64 sctlr)
{
	constexpr u64 mask = SCTLR_USER_MASK & ~SCTLR_ELx_ENIA;
	u64 old = read_sysreg(sctlr_el1);
	u64 v = (old & ~mask) | (sctlr & mask);
	if (v == old)
		return;
	write_sysreg(v, sctlr_el1);
	__asm__ volatile("isb" ::: "memory");
}

void ptrauth_thread_init_user(void)
{
	struct task_struct *tsk = current;
	ptrauth_keys_init_user(&tsk->thread.keys_user);
	preempt_disable();
	ptrauth_keys_install_user(&tsk->thread.keys_user);
	if (system_supports_address_auth()) {
		tsk->thread.sctlr_user |= SCTLR_PAC_ADDR_ENABLES;
		update_sctlr_el1(tsk->thread.sctlr_user);
	}
	preempt_enable();
}

void ptrauth_thread_switch_user(struct task_struct *next)
{
	ptrauth_keys_install_user(&next->thread.keys_user);
}

long ptrauth_prctl_reset_keys(struct task_struct *tsk, unsigned long arg)
{
	bool addr = system_supports_address_auth(), gen = system_supports_generic_auth();
	struct ptrauth_keys_user *keys = &tsk->thread.keys_user;
	if ((!addr && !gen) || is_compat_task(tsk))
		return -EINVAL;
	if (!arg) {
		ptrauth_keys_init_user(keys);
	} else {
		if (arg & ~(PR_PAC_ADDR_KEYS | PR_PAC_APGAKEY))
			return -EINVAL;
		if (((arg & PR_PAC_ADDR_KEYS) && !addr) || ((arg & PR_PAC_APGAKEY) && !gen))
			return -EINVAL;
		if (arg & PR_PAC_APIAKEY)
			new_key(&keys->apia);
		if (arg & PR_PAC_APIBKEY)
			new_key(&keys->apib);
		if (arg & PR_PAC_APDAKEY)
			new_key(&keys->apda);
		if (arg & PR_PAC_APDBKEY)
			new_key(&keys->apdb);
		if (arg & PR_PAC_APGAKEY)
			new_key(&keys->apga);
	}
	/* Key A goes in on the way back to user mode. */
	preempt_disable();
	if (tsk == current)
		ptrauth_keys_install_user(keys);
	preempt_enable();
	return 0;
}

long ptrauth_set_enabled_keys(struct task_struct *tsk, unsigned long keys, unsigned long enabled)
{
	if (!system_supports_address_auth() || is_compat_task(tsk))
		return -EINVAL;
	if ((keys & ~PR_PAC_ADDR_KEYS) || (enabled & ~keys))
		return -EINVAL;
	preempt_disable();
	u64 sctlr = tsk->thread.sctlr_user;
	sctlr = (sctlr & ~keys_to_sctlr(keys)) | keys_to_sctlr(enabled);
	tsk->thread.sctlr_user = sctlr;
	if (tsk == current)
		update_sctlr_el1(sctlr);
	preempt_enable();
	return 0;
}

long ptrauth_get_enabled_keys(struct task_struct *tsk)
{
	if (!system_supports_address_auth() || is_compat_task(tsk))
		return -EINVAL;
	return (long)sctlr_to_keys(tsk->thread.sctlr_user);
}
