/* Stand-in for the stack dump, for tests that name it (the real one pulls in
 * the kernel's printk, which a test capturing messages replaces): each dump
 * is noted in host_log as a "dump_stack" line. */
#include <string>
#include <vemar/dump_stack.h>
#include "host_support.h"

void dump_stack(void)
{
	host_log += "dump_stack\n";
}
