/* Host layer: the machine's part of the signal code.  Host tasks have no
 * user registers: the stack pointer and program counter read as 0, and a
 * fatal signal's register report prints nothing. */
#include "host_support.h"

extern "C" {

__attribute__((weak)) unsigned long current_user_stack_pointer(void)
{
	return 0;
}

__attribute__((weak)) unsigned long current_user_pc(void)
{
	return 0;
}

__attribute__((weak)) void show_user_regs_of_current(void)
{
}

} // extern "C"
