/* The limits of each user namespace as the files of /proc/sys/user: every
 * namespace has its own set of them, and a task sees its own namespace's
 * set through links in the global directory.  A holder of the resource
 * capability over the namespace may change them; everyone else reads. */
#include <vemar/sysctl.h>
#include <vemar/user_namespace.h>
#include <vemar/cred.h>
#include <vemar/capability.h>
#include <vemar/slab.h>
#include <vemar/string.h>
#include <vemar/bug.h>
#include <vemar/fs.h>

/* A namespace's own set of limit files and their registration. */
struct ctl_table_set {
	struct sysctl_set set;
	struct user_namespace *ns;
	struct sysctl_header *header;
};

namespace {
unsigned long limit_zero = 0, limit_max = 2147483647;

struct sysctl_set *set_lookup(struct sysctl_root *)
{
	return &current_user_ns()->set->set;
}

int set_is_seen(struct sysctl_set *set)
{
	struct ctl_table_set *own = current_user_ns()->set;
	return own && &own->set == set;
}

int set_permissions(struct sysctl_header *head, struct ctl_table *table)
{
	struct user_namespace *user_ns = container_of(head->set, struct ctl_table_set, set)->ns;
	int mode;
	/* Allow users with the resource capability to change the limits. */
	if (ns_capable(user_ns, CAP_SYS_RESOURCE))
		mode = (table->mode & S_IRWXU) >> 6;
	else
		mode = table->mode & S_IROTH;
	return (mode << 6) | (mode << 3) | mode;
}

struct sysctl_root set_root = {
	.default_set = {},
	.lookup = set_lookup,
	.set_ownership = nullptr,
	.permissions = set_permissions,
};

#define UCOUNT_ENTRY(name)                                                                            \
	{ .procname = name, .data = nullptr, .maxlen = sizeof(long), .mode = 0644,                    \
	  .proc_handler = proc_doulongvec_minmax, .extra1 = &limit_zero, .extra2 = &limit_max }

/* One entry per namespace-wide counter, in counter order. */
struct ctl_table user_table[] = {
	UCOUNT_ENTRY("max_user_namespaces"),   UCOUNT_ENTRY("max_pid_namespaces"),
	UCOUNT_ENTRY("max_uts_namespaces"),    UCOUNT_ENTRY("max_ipc_namespaces"),
	UCOUNT_ENTRY("max_net_namespaces"),    UCOUNT_ENTRY("max_mnt_namespaces"),
	UCOUNT_ENTRY("max_cgroup_namespaces"), UCOUNT_ENTRY("max_time_namespaces"),
	UCOUNT_ENTRY("max_inotify_instances"), UCOUNT_ENTRY("max_inotify_watches"),
	UCOUNT_ENTRY("max_fanotify_groups"),   UCOUNT_ENTRY("max_fanotify_marks"),
	{},
};
static_assert(sizeof(user_table) / sizeof(user_table[0]) == UCOUNT_RLIMIT_FIRST + 1);

struct ctl_table empty_table[] = { {} };
} // namespace

bool setup_userns_sysctls(struct user_namespace *ns)
{
	auto *uset = (struct ctl_table_set *)kzalloc(sizeof(struct ctl_table_set), GFP_KERNEL);
	if (!uset)
		return false;
	uset->ns = ns;
	setup_sysctl_set(&uset->set, &set_root, set_is_seen);
	auto *tbl = (struct ctl_table *)kmemdup(user_table, sizeof(user_table), GFP_KERNEL);
	if (tbl) {
		for (int i = 0; i < UCOUNT_RLIMIT_FIRST; i++)
			tbl[i].data = &ns->ucount_max[i];
		ns->set = uset;
		uset->header = __register_sysctl_table(&uset->set, "user", tbl);
	}
	if (!uset->header) {
		kfree(tbl);
		retire_sysctl_set(&uset->set);
		kfree(uset);
		ns->set = nullptr;
		return false;
	}
	return true;
}

void retire_userns_sysctls(struct user_namespace *ns)
{
	struct ctl_table_set *uset = ns->set;
	if (!uset)
		return;
	struct ctl_table *tbl = uset->header->ctl_table_arg;
	unregister_sysctl_table(uset->header);
	retire_sysctl_set(&uset->set);
	kfree(tbl);
	kfree(uset);
	ns->set = nullptr;
}

void user_sysctl_init(void);

void user_sysctl_init(void)
{
	static struct sysctl_header *user_header;
	user_header = register_sysctl("user", empty_table);
	BUG_ON(!user_header);
	BUG_ON(!setup_userns_sysctls(&init_user_ns));
}
