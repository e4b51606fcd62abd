/* The system-name files under /proc/sys/kernel: each access works on the
 * calling task's UTS namespace, through a private copy of the field so
 * that the string handler runs without the names' lock. */
#include <vemar/sysctl.h>
#include <vemar/utsname.h>
#include <vemar/rwsem.h>
#include <vemar/string.h>
#include <vemar/init.h>

namespace {
DEFINE_SYSCTL_POLL(hostname_poll);
DEFINE_SYSCTL_POLL(domainname_poll);

void *get_uts(struct ctl_table *table)
{
	char *which = (char *)table->data;
	struct uts_namespace *uts_ns = container_of(utsname(), struct uts_namespace, name);
	which = (which - (char *)&init_uts_ns) + (char *)uts_ns;
	return which;
}

int proc_do_uts_string(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	struct ctl_table uts_table;
	int r;
	char tmp_data[__NEW_UTS_LEN + 1];

	memcpy(&uts_table, table, sizeof(uts_table));
	uts_table.data = tmp_data;

	/* The current value is read for writes too, so that a write that
	 * continues at a non-zero position extends the present name. */
	down_read(&uts_sem);
	memcpy(tmp_data, get_uts(table), sizeof(tmp_data));
	up_read(&uts_sem);
	r = proc_dostring(&uts_table, write, buffer, lenp, ppos);

	if (write) {
		down_write(&uts_sem);
		memcpy(get_uts(table), tmp_data, sizeof(tmp_data));
		up_write(&uts_sem);
		proc_sys_poll_notify(table->poll);
	}
	return r;
}

struct ctl_table uts_kern_table[] = {
	{ .procname = "ostype", .data = init_uts_ns.name.sysname, .maxlen = sizeof(init_uts_ns.name.sysname),
	  .mode = 0444, .proc_handler = proc_do_uts_string },
	{ .procname = "osrelease", .data = init_uts_ns.name.release, .maxlen = sizeof(init_uts_ns.name.release),
	  .mode = 0444, .proc_handler = proc_do_uts_string },
	{ .procname = "version", .data = init_uts_ns.name.version, .maxlen = sizeof(init_uts_ns.name.version),
	  .mode = 0444, .proc_handler = proc_do_uts_string },
	{ .procname = "hostname", .data = init_uts_ns.name.nodename, .maxlen = sizeof(init_uts_ns.name.nodename),
	  .mode = 0644, .proc_handler = proc_do_uts_string, .poll = &hostname_poll },
	{ .procname = "domainname", .data = init_uts_ns.name.domainname,
	  .maxlen = sizeof(init_uts_ns.name.domainname), .mode = 0644, .proc_handler = proc_do_uts_string,
	  .poll = &domainname_poll },
	{},
};

struct ctl_table uts_root_table[] = {
	{ .procname = "kernel", .mode = 0555, .child = uts_kern_table },
	{},
};

} // namespace

extern "C" int __init utsname_sysctl_init(void)
{
	register_sysctl_table(uts_root_table);
	return 0;
}
device_initcall(utsname_sysctl_init);

void uts_proc_notify(int proc)
{
	proc_sys_poll_notify(uts_kern_table[proc].poll);
}
