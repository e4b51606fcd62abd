/* Root mounting: the initial in-memory root "rootfs" (ramfs here: tmpfs is
 * not built) and, at the end of start-up, the mounting of the real root. */
#include <vemar/do_mounts.h>
#include <vemar/fs.h>
#include <vemar/fs_context.h>
#include <vemar/ramfs.h>
#include <vemar/init.h>
#include <vemar/string.h>
#include <vemar/printk.h>
#include <vemar/kstrtox.h>

namespace {
char saved_root_name[64];
const char *root_fs_names;
const char *root_mount_data;
bool root_wait;
bool is_tmpfs;

int root_dev_setup(char *line)
{
	strscpy(saved_root_name, line, sizeof(saved_root_name));
	return 1;
}
__setup("root=", root_dev_setup);

int rootwait_setup(char *str)
{
	if (*str)
		return 0;
	root_wait = true;
	return 1;
}
__setup("rootwait", rootwait_setup);

int fs_names_setup(char *str)
{
	root_fs_names = str;
	return 1;
}
__setup("rootfstype=", fs_names_setup);

int root_data_setup(char *str)
{
	root_mount_data = str;
	return 1;
}
__setup("rootflags=", root_data_setup);

bool has_word(const char *list, const char *w)
{
	size_t l = strlen(w);
	for (const char *p = list; *p; p++)
		if (strncmp(p, w, l) == 0)
			return true;
	return false;
}

int rootfs_init_fs_context(struct fs_context *fc)
{
	/* tmpfs is not built: the initial root is always a ramfs. */
	return ramfs_init_fs_context(fc);
}
} // namespace

struct fs_type rootfs_fs_type = {
	.name = "rootfs",
	.fs_flags = 0,
	.init_fs_context = rootfs_init_fs_context,
	.parameters = nullptr,
	.mount = nullptr,
	.kill_sb = kill_litter_super,
	.owner = nullptr,
	.next = nullptr,
	.fs_supers = HLIST_HEAD_INIT,
};

void init_rootfs(void)
{
	if (!saved_root_name[0] && (!root_fs_names || has_word(root_fs_names, "tmpfs")))
		is_tmpfs = true;
	/* Until tmpfs exists, a tmpfs root is served by ramfs as well. */
}

void prepare_namespace(void)
{
	/* Without "root=" there is no device to mount: the initial RAM disk
	 * unpacked into rootfs stays the root.  Block devices, and with them
	 * mounting a disk root, are not built. */
	if (!saved_root_name[0])
		return;
	pr_err("VFS: Cannot open root device \"%s\": block devices are not built\n", saved_root_name);
}
