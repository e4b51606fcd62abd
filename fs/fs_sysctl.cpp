/* The VFS files under /proc/sys/fs: open files and their limit, the
 * descriptor-table bound, the inode and dentry counters, the mount limit
 * and the pipe limits. */
#include <vemar/sysctl.h>
#include <vemar/file.h>
#include <vemar/fs.h>
#include <vemar/dcache.h>
#include <vemar/mount.h>
#include <vemar/pipe_fs_i.h>
#include <vemar/init.h>
#include <vemar/errno.h>

namespace {
unsigned long ulong_zero = 0, long_max = 0x7fffffffffffffffUL;
int nr_open_min = 64, nr_open_max = 0x7fffffc0;
unsigned long inodes_stat[7];

long clamp0(long v) { return v < 0 ? 0 : v; }

/* file-nr: the open-file count (never negative), then the three words. */
int proc_nr_files(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	files_stat[0] = (unsigned long)clamp0(get_nr_files());
	return proc_doulongvec_minmax(table, write, buffer, lenp, ppos);
}

/* inode-nr and inode-state: the inode and unused-inode counts, then the
 * array. */
int proc_nr_inodes(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	inodes_stat[0] = (unsigned long)clamp0(get_nr_inodes());
	inodes_stat[1] = (unsigned long)clamp0(get_nr_inodes_unused());
	return proc_doulongvec_minmax(table, write, buffer, lenp, ppos);
}

int proc_nr_dentry(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	dentry_stat_fill();
	return proc_doulongvec_minmax(table, write, buffer, lenp, ppos);
}

/* pipe-max-size: a written size is rounded as the pipe code rounds a
 * requested size; one that rounds to nothing is refused. */
int proc_dopipe_max_size(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	unsigned int val = READ_ONCE(pipe_max_size);
	struct ctl_table t = *table;
	t.data = &val;
	int ret = proc_douintvec(&t, write, buffer, lenp, ppos);
	if (ret || !write)
		return ret;
	unsigned int rounded = round_pipe_size(val);
	if (!rounded)
		return -EINVAL;
	WRITE_ONCE(pipe_max_size, rounded);
	return 0;
}

struct ctl_table vfs_fs_table[] = {
	{ .procname = "file-nr", .data = files_stat, .maxlen = sizeof(files_stat), .mode = 0444,
	  .proc_handler = proc_nr_files },
	{ .procname = "file-max", .data = &files_stat[2], .maxlen = sizeof(unsigned long), .mode = 0644,
	  .proc_handler = proc_doulongvec_minmax, .extra1 = &ulong_zero, .extra2 = &long_max },
	{ .procname = "nr_open", .data = &sysctl_nr_open, .maxlen = sizeof(unsigned int), .mode = 0644,
	  .proc_handler = proc_dointvec_minmax, .extra1 = &nr_open_min, .extra2 = &nr_open_max },
	{ .procname = "inode-nr", .data = inodes_stat, .maxlen = 2 * sizeof(unsigned long), .mode = 0444,
	  .proc_handler = proc_nr_inodes },
	{ .procname = "inode-state", .data = inodes_stat, .maxlen = sizeof(inodes_stat), .mode = 0444,
	  .proc_handler = proc_nr_inodes },
	{ .procname = "dentry-state", .data = &dentry_stat, .maxlen = sizeof(dentry_stat), .mode = 0444,
	  .proc_handler = proc_nr_dentry },
	{ .procname = "mount-max", .data = &sysctl_mount_max, .maxlen = sizeof(unsigned int), .mode = 0644,
	  .proc_handler = proc_dointvec_minmax, .extra1 = SYSCTL_ONE },
	{ .procname = "pipe-max-size", .data = &pipe_max_size, .maxlen = sizeof(pipe_max_size), .mode = 0644,
	  .proc_handler = proc_dopipe_max_size },
	{ .procname = "pipe-user-pages-hard", .data = &pipe_user_pages_hard, .maxlen = sizeof(unsigned long),
	  .mode = 0644, .proc_handler = proc_doulongvec_minmax },
	{ .procname = "pipe-user-pages-soft", .data = &pipe_user_pages_soft, .maxlen = sizeof(unsigned long),
	  .mode = 0644, .proc_handler = proc_doulongvec_minmax },
	{},
};
} // namespace

extern "C" int __init fs_sysctl_init(void)
{
	register_sysctl("fs", vfs_fs_table);
	return 0;
}
fs_initcall(fs_sysctl_init);
