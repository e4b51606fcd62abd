/* The 64-bit system-call table.  Every numbered call names its handler;
 * each name is defined here as a weak alias of __arm64_sys_ni_syscall, so a
 * slot whose handler no object defines returns -38, and a strong
 * definition elsewhere (SYSCALL_DEFINEn, include/vemar/syscalls.h) takes
 * the slot at link time.  No handler is defined in this file: a strong
 * definition next to its own alias would be a redefinition. */
#include <vemar/syscalls.h>
#include <vemar/errno.h>

long sys_ni_syscall(void)
{
	return -ENOSYS;
}

extern "C" long __arm64_sys_ni_syscall(const struct pt_regs *)
{
	return -ENOSYS;
}

#define __SYSCALL_CALL(nr, name)                                                                \
	extern "C" long __arm64_sys_##name(const struct pt_regs *)                              \
		__attribute__((weak, alias("__arm64_sys_ni_syscall")));
#define __SYSCALL_STUB(nr, name) __SYSCALL_CALL(nr, name)
#define __SYSCALL_NI(nr)
#include <asm/unistd64.h>
#undef __SYSCALL_CALL
#undef __SYSCALL_STUB
#undef __SYSCALL_NI

/* The list holds every number once, in order: checked here, so the table
 * below can be filled by position. */
namespace {
constexpr int numbers[] = {
#define __SYSCALL_CALL(nr, name) nr,
#define __SYSCALL_STUB(nr, name) nr,
#define __SYSCALL_NI(nr) nr,
#include <asm/unistd64.h>
#undef __SYSCALL_CALL
#undef __SYSCALL_STUB
#undef __SYSCALL_NI
};
constexpr bool in_order()
{
	for (int i = 0; i < __NR_syscalls; i++)
		if (numbers[i] != i)
			return false;
	return true;
}
static_assert(sizeof(numbers) / sizeof(numbers[0]) == __NR_syscalls && in_order());
} // namespace

#define __SYSCALL_CALL(nr, name) __arm64_sys_##name,
#define __SYSCALL_STUB(nr, name) __arm64_sys_##name,
#define __SYSCALL_NI(nr) __arm64_sys_ni_syscall,
extern "C" const syscall_fn_t sys_call_table[__NR_syscalls] = {
#include <asm/unistd64.h>
};
#undef __SYSCALL_CALL
#undef __SYSCALL_STUB
#undef __SYSCALL_NI
