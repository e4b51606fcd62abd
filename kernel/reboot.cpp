// SPDX-License-Identifier: GPL-2.0
/* Bringing the machine down: the notifier chains told of a restart, halt
 * or power-off, the device and core shutdown, the move to the reboot CPU
 * and the architecture's final call; the orderly variants that run a
 * helper program first, the hardware-protection shutdown, the three-finger
 * salute, the reboot system call and the "reboot=" option. */
#include <vemar/reboot.h>
#include <vemar/notifier.h>
#include <vemar/device.h>
#include <vemar/sched.h>
#include <vemar/task.h>
#include <vemar/cpu.h>
#include <vemar/cpumask.h>
#include <vemar/mutex.h>
#include <vemar/workqueue.h>
#include <vemar/capability.h>
#include <vemar/pid_namespace.h>
#include <vemar/argv_split.h>
#include <vemar/uaccess.h>
#include <vemar/string.h>
#include <vemar/kstrtox.h>
#include <vemar/printk.h>
#include <vemar/errno.h>
#include <vemar/init.h>
#include <vemar/slab.h>
#include <vemar/smp.h>
#include <vemar/signal.h>
#include "sched/sched.h"

int reboot_mode = REBOOT_COLD;
int panic_reboot_mode = REBOOT_UNDEFINED;
int reboot_default = 1;
int reboot_type = 'a';
int reboot_force;
int reboot_cpu;
int C_A_D = 1;
char poweroff_cmd[256] = "/sbin/poweroff";

void (*pm_power_off_prepare)(void);

/* Serialises the reboot commands with suspend and hibernation. */
DEFINE_MUTEX(system_transition_mutex);

BLOCKING_NOTIFIER_HEAD(reboot_notifier_list);

namespace {

ATOMIC_NOTIFIER_HEAD(restart_handler_list);

char reboot_cmd[] = "/sbin/reboot";
bool poweroff_force;
int allow_proceed = 1;

void kernel_restart_prepare(char *cmd)
{
	blocking_notifier_call_chain(&reboot_notifier_list, SYS_RESTART, cmd);
	system_state = SYSTEM_RESTART;
	usermodehelper_disable();
	device_shutdown();
}

void kernel_shutdown_prepare(enum system_states state)
{
	blocking_notifier_call_chain(&reboot_notifier_list, state == SYSTEM_HALT ? SYS_HALT : SYS_POWER_OFF,
				     nullptr);
	system_state = state;
	usermodehelper_disable();
	device_shutdown();
}

void devm_unregister_reboot_notifier(struct device *, void *res)
{
	WARN_ON(unregister_reboot_notifier(*static_cast<struct notifier_block **>(res)));
}

/* Runs a helper program from its command line, waiting until it has been
 * started; memory shortage while splitting counts as failure. */
int run_cmd(const char *cmd)
{
	int argc;
	char **argv = argv_split(GFP_KERNEL, cmd, &argc);
	if (!argv)
		return -ENOMEM;
	static char env_home[] = "HOME=/", env_path[] = "PATH=/sbin:/bin:/usr/sbin:/usr/bin";
	char *envp[] = { env_home, env_path, nullptr };
	int ret = call_usermodehelper(argv[0], argv, envp, 1 /* wait until executed */);
	argv_free(argv);
	return ret;
}

void poweroff_work_func(struct work_item *)
{
	int ret = run_cmd(poweroff_cmd);
	if (ret && poweroff_force) {
		pr_warn("reboot: Failed to start orderly shutdown: forcing the issue\n");
		emergency_sync();
		kernel_power_off();
	}
}
DECLARE_WORK(poweroff_work, poweroff_work_func);

void reboot_work_func(struct work_item *)
{
	int ret = run_cmd(reboot_cmd);
	if (ret) {
		pr_warn("reboot: Failed to start orderly reboot: forcing the issue\n");
		emergency_sync();
		kernel_restart(nullptr);
	}
}
DECLARE_WORK(reboot_work, reboot_work_func);

void hw_failure_emergency_poweroff_func(struct work_item *)
{
	pr_emerg("reboot: Hardware protection timed-out. Trying forced poweroff\n");
	kernel_power_off();
	pr_emerg("reboot: Hardware protection shutdown failed. Trying emergency restart\n");
	emergency_restart();
}
struct delayed_work hw_failure_emergency_poweroff_work;

void deferred_cad(struct work_item *)
{
	kernel_restart(nullptr);
}
DECLARE_WORK(cad_work, deferred_cad);

} // namespace

int register_reboot_notifier(struct notifier_block *nb)
{
	return blocking_notifier_chain_register(&reboot_notifier_list, nb);
}

int unregister_reboot_notifier(struct notifier_block *nb)
{
	return blocking_notifier_chain_unregister(&reboot_notifier_list, nb);
}

int devm_register_reboot_notifier(struct device *dev, struct notifier_block *nb)
{
	auto **rcnb = static_cast<struct notifier_block **>(
		__devres_alloc_node(devm_unregister_reboot_notifier, sizeof(struct notifier_block *), GFP_KERNEL, -1,
				    "devm_unregister_reboot_notifier"));
	if (!rcnb)
		return -ENOMEM;
	int ret = register_reboot_notifier(nb);
	if (!ret) {
		*rcnb = nb;
		devres_add(dev, rcnb);
	} else {
		devres_free(rcnb);
	}
	return ret;
}

int register_restart_handler(struct notifier_block *nb)
{
	return atomic_notifier_chain_register(&restart_handler_list, nb);
}

int unregister_restart_handler(struct notifier_block *nb)
{
	return atomic_notifier_chain_unregister(&restart_handler_list, nb);
}

void do_kernel_restart(char *cmd)
{
	atomic_notifier_call_chain(&restart_handler_list, (unsigned long)reboot_mode, cmd);
}

void migrate_to_reboot_cpu(void)
{
	/* Nothing may take the chosen CPU away from here on. */
	cpu_hotplug_disable();
	int cpu = reboot_cpu;
	if (cpu < 0 || (unsigned int)cpu >= nr_cpu_ids || !cpu_online(cpu))
		cpu = (int)cpumask_first(cpu_online_mask);
	current->flags |= PF_NO_SETAFFINITY;
	/* The caller runs on that CPU when this returns. */
	set_cpus_allowed_ptr(current, cpumask_of(cpu));
	WARN_ON_ONCE(smp_processor_id() != (unsigned int)cpu);
}

void kernel_restart(char *cmd)
{
	kernel_restart_prepare(cmd);
	migrate_to_reboot_cpu();
	syscore_shutdown();
	if (!cmd)
		pr_emerg("reboot: Restarting system\n");
	else
		pr_emerg("reboot: Restarting system with command '%s'\n", cmd);
	kmsg_dump(KMSG_DUMP_SHUTDOWN);
	machine_restart(cmd);
}

void kernel_halt(void)
{
	kernel_shutdown_prepare(SYSTEM_HALT);
	migrate_to_reboot_cpu();
	syscore_shutdown();
	pr_emerg("reboot: System halted\n");
	kmsg_dump(KMSG_DUMP_SHUTDOWN);
	machine_halt();
}

void kernel_power_off(void)
{
	kernel_shutdown_prepare(SYSTEM_POWER_OFF);
	if (pm_power_off_prepare)
		pm_power_off_prepare();
	migrate_to_reboot_cpu();
	syscore_shutdown();
	pr_emerg("reboot: Power down\n");
	kmsg_dump(KMSG_DUMP_SHUTDOWN);
	machine_power_off();
}

int orderly_poweroff(bool force)
{
	if (force)
		poweroff_force = true;
	schedule_work(&poweroff_work);
	return 0;
}

int orderly_reboot(void)
{
	schedule_work(&reboot_work);
	return 0;
}

void hw_protection_shutdown(const char *reason, int ms_until_forced)
{
	pr_emerg("reboot: HARDWARE PROTECTION shutdown (%s)\n", reason);
	/* Only the first caller goes on. */
	if (__atomic_sub_fetch(&allow_proceed, 1, __ATOMIC_ACQ_REL) != 0)
		return;
	if (ms_until_forced > 0) {
		INIT_DELAYED_WORK(&hw_failure_emergency_poweroff_work, hw_failure_emergency_poweroff_func);
		schedule_delayed_work(&hw_failure_emergency_poweroff_work, msecs_to_jiffies((unsigned int)ms_until_forced));
	}
	orderly_poweroff(true);
}

int kill_cad_pid(int sig, int priv)
{
	return kill_pid(cad_pid, sig, priv);
}

void ctrl_alt_del(void)
{
	if (C_A_D)
		schedule_work(&cad_work);
	else
		kill_cad_pid(2, 1);
}

long __do_sys_reboot(int magic1, int magic2, unsigned int cmd, void __user *arg)
{
	struct pid_namespace *pid_ns = task_active_pid_ns(current);

	if (!ns_capable(pid_ns->user_ns, CAP_SYS_BOOT))
		return -EPERM;
	if ((unsigned int)magic1 != REBOOT_MAGIC1 ||
	    ((unsigned int)magic2 != REBOOT_MAGIC2 && (unsigned int)magic2 != REBOOT_MAGIC2A &&
	     (unsigned int)magic2 != REBOOT_MAGIC2B && (unsigned int)magic2 != REBOOT_MAGIC2C))
		return -EINVAL;

	/* Inside a pid namespace the command ends the namespace instead. */
	int ret = reboot_pid_ns(pid_ns, (int)cmd);
	if (ret)
		return ret;

	if (cmd == REBOOT_CMD_POWER_OFF && !pm_power_off)
		cmd = REBOOT_CMD_HALT;

	char buffer[256];
	mutex_lock(&system_transition_mutex);
	switch (cmd) {
	case REBOOT_CMD_RESTART:
		kernel_restart(nullptr);
		break;
	case REBOOT_CMD_CAD_ON:
		C_A_D = 1;
		break;
	case REBOOT_CMD_CAD_OFF:
		C_A_D = 0;
		break;
	case REBOOT_CMD_HALT:
		kernel_halt();
		do_exit(0);
	case REBOOT_CMD_POWER_OFF:
		kernel_power_off();
		do_exit(0);
	case REBOOT_CMD_RESTART2:
		ret = (int)strncpy_from_user(buffer, (const char *)arg, sizeof(buffer) - 1);
		if (ret < 0) {
			ret = -EFAULT;
			break;
		}
		buffer[sizeof(buffer) - 1] = '\0';
		ret = 0;
		kernel_restart(buffer);
		break;
	case REBOOT_CMD_SW_SUSPEND:
		ret = hibernate();
		break;
	default:
		ret = -EINVAL;
		break;
	}
	mutex_unlock(&system_transition_mutex);
	return ret;
}

long __arm64_sys_reboot(const struct pt_regs *regs)
{
	const u64 *x = reinterpret_cast<const u64 *>(regs);
	return __do_sys_reboot((int)x[0], (int)x[1], (unsigned int)x[2], (void __user *)x[3]);
}

/* "reboot=": comma-separated items; an item prefixed "panic_" sets the
 * mode used when a panic reboots. */
int reboot_setup(char *str)
{
	for (;;) {
		int *mode = &reboot_mode;
		reboot_default = 0;
		if (!strncmp(str, "panic_", 6)) {
			mode = &panic_reboot_mode;
			str += 6;
		}
		switch (*str) {
		case 'w':
			*mode = REBOOT_WARM;
			break;
		case 'c':
			*mode = REBOOT_COLD;
			break;
		case 'h':
			*mode = REBOOT_HARD;
			break;
		case 'g':
			*mode = REBOOT_GPIO;
			break;
		case 's': {
			const char *digits = nullptr;
			if (str[1] >= '0' && str[1] <= '9')
				digits = str + 1;
			else if (str[1] == 'm' && str[2] == 'p' && str[3] >= '0' && str[3] <= '9')
				digits = str + 3;
			if (!digits) {
				*mode = REBOOT_SOFT;
				break;
			}
			int cpu = (int)simple_strtoul(digits, nullptr, 0);
			int possible = (int)num_possible_cpus();
			if (cpu >= possible)
				pr_err("reboot: Ignoring the CPU number in reboot= option. CPU %d exceeds possible cpu number %d\n",
				       cpu, possible);
			else
				reboot_cpu = cpu;
			break;
		}
		case 'b':
		case 'a':
		case 'k':
		case 't':
		case 'e':
		case 'p':
			reboot_type = *str;
			break;
		case 'f':
			reboot_force = 1;
			break;
		default:
			break;
		}
		str = strchr(str, ',');
		if (!str)
			break;
		str++;
	}
	return 1;
}
__setup("reboot=", reboot_setup);
