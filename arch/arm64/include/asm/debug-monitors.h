/* Debug monitors: the break (BRK) and software-step hooks other code
 * registers, the reference-counted switches of the monitor and kernel debug
 * enables in MDSCR_EL1, and single-step control for kernel debuggers and
 * tracers. */
#pragma once

#include <vemar/types.h>
#include <vemar/list.h>
#include <asm/ptrace.h>

/* BRK immediates. */
#define FAULT_BRK_IMM 0x100
#define KPROBES_BRK_IMM 0x004
#define UPROBES_BRK_IMM 0x005
#define KPROBES_BRK_SS_IMM 0x006

#define DBG_HOOK_HANDLED 0
#define DBG_HOOK_ERROR 1

#define DBG_MDSCR_SS (1 << 0)
#define DBG_MDSCR_KDE (1 << 13)
#define DBG_MDSCR_MDE (1 << 15)

enum dbg_active_el { DBG_ACTIVE_EL0 = 0, DBG_ACTIVE_EL1 = 1 };

/* AArch32 breakpoint encodings. */
#define AARCH32_BREAK_ARM 0x07f001f0
#define AARCH32_BREAK_THUMB 0xde01
#define AARCH32_BREAK_THUMB2_LO 0xf7f0
#define AARCH32_BREAK_THUMB2_HI 0xa000

struct step_hook {
	struct list_head node;
	int (*fn)(struct pt_regs *regs, unsigned long esr);
};

struct break_hook {
	struct list_head node;
	int (*fn)(struct pt_regs *regs, unsigned long esr);
	u16 imm;
	u16 mask;
};

struct task_struct;

__BEGIN_DECLS
void enable_debug_monitors(enum dbg_active_el el);
void disable_debug_monitors(enum dbg_active_el el);
void mdscr_write(u32 mdscr);
u32 mdscr_read(void);
u8 debug_monitors_arch(void);

void register_user_step_hook(struct step_hook *hook);
void unregister_user_step_hook(struct step_hook *hook);
void register_kernel_step_hook(struct step_hook *hook);
void unregister_kernel_step_hook(struct step_hook *hook);
void register_user_break_hook(struct break_hook *hook);
void unregister_user_break_hook(struct break_hook *hook);
void register_kernel_break_hook(struct break_hook *hook);
void unregister_kernel_break_hook(struct break_hook *hook);

void kernel_enable_single_step(struct pt_regs *regs);
void kernel_disable_single_step(void);
int kernel_active_single_step(void);
void user_enable_single_step(struct task_struct *task);
void user_disable_single_step(struct task_struct *task);
void user_fastforward_single_step(struct task_struct *task);
void user_rewind_single_step(struct task_struct *task);
void user_regs_reset_single_step(struct user_pt_regs *regs, struct task_struct *task);

int aarch32_break_handler(struct pt_regs *regs);
void debug_traps_init(void);
int early_brk64(unsigned long addr, unsigned long esr, struct pt_regs *regs);
extern bool debug_enabled;
__END_DECLS
