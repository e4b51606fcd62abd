/* Stand-in for what the page allocator reaches beyond printk, for tests of
 * the memory code that name it (with host_printk): the kernel's taint and
 * deferred printing would bring the whole kernel log with them, so taint is
 * a mask the test can read (deferred messages go to host_log through
 * host_printk); the tick count stands still. */
#include <cstdarg>
#include <vemar/printk.h>

extern "C" {

extern volatile unsigned long jiffies;
volatile unsigned long jiffies;
unsigned long tainted_mask;

void add_taint(unsigned flag, int lockdep_ok)
{
	tainted_mask |= 1UL << flag;
}

int test_taint(unsigned flag)
{
	return (tainted_mask >> flag) & 1;
}

} // extern "C"
