/* System-call handlers of the address-space code (mmap itself is the
 * architecture's: its offset argument is in bytes). */
#include <vemar/syscalls.h>
#include <vemar/mm_space.h>

SYSCALL_DEFINE2(munmap, unsigned long, addr, size_t, len)
{
	return __vm_munmap(addr, len, true);
}

SYSCALL_DEFINE1(brk, unsigned long, brk)
{
	return (long)do_sys_brk(brk);
}
