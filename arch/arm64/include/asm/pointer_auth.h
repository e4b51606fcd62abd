/* Pointer authentication: the key registers, the per-task keys and the
 * prctl controls of user programs (arch/arm64/kernel/pointer_auth.cpp).
 *
 * The kernel signs its own return addresses with instruction key A.  While a
 * task runs in the kernel the APIA registers hold the task's kernel key
 * (keys_kernel, installed by cpu_switch_to and on entry from user mode) and
 * SCTLR_EL1.EnIA is set; on the way back to user mode the task's user APIA
 * key goes in, or EnIA is cleared for a task that turned key A off.  The
 * other four user keys are the kernel's to keep only across a context
 * switch (ptrauth_thread_switch_user). */
#pragma once

#include <vemar/types.h>
#include <vemar/compiler.h>
#include <asm/cpufeature.h>
#include <asm/sysreg.h>
#include <asm/thread_info.h>

/* prctl key bits. */
#define PR_PAC_APIAKEY (1UL << 0)
#define PR_PAC_APIBKEY (1UL << 1)
#define PR_PAC_APDAKEY (1UL << 2)
#define PR_PAC_APDBKEY (1UL << 3)
#define PR_PAC_APGAKEY (1UL << 4)
#define PR_PAC_ADDR_KEYS (PR_PAC_APIAKEY | PR_PAC_APIBKEY | PR_PAC_APDAKEY | PR_PAC_APDBKEY)

/* The SCTLR_EL1 bits a user task controls (the address-key enables; the
 * tag-check mode bits join them with memory tagging). */
static_assert(SCTLR_PAC_ADDR_ENABLES == (SCTLR_ELx_ENIA | SCTLR_ELx_ENIB | SCTLR_ELx_ENDA | SCTLR_ELx_ENDB));
#define SCTLR_USER_MASK SCTLR_PAC_ADDR_ENABLES

struct task_struct;

static __always_inline bool system_supports_address_auth(void)
{
	return cpus_have_const_cap(ARM64_CAP_ADDR_AUTH);
}

static __always_inline bool system_supports_generic_auth(void)
{
	return cpus_have_const_cap(ARM64_CAP_GEN_AUTH);
}

#define __ptrauth_key_install_nosync(k, lo_reg, hi_reg)                        \
	do {                                                                   \
		__asm__ volatile("msr " __stringify(lo_reg) ", %0" ::"r"((k).lo)); \
		__asm__ volatile("msr " __stringify(hi_reg) ", %0" ::"r"((k).hi)); \
	} while (0)

/* Installs the kernel's instruction A key without synchronising. */
static __always_inline void ptrauth_keys_install_kernel_nosync(const struct ptrauth_keys_kernel *keys)
{
	__ptrauth_key_install_nosync(keys->apia, SYS_APIAKEYLO_EL1, SYS_APIAKEYHI_EL1);
}

__BEGIN_DECLS
void ptrauth_keys_init_kernel(struct ptrauth_keys_kernel *keys);
__END_DECLS

/* Start-up, once the random generator runs: the boot task's kernel key A
 * goes in and the kernel starts signing.  Inlined into start_kernel, which
 * never returns: a function that enabled the keys and returned would
 * authenticate a return address it never signed. */
static __always_inline void ptrauth_enable_kernel_boot(struct ptrauth_keys_kernel *keys, u64 *sctlr_user)
{
	if (!system_supports_address_auth())
		return;
	ptrauth_keys_init_kernel(keys);
	ptrauth_keys_install_kernel_nosync(keys);
	__asm__ volatile("isb" ::: "memory");
	u64 v = read_sysreg(sctlr_el1) | SCTLR_PAC_ADDR_ENABLES;
	write_sysreg(v, sctlr_el1);
	__asm__ volatile("isb" ::: "memory");
	/* The task's view of the user-controlled bits matches the register,
	 * so that a switch to a task with other bits rewrites them. */
	*sctlr_user |= SCTLR_PAC_ADDR_ENABLES;
}

__BEGIN_DECLS
/* Installs the user keys but instruction A (the exception return path
 * installs that one). */
void ptrauth_keys_install_user(const struct ptrauth_keys_user *keys);
/* Fresh random keys. */
void ptrauth_keys_init_user(struct ptrauth_keys_user *keys);
/* Replaces the user-controlled bits of SCTLR_EL1 (never EnIA: the kernel
 * needs it until the return to user mode). */
void update_sctlr_el1(u64 sctlr);
/* Exec: new user keys, all address keys enabled, installed. */
void ptrauth_thread_init_user(void);
/* Context switch: next's user keys (B, DA, DB, GA). */
void ptrauth_thread_switch_user(struct task_struct *next);
/* prctl: 0 (or the enabled-key mask) or -22. */
long ptrauth_prctl_reset_keys(struct task_struct *tsk, unsigned long arg);
long ptrauth_set_enabled_keys(struct task_struct *tsk, unsigned long keys, unsigned long enabled);
long ptrauth_get_enabled_keys(struct task_struct *tsk);
__END_DECLS
