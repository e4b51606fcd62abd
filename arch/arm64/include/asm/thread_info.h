/* Per-task architecture state at the start of task_struct. */
#pragma once

#include <vemar/types.h>
#include <asm/stack_pointer.h>
#include <asm/memory.h>

struct thread_info {
	unsigned long flags;	/* return-to-user and system-call work bits */
	u64 preempt_count;
	u32 cpu;
	u32 __pad;
};
static_assert(sizeof(struct thread_info) == 24);

/* The user FP/SIMD registers as saved in memory: V0-V31, FPSR, FPCR. */
struct fpsimd_regs {
	__uint128_t vregs[32];
	u32 fpsr;
	u32 fpcr;
	u32 __reserved[2];
};
static_assert(sizeof(struct fpsimd_regs) == 528);

/* A 128-bit pointer-authentication key, as its two key registers hold it. */
struct ptrauth_key {
	unsigned long lo, hi;
};

/* A task's user keys: instruction A and B, data A and B, generic. */
struct ptrauth_keys_user {
	struct ptrauth_key apia, apib, apda, apdb, apga;
};

/* The instruction A key the kernel signs its own return addresses with. */
struct ptrauth_keys_kernel {
	struct ptrauth_key apia;
};

/* The architecture's per-task state beyond the switch registers: user TLS
 * (TPIDR_EL0 of a 64-bit task in tls_value; for a 32-bit task TPIDRRO_EL0
 * in tls_value and TPIDR_EL0 in tls2_value), the FP/SIMD and SVE state with
 * the CPU whose registers last held it, the last fault's address and code,
 * the pointer-authentication keys and the user-controlled SCTLR_EL1 bits
 * (the entry code reads keys_kernel, keys_user and sctlr_user: they stay
 * together in this order). */
struct thread_struct {
	unsigned long tls_value;
	unsigned long tls2_value;
	struct fpsimd_regs fpsimd_state __attribute__((aligned(16)));
	unsigned int fp_state_cpu;	/* NR_CPUS: no CPU holds it */
	unsigned int sve_task_vl;	/* bytes */
	unsigned int sve_exec_vl;	/* for the next exec; 0: the default */
	unsigned int __pad;
	void *sve_state;
	unsigned long fault_address;
	unsigned long fault_code;
	struct ptrauth_keys_user keys_user;
	struct ptrauth_keys_kernel keys_kernel;
	u64 sctlr_user;
};
static_assert(__builtin_offsetof(struct thread_struct, sctlr_user) -
		      __builtin_offsetof(struct thread_struct, keys_kernel) ==
	      KEYS_KERNEL_TO_SCTLR_USER);
static_assert((long)__builtin_offsetof(struct thread_struct, keys_user) -
		      (long)__builtin_offsetof(struct thread_struct, keys_kernel) ==
	      KEYS_KERNEL_TO_USER_APIA);
