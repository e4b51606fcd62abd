/* Host layer: the per-task architecture state, laid out as on the target. */
#pragma once

#include <vemar/types.h>

struct thread_info {
	unsigned long flags;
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

/* The architecture's per-task state beyond the switch registers: user TLS
 * (TPIDR_EL0 of a 64-bit task in tls_value; for a 32-bit task TPIDRRO_EL0
 * in tls_value and TPIDR_EL0 in tls2_value), the FP/SIMD and SVE state with
 * the CPU whose registers last held it, the last fault's address and code,
 * and the user-controlled SCTLR_EL1 bits. */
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
	u64 sctlr_user;
};

/* The thread flags the generic code tests, numbered as on the target. */
#define TIF_SIGPENDING 0
#define TIF_NEED_RESCHED 1
#define TIF_NOTIFY_RESUME 2
#define TIF_NOTIFY_SIGNAL 6
#define TIF_SECCOMP 11
#define TIF_RESTORE_SIGMASK 20
#define TIF_SINGLESTEP 21
#define TIF_32BIT 22
