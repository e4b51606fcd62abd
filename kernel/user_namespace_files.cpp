/* The id-map and setgroups files of a user namespace, opened by the proc
 * file system with the namespace as the sequence file's private value:
 * a map reads as one "%10u %10u %10u\n" line per extent, its lower ids as
 * the reader sees them, and is written once through map_write_cred with
 * the opener's credentials; setgroups reads "allow" or "deny". */
#include <vemar/user_namespace.h>
#include <vemar/capability.h>
#include <vemar/cred.h>
#include <vemar/fs.h>
#include <vemar/seq_file.h>
#include <vemar/errno.h>

namespace {
struct user_namespace *seq_user_ns(struct seq_file *seq) { return seq->file->f_cred->user_ns; }

/* The namespace the lower ids are shown in: the reader's own, or the
 * parent when the reader is inside the namespace itself. */
struct user_namespace *lower_ns_of(struct seq_file *seq, struct user_namespace *ns)
{
	struct user_namespace *lower_ns = seq_user_ns(seq);
	if (lower_ns == ns && lower_ns->parent)
		lower_ns = lower_ns->parent;
	return lower_ns;
}

int uid_m_show(struct seq_file *seq, void *v)
{
	auto *ns = (struct user_namespace *)seq->private_data;
	auto *extent = (struct uid_gid_extent *)v;
	uid_t lower = from_kuid(lower_ns_of(seq, ns), KUIDT_INIT(extent->lower_first));
	seq_printf(seq, "%10u %10u %10u\n", extent->first, lower, extent->count);
	return 0;
}

int gid_m_show(struct seq_file *seq, void *v)
{
	auto *ns = (struct user_namespace *)seq->private_data;
	auto *extent = (struct uid_gid_extent *)v;
	gid_t lower = from_kgid(lower_ns_of(seq, ns), KGIDT_INIT(extent->lower_first));
	seq_printf(seq, "%10u %10u %10u\n", extent->first, lower, extent->count);
	return 0;
}

int projid_m_show(struct seq_file *seq, void *v)
{
	auto *ns = (struct user_namespace *)seq->private_data;
	auto *extent = (struct uid_gid_extent *)v;
	projid_t lower = from_kprojid(lower_ns_of(seq, ns), KPROJIDT_INIT(extent->lower_first));
	seq_printf(seq, "%10u %10u %10u\n", extent->first, lower, extent->count);
	return 0;
}

/* Extent pos of the map in stored order (the forward array beyond five). */
void *m_start(struct seq_file *, loff_t *ppos, struct uid_gid_map *map)
{
	loff_t pos = *ppos;
	unsigned extents = READ_ONCE(map->nr_extents);
	smp_rmb();
	if (pos < 0 || pos >= (loff_t)extents)
		return nullptr;
	if (extents <= UID_GID_MAP_MAX_BASE_EXTENTS)
		return &map->extent[pos];
	return &map->forward[pos];
}

void *uid_m_start(struct seq_file *seq, loff_t *ppos)
{
	return m_start(seq, ppos, &((struct user_namespace *)seq->private_data)->uid_map);
}

void *gid_m_start(struct seq_file *seq, loff_t *ppos)
{
	return m_start(seq, ppos, &((struct user_namespace *)seq->private_data)->gid_map);
}

void *projid_m_start(struct seq_file *seq, loff_t *ppos)
{
	return m_start(seq, ppos, &((struct user_namespace *)seq->private_data)->projid_map);
}

void *m_next(struct seq_file *seq, void *, loff_t *pos)
{
	(*pos)++;
	return seq->op->start(seq, pos);
}

void m_stop(struct seq_file *, void *) {}

/* Only the namespace itself or its parent may write its maps. */
long map_write_checked(struct file *file, const char *buf, size_t size, loff_t *ppos, int cap_setid,
		       struct uid_gid_map *(*which)(struct user_namespace *))
{
	auto *seq = (struct seq_file *)file->private_data;
	auto *ns = (struct user_namespace *)seq->private_data;
	struct user_namespace *seq_ns = seq_user_ns(seq);
	if (!ns->parent)
		return -EPERM;
	if (seq_ns != ns && seq_ns != ns->parent)
		return -EPERM;
	return map_write_cred(file->f_cred, ns, buf, size, ppos, cap_setid, which(ns), which(ns->parent));
}
} // namespace

const struct seq_operations proc_uid_seq_operations = {
	.start = uid_m_start,
	.stop = m_stop,
	.next = m_next,
	.show = uid_m_show,
};

const struct seq_operations proc_gid_seq_operations = {
	.start = gid_m_start,
	.stop = m_stop,
	.next = m_next,
	.show = gid_m_show,
};

const struct seq_operations proc_projid_seq_operations = {
	.start = projid_m_start,
	.stop = m_stop,
	.next = m_next,
	.show = projid_m_show,
};

long proc_uid_map_write(struct file *file, const char *buf, size_t size, loff_t *ppos)
{
	return map_write_checked(file, buf, size, ppos, CAP_SETUID,
				 [](struct user_namespace *ns) { return &ns->uid_map; });
}

long proc_gid_map_write(struct file *file, const char *buf, size_t size, loff_t *ppos)
{
	return map_write_checked(file, buf, size, ppos, CAP_SETGID,
				 [](struct user_namespace *ns) { return &ns->gid_map; });
}

long proc_projid_map_write(struct file *file, const char *buf, size_t size, loff_t *ppos)
{
	/* Project ids need no capability of their own. */
	return map_write_checked(file, buf, size, ppos, -1,
				 [](struct user_namespace *ns) { return &ns->projid_map; });
}

int proc_setgroups_show(struct seq_file *seq, void *)
{
	auto *ns = (struct user_namespace *)seq->private_data;
	unsigned long userns_flags = READ_ONCE(ns->flags);
	seq_printf(seq, "%s\n", (userns_flags & USERNS_SETGROUPS_ALLOWED) ? "allow" : "deny");
	return 0;
}

long proc_setgroups_write(struct file *file, const char *buf, size_t count, loff_t *ppos)
{
	auto *seq = (struct seq_file *)file->private_data;
	return setgroups_write((struct user_namespace *)seq->private_data, buf, count, ppos);
}
