// SPDX-License-Identifier: GPL-2.0
/* Signals: generation and sending, delivery and job control, and the
 * signal system calls. */
#include <vemar/signal.h>
#include <vemar/errno.h>

void flush_signal_handlers(struct task_struct *t, int force_default)
{
	for (auto &ka : t->sighand->action) {
		if (force_default || ka.handler != SIG_IGN_HANDLER)
			ka.handler = SIG_DFL_HANDLER;
		ka.flags = 0;
		ka.restorer = nullptr;
		ka.mask = 0;
	}
}

long do_no_restart_syscall(struct restart_block *)
{
	return -EINTR;
}
