/* The lock-debugging switch. */
#include <vemar/debug_locks.h>
#include <vemar/atomic.h>
#include <vemar/console.h>

extern "C" {

constinit int debug_locks = 1;
constinit int debug_locks_silent = 0;

int debug_locks_off(void)
{
	if (debug_locks && __atomic_exchange_n(&debug_locks, 0, __ATOMIC_SEQ_CST)) {
		if (!debug_locks_silent) {
			console_verbose();
			return 1;
		}
	}
	return 0;
}

} // extern "C"
