/* The registry of file-system types: one list in registration order,
 * looked up by name when something is mounted. */
#include <vemar/fs.h>
#include <vemar/string.h>
#include <vemar/rwlock.h>
#include <vemar/printk.h>
#include <vemar/bug.h>
#include <vemar/rcupdate.h>
#include <vemar/sprintf.h>
#include "internal.h"

namespace {
struct fs_type *file_systems;
DEFINE_RWLOCK(file_systems_lock);

struct fs_type **find_filesystem(const char *name, unsigned len)
{
	struct fs_type **p;
	for (p = &file_systems; *p; p = &(*p)->next)
		if (strncmp((*p)->name, name, len) == 0 && !(*p)->name[len])
			break;
	return p;
}

/* Modules are not built: a type's code is always there. */
bool try_module_get(struct module *) { return true; }
void module_put(struct module *) {}
} // namespace

struct fs_type *get_filesystem(struct fs_type *fs)
{
	try_module_get(fs->owner);
	return fs;
}

void put_filesystem(struct fs_type *fs)
{
	module_put(fs->owner);
}

int register_filesystem(struct fs_type *fs)
{
	int res = 0;
	struct fs_type **p;

	BUG_ON(strchr(fs->name, '.'));
	if (fs->next)
		return -EBUSY;
	write_lock(&file_systems_lock);
	p = find_filesystem(fs->name, (unsigned)strlen(fs->name));
	if (*p)
		res = -EBUSY;
	else
		*p = fs;
	write_unlock(&file_systems_lock);
	return res;
}

int unregister_filesystem(struct fs_type *fs)
{
	struct fs_type **tmp;

	write_lock(&file_systems_lock);
	tmp = &file_systems;
	while (*tmp) {
		if (fs == *tmp) {
			*tmp = fs->next;
			fs->next = nullptr;
			write_unlock(&file_systems_lock);
			synchronize_rcu();
			return 0;
		}
		tmp = &(*tmp)->next;
	}
	write_unlock(&file_systems_lock);
	return -EINVAL;
}

namespace {
struct fs_type *__get_fs_type(const char *name, unsigned len)
{
	struct fs_type *fs;
	read_lock(&file_systems_lock);
	fs = *(find_filesystem(name, len));
	if (fs && !try_module_get(fs->owner))
		fs = nullptr;
	read_unlock(&file_systems_lock);
	return fs;
}
} // namespace

struct fs_type *get_fs_type(const char *name)
{
	struct fs_type *fs;
	const char *dot = strchr(name, '.');
	unsigned len = dot ? (unsigned)(dot - name) : (unsigned)strlen(name);

	fs = __get_fs_type(name, len);
	/* No module loader: a type that is not registered stays missing. */
	if (dot && fs && !(fs->fs_flags & FS_HAS_SUBTYPE)) {
		put_filesystem(fs);
		fs = nullptr;
	}
	return fs;
}

int list_bdev_fs_names(char *buf, size_t size)
{
	struct fs_type *p;
	size_t len;
	int count = 0;

	read_lock(&file_systems_lock);
	for (p = file_systems; p; p = p->next) {
		if (!(p->fs_flags & FS_REQUIRES_DEV))
			continue;
		len = strlen(p->name) + 1;
		if (len > size) {
			pr_warn("%s: truncating file system list\n", __func__);
			break;
		}
		memcpy(buf, p->name, len);
		buf += len;
		size -= len;
		count++;
	}
	read_unlock(&file_systems_lock);
	return count;
}

/* The text of "/proc/filesystems", for the proc file system to show. */
int filesystems_format(char *buf, size_t size)
{
	struct fs_type *p;
	int n = 0;
	read_lock(&file_systems_lock);
	for (p = file_systems; p; p = p->next) {
		int w = snprintf(buf + n, (size_t)n < size ? size - (size_t)n : 0, "%s\t%s\n",
				 (p->fs_flags & FS_REQUIRES_DEV) ? "" : "nodev", p->name);
		n += w;
	}
	read_unlock(&file_systems_lock);
	return n;
}
