/* Path names of dentries, built right to left at the end of the caller's
 * buffer while the tree may change under the walk. */
#include <vemar/fs.h>
#include <vemar/fs_struct.h>
#include <vemar/string.h>
#include <vemar/sched.h>
#include <vemar/sprintf.h>
#include <vemar/rcupdate.h>
#include <vemar/slab.h>
#include <vemar/uaccess.h>
#include <vemar/syscalls.h>
#include "internal.h"
#include "mount.h"

namespace {
struct prepend_buffer {
	char *buf;
	int len;
};

inline struct prepend_buffer make_buffer(char *buf, int len)
{
	return { buf + len, len };
}

char *extract_string(struct prepend_buffer *p)
{
	if (likely(p->len >= 0))
		return p->buf;
	return (char *)ERR_PTR(-ENAMETOOLONG);
}

bool prepend_char(struct prepend_buffer *p, unsigned char c)
{
	if (likely(p->len > 0)) {
		p->len--;
		*--p->buf = (char)c;
		return true;
	}
	p->len = -1;
	return false;
}

bool prepend(struct prepend_buffer *p, const char *str, int namelen)
{
	if (p->len < namelen) {
		/* Keep as many trailing bytes as fit, at the buffer's start. */
		int room = p->len;
		if (room > 0) {
			p->buf -= room;
			memcpy(p->buf, str + namelen - room, room);
		}
		p->len = -1;
		return false;
	}
	p->len -= namelen;
	p->buf -= namelen;
	memcpy(p->buf, str, namelen);
	return true;
}

bool prepend_name(struct prepend_buffer *p, const struct name_component *name)
{
	const char *dname = (const char *)__atomic_load_n(&name->name, __ATOMIC_ACQUIRE);
	u32 dlen = READ_ONCE(name->len);
	if (!prepend(p, dname, (int)dlen))
		return false;
	return prepend_char(p, '/');
}

int __prepend_path(const struct dentry *dentry, const struct mount *mnt, const struct path *root,
		   struct prepend_buffer *p)
{
	while (dentry != root->dentry || &mnt->mnt != root->mnt) {
		const struct dentry *parent = READ_ONCE(dentry->d_parent);

		if (dentry == mnt->mnt.mnt_root) {
			struct mount *m = READ_ONCE(mnt->mnt_parent);
			if (likely(mnt != m)) {
				dentry = READ_ONCE(mnt->mnt_mountpoint);
				mnt = m;
				continue;
			}
			if (!IS_ERR_OR_NULL(mnt->mnt_ns) && mnt->mnt_ns != MNT_NS_INTERNAL)
				return 1;
			return 2;
		}
		if (unlikely(dentry == parent))
			return 3;
		if (!prepend_name(p, &dentry->d_name))
			break;
		dentry = parent;
	}
	return 0;
}

int prepend_path(const struct path *path, const struct path *root, struct prepend_buffer *p)
{
	struct prepend_buffer b;
	int error;

	spin_lock(&rename_lock.lock);
	spin_lock(&mount_lock.lock);
	b = *p;
	error = __prepend_path(path->dentry, real_mount(path->mnt), root, &b);
	spin_unlock(&mount_lock.lock);
	spin_unlock(&rename_lock.lock);

	if (unlikely(error == 3))
		b = *p;
	if (b.len == p->len)
		prepend_char(&b, '/');
	*p = b;
	return error;
}
} // namespace

char *__d_path(const struct path *path, const struct path *root, char *buf, int buflen)
{
	struct prepend_buffer b = make_buffer(buf, buflen);

	prepend_char(&b, 0);
	if (unlikely(prepend_path(path, root, &b) > 0))
		return nullptr;
	return extract_string(&b);
}

char *d_absolute_path(const struct path *path, char *buf, int buflen)
{
	struct path root = {};
	struct prepend_buffer b = make_buffer(buf, buflen);

	prepend_char(&b, 0);
	if (unlikely(prepend_path(path, &root, &b) > 1))
		return (char *)ERR_PTR(-EINVAL);
	return extract_string(&b);
}

char *d_path(const struct path *path, char *buf, int buflen)
{
	struct prepend_buffer b = make_buffer(buf, buflen);
	struct path root;

	if (path->dentry->d_op && path->dentry->d_op->d_dname &&
	    (!IS_ROOT(path->dentry) || path->dentry != path->mnt->mnt_root))
		return path->dentry->d_op->d_dname(path->dentry, buf, buflen);

	get_fs_root(current->fs, &root);
	if (unlikely(d_unlinked(path->dentry)))
		prepend(&b, " (deleted)", 11);
	else
		prepend_char(&b, 0);
	prepend_path(path, &root, &b);
	path_put(&root);
	return extract_string(&b);
}

char *dynamic_dname(struct dentry *, char *buffer, int buflen, const char *fmt, ...)
{
	va_list args;
	char temp[64];
	int sz;

	va_start(args, fmt);
	sz = vsnprintf(temp, sizeof(temp), fmt, args) + 1;
	va_end(args);
	if (sz > (int)sizeof(temp) || sz > buflen)
		return (char *)ERR_PTR(-ENAMETOOLONG);
	buffer += buflen - sz;
	return (char *)memcpy(buffer, temp, sz);
}

char *simple_dname(struct dentry *dentry, char *buffer, int buflen)
{
	struct prepend_buffer b = make_buffer(buffer, buflen);
	prepend(&b, " (deleted)", 11);
	spin_lock(&dentry->d_lock);
	prepend(&b, (const char *)dentry->d_name.name, (int)dentry->d_name.len);
	spin_unlock(&dentry->d_lock);
	prepend_char(&b, '/');
	return extract_string(&b);
}

namespace {
char *__dentry_path(const struct dentry *d, struct prepend_buffer *p)
{
	const struct dentry *dentry;
	struct prepend_buffer b;

	spin_lock(&rename_lock.lock);
	dentry = d;
	b = *p;
	while (!IS_ROOT(dentry)) {
		const struct dentry *parent = dentry->d_parent;
		if (!prepend_name(&b, &dentry->d_name))
			break;
		dentry = parent;
	}
	spin_unlock(&rename_lock.lock);
	if (b.len == p->len)
		prepend_char(&b, '/');
	return extract_string(&b);
}
} // namespace

char *dentry_path_raw(const struct dentry *dentry, char *buf, int buflen)
{
	struct prepend_buffer b = make_buffer(buf, buflen);
	prepend_char(&b, 0);
	return __dentry_path(dentry, &b);
}

char *dentry_path(const struct dentry *dentry, char *buf, int buflen)
{
	struct prepend_buffer b = make_buffer(buf, buflen);
	if (unlikely(d_unlinked(dentry)))
		prepend(&b, "//deleted", 10);
	else
		prepend_char(&b, 0);
	return __dentry_path(dentry, &b);
}

/* The caller's working directory as text: its length with the terminator,
 * "(unreachable)" in front when it lies outside the caller's root. */
SYSCALL_DEFINE2(getcwd, char __user *, buf, unsigned long, size)
{
	constexpr int kPathMax = 4096;
	char *page = (char *)kmalloc(kPathMax, GFP_KERNEL);
	if (!page)
		return -ENOMEM;
	struct path root, pwd;
	get_fs_root(current->fs, &root);
	get_fs_pwd(current->fs, &pwd);
	long error = -ENOENT;
	if (!d_unlinked(pwd.dentry)) {
		struct prepend_buffer b = make_buffer(page, kPathMax);
		prepend_char(&b, 0);
		if (unlikely(prepend_path(&pwd, &root, &b) > 0))
			prepend(&b, "(unreachable)", 13);
		if (b.len < 0) {
			error = -ENAMETOOLONG;
		} else {
			unsigned long len = (unsigned long)(kPathMax - b.len);
			if (len > size)
				error = -ERANGE;
			else if (copy_to_user(buf, b.buf, len))
				error = -EFAULT;
			else
				error = (long)len;
		}
	}
	path_put(&pwd);
	path_put(&root);
	kfree(page);
	return error;
}
