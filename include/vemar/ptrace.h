/* The access check that tracing and the proc file system make before
 * one task may look into another. */
#pragma once

#include <vemar/types.h>

struct task_struct;

#define PTRACE_MODE_READ 0x01U
#define PTRACE_MODE_ATTACH 0x02U
#define PTRACE_MODE_NOAUDIT 0x04U
#define PTRACE_MODE_FSCREDS 0x08U
#define PTRACE_MODE_REALCREDS 0x10U
#define PTRACE_MODE_READ_FSCREDS (PTRACE_MODE_READ | PTRACE_MODE_FSCREDS)
#define PTRACE_MODE_READ_REALCREDS (PTRACE_MODE_READ | PTRACE_MODE_REALCREDS)
#define PTRACE_MODE_ATTACH_FSCREDS (PTRACE_MODE_ATTACH | PTRACE_MODE_FSCREDS)
#define PTRACE_MODE_ATTACH_REALCREDS (PTRACE_MODE_ATTACH | PTRACE_MODE_REALCREDS)

__BEGIN_DECLS
/* 0 when the caller may access the task in the given mode, else -1
 * (EPERM). */
int __ptrace_may_access(struct task_struct *task, unsigned int mode);
bool ptrace_may_access(struct task_struct *task, unsigned int mode);
__END_DECLS
