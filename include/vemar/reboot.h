/* Halt, power-off and restart: the architecture's machine_* calls and the
 * power-off hooks firmware code installs; the orderly paths above them
 * (kernel_restart, kernel_halt, kernel_power_off), the notifier chains
 * told of a shutdown, and the reboot system call. */
#pragma once

#include <vemar/types.h>

struct notifier_block;
struct device;
struct pt_regs;

/* Reboot modes. */
enum reboot_mode {
	REBOOT_UNDEFINED = -1,
	REBOOT_COLD = 0,
	REBOOT_WARM = 1,
	REBOOT_HARD = 2,
	REBOOT_SOFT = 3,
	REBOOT_GPIO = 4,
};

/* Events of reboot_notifier_list. */
#define SYS_RESTART 0x0001
#define SYS_HALT 0x0002
#define SYS_POWER_OFF 0x0003

/* The reboot call's guard values and commands. */
#define REBOOT_MAGIC1 0xfee1deadU
#define REBOOT_MAGIC2 672274793U
#define REBOOT_MAGIC2A 85072278U
#define REBOOT_MAGIC2B 369367448U
#define REBOOT_MAGIC2C 537993216U

#define REBOOT_CMD_RESTART 0x01234567U
#define REBOOT_CMD_HALT 0xcdef0123U
#define REBOOT_CMD_CAD_ON 0x89abcdefU
#define REBOOT_CMD_CAD_OFF 0x00000000U
#define REBOOT_CMD_POWER_OFF 0x4321fedcU
#define REBOOT_CMD_RESTART2 0xa1b2c3d4U
#define REBOOT_CMD_SW_SUSPEND 0xd000fce2U

/* Log-dump reasons. */
#define KMSG_DUMP_EMERGENCY 3
#define KMSG_DUMP_SHUTDOWN 4

__BEGIN_DECLS
extern void (*pm_power_off)(void);
extern void (*pm_power_off_prepare)(void);
void machine_halt(void) __noreturn;
void machine_power_off(void);
void machine_restart(char *cmd) __noreturn;

extern int reboot_mode;
extern int panic_reboot_mode;
extern int reboot_default;
extern int reboot_type;
extern int reboot_force;
extern int reboot_cpu;
extern int C_A_D;
extern char poweroff_cmd[256];

int register_reboot_notifier(struct notifier_block *nb);
int unregister_reboot_notifier(struct notifier_block *nb);
int devm_register_reboot_notifier(struct device *dev, struct notifier_block *nb);
int register_restart_handler(struct notifier_block *nb);
int unregister_restart_handler(struct notifier_block *nb);
void do_kernel_restart(char *cmd);
void kernel_restart(char *cmd);
void kernel_halt(void);
void kernel_power_off(void);
void emergency_restart(void);
int orderly_poweroff(bool force);
int orderly_reboot(void);
void hw_protection_shutdown(const char *reason, int ms_until_forced);
void ctrl_alt_del(void);
void migrate_to_reboot_cpu(void);
/* The "reboot=" option's parser. */
int reboot_setup(char *str);

long __do_sys_reboot(int magic1, int magic2, unsigned int cmd, void *arg);
long __arm64_sys_reboot(const struct pt_regs *regs);

/* What the shutdown paths call of other subsystems. */
void device_shutdown(void);
void syscore_shutdown(void);
void kmsg_dump(int reason);
int usermodehelper_disable(void);
int call_usermodehelper(const char *path, char **argv, char **envp, int wait);
void emergency_sync(void);
int hibernate(void);
int kill_cad_pid(int sig, int priv);
__END_DECLS
