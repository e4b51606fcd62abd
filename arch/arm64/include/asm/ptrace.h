/* The exception frame.  Every exception entry pushes one pt_regs at the top
 * of the stack it runs on (the vectors in entry.S build it, the handlers read
 * and change it, the return paths restore from it).  The first 34 words are
 * also the register set a debugger sees.  The offsets are pinned: the entry
 * assembly uses the S_* constants. */
#pragma once

#include <asm/memory.h>

#define S_X0 0
#define S_X2 16
#define S_LR 240
#define S_SP 248
#define S_PC 256
#define S_PSTATE 264
#define S_ORIG_X0 272
#define S_SYSCALLNO 280
#define S_SDEI_TTBR1 288
#define S_PMR_SAVE 296
/* S_STACKFRAME (304), the frame record, and PT_REGS_SIZE come from
 * asm/memory.h, which the start-up code already uses. */
#define S_IRQ_TRACE_STATE 320
#define S_RCU_EXIT_NEEDED 328

#define PSR_MODE_MASK 0x0000000f
#define PSR_MODE_EL0t 0x00000000
#define PSR_MODE_EL1t 0x00000004
#define PSR_MODE_EL1h 0x00000005
#define PSR_MODE_EL2t 0x00000008
#define PSR_MODE_EL2h 0x00000009
#define PSR_MODE32_BIT 0x00000010
#define PSR_F_BIT 0x00000040
#define PSR_I_BIT 0x00000080
#define PSR_A_BIT 0x00000100
#define PSR_D_BIT 0x00000200
#define PSR_BTYPE_MASK 0x00000c00
#define PSR_SSBS_BIT 0x00001000
#define PSR_PAN_BIT 0x00400000
#define PSR_UAO_BIT 0x00800000
#define PSR_DIT_BIT 0x01000000
#define PSR_TCO_BIT 0x02000000
#define PSR_SS_BIT 0x00200000
#define PSR_V_BIT 0x10000000
#define PSR_C_BIT 0x20000000
#define PSR_Z_BIT 0x40000000
#define PSR_N_BIT 0x80000000
/* AArch32 views of the same word. */
#define PSR_AA32_T_BIT 0x00000020
#define PSR_AA32_E_BIT 0x00000200
#define PSR_AA32_Q_BIT 0x08000000
#define PSR_AA32_DIT_BIT 0x01000000
#define PSR_AA32_SSBS_BIT 0x00800000
#define PSR_AA32_IT_MASK 0x0600fc00

#define DAIF_PROCCTX 0
#define DAIF_PROCCTX_NOIRQ (PSR_I_BIT | PSR_F_BIT)
#define DAIF_ERRCTX (PSR_A_BIT | PSR_I_BIT | PSR_F_BIT)
#define DAIF_MASK (PSR_D_BIT | PSR_A_BIT | PSR_I_BIT | PSR_F_BIT)

/* syscall_nr of a frame that is not a system call. */
#define NO_SYSCALL (-1)

#ifndef __ASSEMBLER__
#include <vemar/types.h>

struct user_pt_regs {
	u64 regs[31];
	u64 sp;
	u64 pc;
	u64 pstate;
};

struct pt_regs {
	union {
		struct user_pt_regs user_regs;
		struct {
			u64 regs[31];
			u64 sp;
			u64 pc;
			u64 pstate;
		};
	};
	u64 entry_x0;		/* x0 at system-call entry, for restarts */
	s32 syscall_nr;		/* NO_SYSCALL unless a system call */
	u32 __spare;
	u64 firmware_event;	/* reserved for the firmware event interface */
	u64 saved_pmr;		/* interrupt priority mask at entry */
	u64 frame_record[2];	/* {x29, pc} links the unwinder across the exception */
	u64 irq_trace_state;
	u64 rcu_exit_needed;
};

static_assert(sizeof(struct pt_regs) == PT_REGS_SIZE);
static_assert(__builtin_offsetof(struct pt_regs, regs[30]) == S_LR);
static_assert(__builtin_offsetof(struct pt_regs, sp) == S_SP);
static_assert(__builtin_offsetof(struct pt_regs, pc) == S_PC);
static_assert(__builtin_offsetof(struct pt_regs, pstate) == S_PSTATE);
static_assert(__builtin_offsetof(struct pt_regs, entry_x0) == S_ORIG_X0);
static_assert(__builtin_offsetof(struct pt_regs, syscall_nr) == S_SYSCALLNO);
static_assert(__builtin_offsetof(struct pt_regs, firmware_event) == S_SDEI_TTBR1);
static_assert(__builtin_offsetof(struct pt_regs, saved_pmr) == S_PMR_SAVE);
static_assert(__builtin_offsetof(struct pt_regs, frame_record) == S_STACKFRAME);
static_assert(__builtin_offsetof(struct pt_regs, irq_trace_state) == S_IRQ_TRACE_STATE);
static_assert(__builtin_offsetof(struct pt_regs, rcu_exit_needed) == S_RCU_EXIT_NEEDED);
static_assert(sizeof(struct user_pt_regs) == 34 * 8);

static inline bool user_mode(const struct pt_regs *regs)
{
	return (regs->pstate & PSR_MODE_MASK) == PSR_MODE_EL0t;
}
static inline bool compat_user_mode(const struct pt_regs *regs)
{
	return (regs->pstate & (PSR_MODE32_BIT | PSR_MODE_MASK)) == (PSR_MODE32_BIT | PSR_MODE_EL0t);
}
static inline bool interrupts_enabled(const struct pt_regs *regs)
{
	return !(regs->pstate & PSR_I_BIT);
}
static inline unsigned long instruction_pointer(const struct pt_regs *regs)
{
	return regs->pc;
}
static inline unsigned long user_stack_pointer(const struct pt_regs *regs)
{
	return compat_user_mode(regs) ? regs->regs[13] : regs->sp;
}
#endif
