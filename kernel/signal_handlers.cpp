// SPDX-License-Identifier: GPL-2.0
/* The handler-table reset of fork and exec, and the restart function of a
 * call that cannot be restarted. */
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
