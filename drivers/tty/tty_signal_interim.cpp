/* Interim: the signal calls the terminal core makes, until the signal
 * core is built.  Without it no signal can be delivered, so sending one
 * does nothing, and every process group counts as orphaned: a background
 * reader or writer of its controlling terminal then gets EIO instead of a
 * stop that could never arrive.  The signal core's own definitions
 * replace these weak ones. */
#include "tty_internal.h"

extern "C" __weak int kill_pgrp(struct pid *, int, int)
{
	return 0;
}

extern "C" __weak int kill_pid(struct pid *, int, int)
{
	return 0;
}

extern "C" __weak bool is_current_pgrp_orphaned(void)
{
	return true;
}
