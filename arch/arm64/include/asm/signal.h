/* The return-to-user work loop and the native signal frame. */
#pragma once

#include <vemar/types.h>

struct pt_regs;

__BEGIN_DECLS
/* Runs the pending return-to-user work (flags: the thread flags just read,
 * one of bits 0-6 set); called with everything masked, returns so. */
void do_notify_resume(struct pt_regs *regs, unsigned long thread_flags);

/* The smallest alternate stack a handler's frame fits on (auxiliary
 * vector entry AT_MINSIGSTKSZ, 51); 0 until set at boot. */
extern unsigned long signal_minsigstksz;

struct ksignal;
/* Builds the frame for a handler and points the registers at it; 0, or
 * non-zero when the frame cannot be planned, placed or written. */
int setup_rt_frame(int usig, struct ksignal *ksig, const u64 *set, struct pt_regs *regs);
__END_DECLS
