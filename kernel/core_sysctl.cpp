/* The kernel core's files under /proc/sys/kernel: the console log levels,
 * the message delay, the /dev/kmsg write mode, the taint mask, the
 * receiver of the three-finger salute and the power-off helper. */
#include <vemar/sysctl.h>
#include <vemar/printk.h>
#include <vemar/panic.h>
#include <vemar/reboot.h>
#include <vemar/pid.h>
#include <vemar/init.h>
#include <vemar/capability.h>
#include <vemar/errno.h>

namespace {
int ten_thousand = 10000;

/* "tainted": bits are only ever added, by an administrator; with
 * "nousertaint" the bits that would panic are refused. */
int proc_taint(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	if (write && !capable(CAP_SYS_ADMIN))
		return -EPERM;
	unsigned long tmp = get_taint();
	struct ctl_table t = *table;
	t.data = &tmp;
	int err = proc_doulongvec_minmax(&t, write, buffer, lenp, ppos);
	if (err < 0 || !write)
		return err;
	if (panic_on_taint_nousertaint && (tmp & panic_on_taint))
		return -EINVAL;
	for (unsigned i = 0; i < TAINT_FLAGS_COUNT; i++)
		if ((1UL << i) & tmp)
			add_taint(i, LOCKDEP_STILL_OK);
	return err;
}

/* "cad_pid": the process the salute signals, by its number in the
 * reader's namespace; a new one must exist. */
int proc_do_cad_pid(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	int tmp = pid_vnr(cad_pid);
	struct ctl_table t = *table;
	t.data = &tmp;
	int r = proc_dointvec(&t, write, buffer, lenp, ppos);
	if (r || !write)
		return r;
	struct pid *new_pid = find_get_pid(tmp);
	if (!new_pid)
		return -ESRCH;
	put_pid(__atomic_exchange_n(&cad_pid, new_pid, __ATOMIC_SEQ_CST));
	return 0;
}

struct ctl_table core_kern_table[] = {
	{ .procname = "printk", .data = console_printk, .maxlen = sizeof(console_printk), .mode = 0644,
	  .proc_handler = proc_dointvec },
	{ .procname = "printk_delay", .data = &printk_delay_msec, .maxlen = sizeof(int), .mode = 0644,
	  .proc_handler = proc_dointvec_minmax, .extra1 = SYSCTL_ZERO, .extra2 = &ten_thousand },
	{ .procname = "printk_devkmsg", .data = devkmsg_log_str, .maxlen = sizeof(devkmsg_log_str), .mode = 0644,
	  .proc_handler = devkmsg_sysctl_set_loglvl },
	{ .procname = "tainted", .data = nullptr, .maxlen = sizeof(long), .mode = 0644, .proc_handler = proc_taint },
	{ .procname = "cad_pid", .data = nullptr, .maxlen = sizeof(int), .mode = 0600,
	  .proc_handler = proc_do_cad_pid },
	{ .procname = "poweroff_cmd", .data = poweroff_cmd, .maxlen = sizeof(poweroff_cmd), .mode = 0644,
	  .proc_handler = proc_dostring },
	{},
};
} // namespace

extern "C" int __init core_sysctl_init(void)
{
	register_sysctl("kernel", core_kern_table);
	return 0;
}
device_initcall(core_sysctl_init);
