/* FP/SIMD and SVE register state of user tasks.  The registers belong
 * lazily to the task whose state they hold: this CPU's fpsimd_last_state
 * names that state, the task's thread.fp_state_cpu names the CPU, and
 * TIF_FOREIGN_FPSTATE tells the return to user that the task's state must
 * be loaded first.  The kernel itself is built without FP/SIMD code; kernel
 * users of the registers bracket their use with kernel_neon_begin/end. */
#pragma once

#include <vemar/types.h>
#include <asm/thread_info.h>

struct task_struct;
struct pt_regs;

/* SVE state size for VQ (vector length / 16): Z, P and FFR. */
#define SVE_STATE_SIZE(vq) (546U * (vq))
#define SVE_FFR_OFFSET(vq) (544U * (vq))
#define SVE_VL_MIN 16U
#define SVE_VL_ARCH_MAX 256U
#define SVE_VQ_MAX 512U

__BEGIN_DECLS
/* Register primitives (fpsimd.S). */
void fpsimd_save_state(struct fpsimd_regs *st);
void fpsimd_load_state(const struct fpsimd_regs *st);
unsigned int sve_get_vl(void);
void sve_set_vq(unsigned long vq_minus_1);
void sve_save_state(void *ffr, u32 *fpsr);
void sve_load_state(const void *ffr, const u32 *fpsr, unsigned long vq_minus_1);
void sve_flush_live(unsigned long vq_minus_1);
void sve_load_from_fpsimd_state(const struct fpsimd_regs *st, unsigned long vq_minus_1);

bool system_supports_fpsimd(void);
bool system_supports_sve(void);

void fpsimd_thread_switch(struct task_struct *next);
void fpsimd_restore_current_state(void);
void fpsimd_flush_thread(void);
void fpsimd_release_task(struct task_struct *task);
void fpsimd_flush_task_state(struct task_struct *task);
void fpsimd_preserve_current_state(void);
void fpsimd_signal_preserve_current_state(void);
void fpsimd_update_current_state(const struct fpsimd_regs *state);
void fpsimd_sync_to_sve(struct task_struct *task);
void sve_sync_to_fpsimd(struct task_struct *task);
void sve_sync_from_fpsimd_zeropad(struct task_struct *task);
void fpsimd_save_and_flush_cpu_state(void);
/* copy_thread's part: the child owns no CPU's registers, has no SVE
 * buffer and starts from the parent's FP/SIMD state as saved now. */
void fpsimd_copy_thread(struct task_struct *child);
/* Gives the task a zeroed SVE area at its vector length; false without
 * memory. */
bool sve_alloc(struct task_struct *task);
/* The system-call entry drops the SVE-only part of the state. */
void sve_user_discard(void);

bool may_use_simd(void);
void kernel_neon_begin(void);
void kernel_neon_end(void);

int sve_set_vector_length(struct task_struct *task, unsigned long vl, unsigned long flags);
unsigned int find_supported_vector_length(unsigned int vl);
extern unsigned int sve_max_vl;
extern unsigned int sve_max_virtualisable_vl;
extern unsigned long sve_vq_map[SVE_VQ_MAX / 64];
extern unsigned long sve_vq_partial_map[SVE_VQ_MAX / 64];

/* The vector lengths across CPUs: the boot CPU's probe, each boot-time
 * CPU's, a late CPU's check against the fixed set, ZCR_EL1 for the
 * identification code, and the set-up once the capabilities are final. */
u64 read_zcr_features(void);
void sve_init_vq_map(void);
void sve_update_vq_map(void);
int sve_verify_vq_map(void);
void sve_setup(void);

void do_sve_acc(unsigned long esr, struct pt_regs *regs);
void do_fpsimd_acc(unsigned long esr, struct pt_regs *regs);
void do_fpsimd_exc(unsigned long esr, struct pt_regs *regs);
__END_DECLS
