/* Stack dumps for warnings, oopses and debugging: a header naming CPU,
 * task, taint and release, the optional hardware line, and the call trace
 * of the current task. */
#pragma once

#include <vemar/types.h>

__BEGIN_DECLS
void dump_stack_print_info(const char *log_lvl);
void show_regs_print_info(const char *log_lvl);
void dump_stack_lvl(const char *log_lvl);
void dump_stack(void);
void dump_stack_set_arch_desc(const char *fmt, ...) __printf(1, 2);
void show_mem(unsigned int filter, void *nodemask);
void fortify_panic(const char *name) __noreturn;
extern char dump_stack_arch_desc_str[128];
__END_DECLS
