/* Start-up: the command line, the boot-option and initcall tables. */
#pragma once

#include <vemar/types.h>

#define COMMAND_LINE_SIZE 2048
/* Argument and environment slots of the first program, beyond its name
 * and the terminating null. */
#define MAX_INIT_ARGS 32
#define MAX_INIT_ENVS 32

/* One boot option: a name ("root=" when it takes a value), its handler and
 * whether it is parsed early. */
struct obs_kernel_param {
	const char *str;
	int (*setup_func)(char *);
	int early;
};
static_assert(sizeof(struct obs_kernel_param) == 24);

typedef int (*initcall_t)(void);
/* Initcall entries hold the function as an offset from the entry itself.
 * The function must have C linkage: the entry names it in assembly. */
typedef int initcall_entry_t;

static inline initcall_t initcall_from_entry(const initcall_entry_t *entry)
{
	return (initcall_t)((unsigned long)entry + *entry);
}

#define __setup_param(str, unique_id, fn, early)                                           \
	static const char __setup_str_##unique_id[] __initconst __aligned(1) = str;         \
	static const struct obs_kernel_param __setup_##unique_id __used __table_record      \
		__section("setup_table") __aligned(8) = { __setup_str_##unique_id, fn, early }

#define __setup(str, fn) __setup_param(str, fn, fn, 0)
#define early_param(str, fn) __setup_param(str, fn, fn, 1)

#define ___define_initcall(fn, id, secname)                                     \
	__asm__(".section \"" secname "\", \"a\"\n"                             \
		".balign 4\n"                                                   \
		"__initcall_" #fn #id ":\n"                                     \
		".long " #fn " - .\n"                                           \
		".previous\n");                                                 \
	static_assert(__is_same(__typeof__(&fn), initcall_t), "initcall type")

#define early_initcall(fn) ___define_initcall(fn, early, ".initcallearly.init")
#define pure_initcall(fn) ___define_initcall(fn, 0, ".initcall0.init")
#define core_initcall(fn) ___define_initcall(fn, 1, ".initcall1.init")
#define postcore_initcall(fn) ___define_initcall(fn, 2, ".initcall2.init")
#define arch_initcall(fn) ___define_initcall(fn, 3, ".initcall3.init")
#define subsys_initcall(fn) ___define_initcall(fn, 4, ".initcall4.init")
#define fs_initcall(fn) ___define_initcall(fn, 5, ".initcall5.init")
/* Level 5 as well, after every other initcall of the level. */
#define rootfs_initcall(fn) ___define_initcall(fn, rootfs, ".initcall5s.init")
#define device_initcall(fn) ___define_initcall(fn, 6, ".initcall6.init")
#define late_initcall(fn) ___define_initcall(fn, 7, ".initcall7.init")
#define console_initcall(fn) ___define_initcall(fn, con, ".con_initcall.init")

/* Booting until rest_init has started processes 1 and 2, scheduling until
 * init memory is freed, running from then on; halting, powering off or
 * restarting once the machine is being brought down. */
enum system_states {
	SYSTEM_BOOTING,
	SYSTEM_SCHEDULING,
	SYSTEM_RUNNING,
	SYSTEM_HALT,
	SYSTEM_POWER_OFF,
	SYSTEM_RESTART,
};

__BEGIN_DECLS
extern enum system_states system_state;
extern char boot_command_line[COMMAND_LINE_SIZE];
/* The command line as given, for the life of the system. */
extern char *saved_command_line;
extern const char *argv_init[MAX_INIT_ARGS + 2];
extern const char *envp_init[MAX_INIT_ENVS + 2];
/* Set when a word did not fit: "init" or "env", and the word. */
extern const char *panic_later, *panic_param;
extern const char *execute_command;
extern const char *ramdisk_execute_command;
extern int reset_devices;
extern bool rodata_enabled;
extern unsigned long preset_lpj;
extern bool initcall_debug;

/* Start-up's command-line steps: the saved copies, then the main pass over
 * the parameter table with the leftover words handed on. */
void setup_command_line(char *command_line);
void parse_boot_args(void);

int do_one_initcall(initcall_t fn);
void do_pre_smp_initcalls(void);
void do_initcalls(void);
/* The boot-option table; its section name is a C identifier so that any
 * linker bounds it under these names. */
extern const struct obs_kernel_param __start_setup_table[], __stop_setup_table[];
extern const initcall_entry_t __initcall_start[], __initcall0_start[], __initcall1_start[],
	__initcall2_start[], __initcall3_start[], __initcall4_start[], __initcall5_start[],
	__initcall6_start[], __initcall7_start[], __initcall_end[];
extern const initcall_entry_t __con_initcall_start[], __con_initcall_end[];
extern char __init_begin[], __init_end[];
void start_kernel(void) __noreturn;
void rest_init(void) __noreturn;
void arch_call_rest_init(void) __noreturn;
int kernel_init(void *unused);
void kernel_init_freeable(void);
void free_initmem(void);
extern struct pid *cad_pid;
void setup_arch(char **cmdline_p);
__END_DECLS

