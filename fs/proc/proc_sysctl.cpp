/* The sysctl tree and /proc/sys.  Registered tables hang in directories
 * whose entries (from every header registered there) are kept in one
 * name-ordered tree; sysctl_lock guards every tree, count and marker.
 * Readers and writers hold a use of their entry's header, so that
 * unregistration waits for them before the entries are erased.  The
 * /proc/sys side makes inodes on demand, lists directories, and calls an
 * entry's handler on reads and writes; "sysctl." words of the command
 * line are applied through the same path at boot. */
#include "internal.h"
#include <vemar/file.h>
#include "../internal.h"
#include <vemar/sysctl.h>
#include <vemar/slab.h>
#include <vemar/string.h>
#include <vemar/printk.h>
#include <vemar/cred.h>
#include <vemar/bug.h>
#include <vemar/init.h>
#include <vemar/moduleparam.h>
#include <vemar/mount.h>
#include <vemar/dump_stack.h>
#include <vemar/rculist.h>
#include <vemar/sprintf.h>
#include <vemar/panic.h>

namespace {
DEFINE_SPINLOCK(sysctl_lock);

void header_free_cb(struct rcu_head *rcu)
{
	kfree(container_of(rcu, struct sysctl_header, rcu));
}

/* Headers are freed after a grace period: lock-free name comparison may
 * still read them. */
void free_header_rcu(struct sysctl_header *head)
{
	call_rcu(&head->rcu, header_free_cb);
}

char *path_append(char *dest, const char *src)
{
	size_t n = strlen(src);
	memcpy(dest, src, n + 1);
	return dest + n;
}

struct ctl_table root_table[] = {
	{ .procname = "", .mode = S_IFDIR | S_IRUGO | S_IXUGO },
	{},
};

struct sysctl_root sysctl_table_root;

bool sysctl_root_ready;

/* The global tree's top directory, set up on first use. */
void sysctl_root_setup(void)
{
	if (!sysctl_root_ready) {
		sysctl_root_ready = true;
		setup_sysctl_set(&sysctl_table_root.default_set, &sysctl_table_root, nullptr);
	}
}

int namecmp(const char *name1, int len1, const char *name2, int len2)
{
	int cmp = memcmp(name1, name2, (size_t)min(len1, len2));
	if (cmp == 0)
		cmp = len1 - len2;
	return cmp;
}

/* Called under sysctl_lock. */
struct ctl_table *find_entry(struct sysctl_header **phead, struct sysctl_dir *dir, const char *name, int namelen)
{
	struct rbtree_node *node = dir->root.rb_node;

	while (node) {
		struct sysctl_node *ctl_node = rb_entry(node, struct sysctl_node, node);
		struct sysctl_header *head = ctl_node->header;
		struct ctl_table *entry = &head->ctl_table[ctl_node - head->node];
		const char *procname = entry->procname;
		int cmp = namecmp(name, namelen, procname, (int)strlen(procname));
		if (cmp < 0)
			node = node->rb_left;
		else if (cmp > 0)
			node = node->rb_right;
		else {
			*phead = head;
			return entry;
		}
	}
	return nullptr;
}

void sysctl_print_dir(struct sysctl_dir *dir)
{
	if (dir->header.parent)
		sysctl_print_dir(dir->header.parent);
	pr_cont("%s/", dir->header.ctl_table[0].procname);
}

int insert_entry(struct sysctl_header *head, struct ctl_table *entry)
{
	struct rbtree_node *node = &head->node[entry - head->ctl_table].node;
	struct rbtree_node **p = &head->parent->root.rb_node;
	struct rbtree_node *parent = nullptr;
	const char *name = entry->procname;
	int namelen = (int)strlen(name);

	while (*p) {
		struct sysctl_node *parent_node;
		struct sysctl_header *parent_head;
		struct ctl_table *parent_entry;
		const char *parent_name;
		int cmp;

		parent = *p;
		parent_node = rb_entry(parent, struct sysctl_node, node);
		parent_head = parent_node->header;
		parent_entry = &parent_head->ctl_table[parent_node - parent_head->node];
		parent_name = parent_entry->procname;

		cmp = namecmp(name, namelen, parent_name, (int)strlen(parent_name));
		if (cmp < 0)
			p = &(*p)->rb_left;
		else if (cmp > 0)
			p = &(*p)->rb_right;
		else {
			pr_err("sysctl duplicate entry: ");
			sysctl_print_dir(head->parent);
			pr_cont("%s\n", entry->procname);
			return -EEXIST;
		}
	}
	rb_link_node(node, parent, p);
	rb_insert_color(node, &head->parent->root);
	return 0;
}

void erase_entry(struct sysctl_header *head, struct ctl_table *entry)
{
	struct rbtree_node *node = &head->node[entry - head->ctl_table].node;
	rb_erase(node, &head->parent->root);
}

void init_header(struct sysctl_header *head, struct sysctl_root *root, struct sysctl_set *set,
		 struct sysctl_node *node, struct ctl_table *table)
{
	head->ctl_table = table;
	head->ctl_table_arg = table;
	head->used = 0;
	head->count = 1;
	head->nreg = 1;
	head->unregistering = nullptr;
	head->root = root;
	head->set = set;
	head->parent = nullptr;
	head->node = node;
	INIT_HLIST_HEAD(&head->inodes);
	if (node) {
		for (struct ctl_table *entry = table; entry->procname; entry++, node++)
			node->header = head;
	}
}

void erase_header(struct sysctl_header *head)
{
	for (struct ctl_table *entry = head->ctl_table; entry->procname; entry++)
		erase_entry(head, entry);
}

int insert_links(struct sysctl_header *head);
void put_links(struct sysctl_header *header);

int insert_header(struct sysctl_dir *dir, struct sysctl_header *header)
{
	struct ctl_table *entry;
	int err;

	/* Is this a permanently empty directory? */
	if (dir->header.ctl_table[0].child == sysctl_mount_point)
		return -EROFS;
	/* Am I creating a permanently empty directory? */
	if (header->ctl_table == sysctl_mount_point) {
		if (!RB_EMPTY_ROOT(&dir->root))
			return -EINVAL;
		dir->header.ctl_table[0].child = sysctl_mount_point;
	}

	dir->header.nreg++;
	header->parent = dir;
	err = insert_links(header);
	if (err)
		goto fail_links;
	for (entry = header->ctl_table; entry->procname; entry++) {
		err = insert_entry(header, entry);
		if (err)
			goto fail;
	}
	return 0;
fail:
	while (entry-- != header->ctl_table)
		erase_entry(header, entry);
	put_links(header);
fail_links:
	if (header->ctl_table == sysctl_mount_point)
		dir->header.ctl_table[0].child = nullptr;
	header->parent = nullptr;
	dir->header.nreg--;
	return err;
}

/* Called under sysctl_lock. */
bool use_table(struct sysctl_header *p)
{
	if (unlikely(p->unregistering))
		return false;
	p->used++;
	return true;
}

void unuse_table(struct sysctl_header *p)
{
	if (!--p->used)
		if (unlikely(p->unregistering) && !IS_ERR(p->unregistering))
			complete(p->unregistering);
}

void proc_sys_invalidate_dcache(struct sysctl_header *head)
{
	proc_invalidate_siblings_dcache(&head->inodes, &sysctl_lock);
}

/* Called under sysctl_lock; returns with it held. */
void start_unregistering(struct sysctl_header *p)
{
	if (unlikely(p->used)) {
		struct completion wait;
		init_completion(&wait);
		p->unregistering = &wait;
		spin_unlock(&sysctl_lock);
		wait_for_completion(&wait);
	} else {
		/* Anything non-null; nobody waits on it. */
		p->unregistering = (struct completion *)ERR_PTR(-EINVAL);
		spin_unlock(&sysctl_lock);
	}
	/* Drop the cached names: the entries are about to go. */
	proc_sys_invalidate_dcache(p);
	spin_lock(&sysctl_lock);
	erase_header(p);
}

void drop_sysctl_table(struct sysctl_header *header)
{
	struct sysctl_dir *parent = header->parent;

	if (--header->nreg)
		return;
	if (parent) {
		put_links(header);
		start_unregistering(header);
	}
	if (!--header->count)
		free_header_rcu(header);
	if (parent)
		drop_sysctl_table(&parent->header);
}

struct ctl_table *lookup_entry(struct sysctl_header **phead, struct sysctl_dir *dir, const char *name,
			       int namelen)
{
	struct sysctl_header *head;
	struct ctl_table *entry;

	spin_lock(&sysctl_lock);
	entry = find_entry(&head, dir, name, namelen);
	if (entry && use_table(head))
		*phead = head;
	else
		entry = nullptr;
	spin_unlock(&sysctl_lock);
	return entry;
}

struct sysctl_node *first_usable_entry(struct rbtree_node *node)
{
	for (; node; node = rb_next(node)) {
		struct sysctl_node *ctl_node = rb_entry(node, struct sysctl_node, node);
		if (use_table(ctl_node->header))
			return ctl_node;
	}
	return nullptr;
}

void first_entry(struct sysctl_dir *dir, struct sysctl_header **phead, struct ctl_table **pentry)
{
	struct sysctl_header *head = nullptr;
	struct ctl_table *entry = nullptr;
	struct sysctl_node *ctl_node;

	spin_lock(&sysctl_lock);
	ctl_node = first_usable_entry(rb_first(&dir->root));
	spin_unlock(&sysctl_lock);
	if (ctl_node) {
		head = ctl_node->header;
		entry = &head->ctl_table[ctl_node - head->node];
	}
	*phead = head;
	*pentry = entry;
}

void next_entry(struct sysctl_header **phead, struct ctl_table **pentry)
{
	struct sysctl_header *head = *phead;
	struct ctl_table *entry = *pentry;
	struct sysctl_node *ctl_node = &head->node[entry - head->ctl_table];

	spin_lock(&sysctl_lock);
	unuse_table(head);
	ctl_node = first_usable_entry(rb_next(&ctl_node->node));
	spin_unlock(&sysctl_lock);
	head = nullptr;
	if (ctl_node) {
		head = ctl_node->header;
		entry = &head->ctl_table[ctl_node - head->node];
	}
	*phead = head;
	*pentry = entry;
}

int test_perm(int mode, int op)
{
	if (uid_eq(current_euid(), GLOBAL_ROOT_UID))
		mode >>= 6;
	else if (in_egroup_p(GLOBAL_ROOT_GID))
		mode >>= 3;
	if ((op & ~mode & (MAY_READ | MAY_WRITE | MAY_EXEC)) == 0)
		return 0;
	return -EACCES;
}

struct sysctl_dir *new_dir(struct sysctl_set *set, const char *name, int namelen)
{
	struct ctl_table *table;
	struct sysctl_dir *new_d;
	struct sysctl_node *node;
	char *new_name;

	new_d = (struct sysctl_dir *)kzalloc(sizeof(*new_d) + sizeof(struct sysctl_node) +
						     sizeof(struct ctl_table) * 2 + (size_t)namelen + 1,
					     GFP_KERNEL);
	if (!new_d)
		return nullptr;
	node = (struct sysctl_node *)(new_d + 1);
	table = (struct ctl_table *)(node + 1);
	new_name = (char *)(table + 2);
	memcpy(new_name, name, (size_t)namelen);
	table[0].procname = new_name;
	table[0].mode = S_IFDIR | S_IRUGO | S_IXUGO;
	init_header(&new_d->header, set->dir.header.root, set, node, table);
	return new_d;
}

/* Called under sysctl_lock. */
struct sysctl_dir *find_subdir(struct sysctl_dir *dir, const char *name, int namelen)
{
	struct sysctl_header *head;
	struct ctl_table *entry = find_entry(&head, dir, name, namelen);
	if (!entry)
		return (struct sysctl_dir *)ERR_PTR(-ENOENT);
	if (!S_ISDIR(entry->mode))
		return (struct sysctl_dir *)ERR_PTR(-ENOTDIR);
	return container_of(head, struct sysctl_dir, header);
}

/* Takes a registration on dir's subdirectory name (made if missing) and
 * drops the caller's on dir. */
struct sysctl_dir *get_subdir(struct sysctl_dir *dir, const char *name, int namelen)
{
	struct sysctl_set *set = dir->header.set;
	struct sysctl_dir *subdir, *new_d = nullptr;
	int err;

	spin_lock(&sysctl_lock);
	subdir = find_subdir(dir, name, namelen);
	if (!IS_ERR(subdir))
		goto found;
	if (PTR_ERR(subdir) != -ENOENT)
		goto failed;

	spin_unlock(&sysctl_lock);
	new_d = new_dir(set, name, namelen);
	spin_lock(&sysctl_lock);
	subdir = (struct sysctl_dir *)ERR_PTR(-ENOMEM);
	if (!new_d)
		goto failed;

	/* Was the subdirectory added while we dropped the lock? */
	subdir = find_subdir(dir, name, namelen);
	if (!IS_ERR(subdir))
		goto found;
	if (PTR_ERR(subdir) != -ENOENT)
		goto failed;

	/* Nope.  Use the our freshly made directory entry. */
	err = insert_header(dir, &new_d->header);
	subdir = (struct sysctl_dir *)ERR_PTR(err);
	if (err)
		goto failed;
	subdir = new_d;
found:
	subdir->header.nreg++;
failed:
	if (IS_ERR(subdir)) {
		pr_err("sysctl could not get directory: ");
		sysctl_print_dir(dir);
		pr_cont("/%*.*s %ld\n", namelen, namelen, name, PTR_ERR(subdir));
	}
	drop_sysctl_table(&dir->header);
	if (new_d)
		drop_sysctl_table(&new_d->header);
	spin_unlock(&sysctl_lock);
	return subdir;
}

/* Called under sysctl_lock: the directory of the same path in another
 * set. */
struct sysctl_dir *xlate_dir(struct sysctl_set *set, struct sysctl_dir *dir)
{
	if (!dir->header.parent)
		return &set->dir;
	struct sysctl_dir *parent = xlate_dir(set, dir->header.parent);
	if (IS_ERR(parent))
		return parent;
	const char *procname = dir->header.ctl_table[0].procname;
	return find_subdir(parent, procname, (int)strlen(procname));
}

struct sysctl_set *lookup_header_set(struct sysctl_root *root)
{
	return root->lookup ? root->lookup(root) : &root->default_set;
}

/* Replaces a link entry by the entry of the same place in the set the
 * link's root gives the current task. */
int sysctl_follow_link(struct sysctl_header **phead, struct ctl_table **pentry)
{
	int ret;
	spin_lock(&sysctl_lock);
	auto *root = (struct sysctl_root *)(*pentry)->data;
	struct sysctl_dir *dir = xlate_dir(lookup_header_set(root), (*phead)->parent);
	if (IS_ERR(dir)) {
		ret = (int)PTR_ERR(dir);
	} else {
		const char *procname = (*pentry)->procname;
		struct sysctl_header *head = nullptr;
		struct ctl_table *entry = find_entry(&head, dir, procname, (int)strlen(procname));
		ret = -ENOENT;
		if (entry && use_table(head)) {
			unuse_table(*phead);
			*phead = head;
			*pentry = entry;
			ret = 0;
		}
	}
	spin_unlock(&sysctl_lock);
	return ret;
}

/* One allocation: the header, its nodes, a table of links to root's
 * entries of the same names, and the names. */
struct sysctl_header *new_links(struct sysctl_dir *dir, struct ctl_table *table, struct sysctl_root *link_root)
{
	int nr_entries = 0;
	size_t name_bytes = 0;
	for (struct ctl_table *entry = table; entry->procname; entry++) {
		nr_entries++;
		name_bytes += strlen(entry->procname) + 1;
	}
	auto *links = (struct sysctl_header *)kzalloc(sizeof(struct sysctl_header) +
							      sizeof(struct sysctl_node) * (size_t)nr_entries +
							      sizeof(struct ctl_table) * (size_t)(nr_entries + 1) +
							      name_bytes,
						      GFP_KERNEL);
	if (!links)
		return nullptr;
	auto *node = (struct sysctl_node *)(links + 1);
	auto *link_table = (struct ctl_table *)(node + nr_entries);
	auto *link_name = (char *)&link_table[nr_entries + 1];
	struct ctl_table *link = link_table;
	for (struct ctl_table *entry = table; entry->procname; link++, entry++) {
		size_t len = strlen(entry->procname) + 1;
		memcpy(link_name, entry->procname, len);
		link->procname = link_name;
		link->mode = S_IFLNK | S_IRWXUGO;
		link->data = link_root;
		link_name += len;
	}
	init_header(links, dir->header.root, dir->header.set, node, link_table);
	links->nreg = nr_entries;
	return links;
}

/* Whether dir already holds, for every entry of the table, a directory
 * for a directory or a link to root; if so each takes a registration. */
bool get_links(struct sysctl_dir *dir, struct ctl_table *table, struct sysctl_root *link_root)
{
	struct sysctl_header *head;
	for (struct ctl_table *entry = table; entry->procname; entry++) {
		const char *procname = entry->procname;
		struct ctl_table *link = find_entry(&head, dir, procname, (int)strlen(procname));
		if (!link)
			return false;
		if (S_ISDIR(link->mode) && S_ISDIR(entry->mode))
			continue;
		if (S_ISLNK(link->mode) && link->data == link_root)
			continue;
		return false;
	}
	for (struct ctl_table *entry = table; entry->procname; entry++) {
		const char *procname = entry->procname;
		find_entry(&head, dir, procname, (int)strlen(procname));
		head->nreg++;
	}
	return true;
}

/* Called under sysctl_lock, which it may drop: a header of another set
 * than the global one is reached through links in the global tree. */
int insert_links(struct sysctl_header *head)
{
	struct sysctl_set *root_set = &sysctl_table_root.default_set;
	if (head->set == root_set)
		return 0;
	struct sysctl_dir *core_parent = xlate_dir(root_set, head->parent);
	if (IS_ERR(core_parent))
		return 0;
	if (get_links(core_parent, head->ctl_table, head->root))
		return 0;
	core_parent->header.nreg++;
	spin_unlock(&sysctl_lock);
	struct sysctl_header *links = new_links(core_parent, head->ctl_table, head->root);
	spin_lock(&sysctl_lock);
	int err = -ENOMEM;
	if (!links)
		goto out;
	err = 0;
	if (get_links(core_parent, head->ctl_table, head->root)) {
		kfree(links);
		goto out;
	}
	err = insert_header(core_parent, links);
	if (err)
		kfree(links);
out:
	drop_sysctl_table(&core_parent->header);
	return err;
}

/* Called under sysctl_lock: gives back the registrations insert_links
 * took. */
void put_links(struct sysctl_header *header)
{
	struct sysctl_set *root_set = &sysctl_table_root.default_set;
	struct sysctl_root *root = header->root;
	struct sysctl_dir *parent = header->parent;
	if (header->set == root_set)
		return;
	struct sysctl_dir *core_parent = xlate_dir(root_set, parent);
	if (IS_ERR(core_parent))
		return;
	for (struct ctl_table *entry = header->ctl_table; entry->procname; entry++) {
		struct sysctl_header *link_head;
		const char *name = entry->procname;
		struct ctl_table *link = find_entry(&link_head, core_parent, name, (int)strlen(name));
		if (link && ((S_ISDIR(link->mode) && S_ISDIR(entry->mode)) ||
			     (S_ISLNK(link->mode) && link->data == root))) {
			drop_sysctl_table(link_head);
		} else {
			pr_err("sysctl link missing during unregister: ");
			sysctl_print_dir(parent);
			pr_cont("%s\n", name);
		}
	}
}

void sysctl_err(const char *path, struct ctl_table *table, const char *reason)
{
	pr_err("sysctl table check failed: %s/%s %s\n", path, table->procname, reason);
}

int sysctl_check_table_array(const char *path, struct ctl_table *table)
{
	int err = 0;

	if ((table->proc_handler == proc_douintvec || table->proc_handler == proc_douintvec_minmax) &&
	    table->maxlen != (int)sizeof(unsigned int)) {
		sysctl_err(path, table, "array not allowed");
		err = -EINVAL;
	}
	if (table->proc_handler == proc_dou8vec_minmax && table->maxlen != (int)sizeof(u8)) {
		sysctl_err(path, table, "array not allowed");
		err = -EINVAL;
	}
	return err;
}

int sysctl_check_table(const char *path, struct ctl_table *table)
{
	int err = 0;

	for (; table->procname; table++) {
		if (table->child) {
			sysctl_err(path, table, "Not a file");
			err = -EINVAL;
		}
		if (table->proc_handler == proc_dostring || table->proc_handler == proc_dointvec ||
		    table->proc_handler == proc_douintvec || table->proc_handler == proc_douintvec_minmax ||
		    table->proc_handler == proc_dointvec_minmax || table->proc_handler == proc_dou8vec_minmax ||
		    table->proc_handler == proc_dointvec_jiffies ||
		    table->proc_handler == proc_dointvec_userhz_jiffies ||
		    table->proc_handler == proc_dointvec_ms_jiffies ||
		    table->proc_handler == proc_doulongvec_minmax ||
		    table->proc_handler == proc_doulongvec_ms_jiffies_minmax) {
			if (!table->data) {
				sysctl_err(path, table, "No data");
				err = -EINVAL;
			}
			if (!table->maxlen) {
				sysctl_err(path, table, "No maxlen");
				err = -EINVAL;
			} else if (sysctl_check_table_array(path, table)) {
				err = -EINVAL;
			}
		}
		if (!table->proc_handler) {
			sysctl_err(path, table, "No proc_handler");
			err = -EINVAL;
		}
		if ((table->mode & (S_IRUGO | S_IWUGO)) != table->mode) {
			char reason[24];
			snprintf(reason, sizeof(reason), "bogus .mode 0%o", table->mode);
			sysctl_err(path, table, reason);
			err = -EINVAL;
		}
	}
	return err;
}

int count_subheaders(struct ctl_table *table)
{
	int has_files = 0, nr_subheaders = 0;

	if (!table || !table->procname)
		return 1;
	for (struct ctl_table *entry = table; entry->procname; entry++) {
		if (entry->child)
			nr_subheaders += count_subheaders(entry->child);
		else
			has_files = 1;
	}
	return nr_subheaders + has_files;
}

int register_leaf_sysctl_tables(const char *path, char *pos, struct sysctl_header ***subheader,
				struct sysctl_set *set, struct ctl_table *table)
{
	struct ctl_table *ctl_table_arg = nullptr, *entry, *files;
	int nr_files = 0, nr_dirs = 0, err = -ENOMEM;

	for (entry = table; entry->procname; entry++) {
		if (entry->child)
			nr_dirs++;
		else
			nr_files++;
	}

	files = table;
	/* If there are mixed files and directories we need a new table. */
	if (nr_dirs && nr_files) {
		struct ctl_table *new_e;
		files = (struct ctl_table *)kcalloc((size_t)nr_files + 1, sizeof(struct ctl_table), GFP_KERNEL);
		if (!files)
			goto out;
		ctl_table_arg = files;
		for (new_e = files, entry = table; entry->procname; entry++) {
			if (entry->child)
				continue;
			*new_e = *entry;
			new_e++;
		}
	}

	/* Register everything except a directory full of subdirectories. */
	if (nr_files || !nr_dirs) {
		struct sysctl_header *header = __register_sysctl_table(set, path, files);
		if (!header) {
			kfree(ctl_table_arg);
			goto out;
		}
		/* Remember if we need to free the file table. */
		header->ctl_table_arg = ctl_table_arg;
		**subheader = header;
		(*subheader)++;
	}

	/* Recurse into the subdirectories. */
	for (entry = table; entry->procname; entry++) {
		char *child_pos;

		if (!entry->child)
			continue;
		err = -ENAMETOOLONG;
		child_pos = path_append(pos, entry->procname);
		if (!child_pos)
			goto out;
		if ((size_t)(child_pos - path) + 2 > PATH_MAX)
			goto out;
		child_pos[0] = '/';
		child_pos[1] = '\0';
		child_pos++;
		err = register_leaf_sysctl_tables(path, child_pos, subheader, set, entry->child);
		pos[0] = '\0';
		if (err)
			goto out;
	}
	err = 0;
out:
	/* On failure our caller will unregister all registered subheaders. */
	return err;
}

/* /proc/sys. */
struct sysctl_header *grab_header(struct inode *inode)
{
	struct sysctl_header *head = PROC_I(inode)->sysctl_head;
	if (!head) {
		sysctl_root_setup();
		head = &sysctl_table_root.default_set.dir.header;
	}
	return sysctl_head_grab(head);
}

extern const struct inode_operations proc_sys_inode_operations;
extern const struct file_operations proc_sys_file_operations;
extern const struct inode_operations proc_sys_dir_operations;
extern const struct file_operations proc_sys_dir_file_operations;
extern const struct dentry_operations proc_sys_dentry_operations;

struct inode *proc_sys_make_inode(struct super_block *sb, struct sysctl_header *head, struct ctl_table *table)
{
	struct sysctl_root *root = head->root;
	struct inode *inode;
	struct proc_inode *ei;

	inode = new_inode(sb);
	if (!inode)
		return (struct inode *)ERR_PTR(-ENOMEM);
	inode->i_ino = get_next_ino();
	ei = PROC_I(inode);

	spin_lock(&sysctl_lock);
	if (unlikely(head->unregistering)) {
		spin_unlock(&sysctl_lock);
		iput(inode);
		return (struct inode *)ERR_PTR(-ENOENT);
	}
	ei->sysctl_head = head;
	ei->sysctl_entry = table;
	hlist_add_head_rcu(&ei->siblings, &head->inodes);
	head->count++;
	spin_unlock(&sysctl_lock);

	inode->i_mtime = inode->i_atime = inode->i_ctime = current_time(inode);
	inode->i_mode = table->mode;
	if (!S_ISDIR(table->mode)) {
		inode->i_mode |= S_IFREG;
		inode->i_op = &proc_sys_inode_operations;
		inode->i_fop = &proc_sys_file_operations;
	} else {
		inode->i_op = &proc_sys_dir_operations;
		inode->i_fop = &proc_sys_dir_file_operations;
		if (table->child == sysctl_mount_point)
			make_empty_dir_inode(inode);
	}
	if (root->set_ownership) {
		root->set_ownership(head, table, &inode->i_uid, &inode->i_gid);
	} else {
		inode->i_uid = GLOBAL_ROOT_UID;
		inode->i_gid = GLOBAL_ROOT_GID;
	}
	return inode;
}

struct dentry *proc_sys_lookup(struct inode *dir, struct dentry *dentry, unsigned int)
{
	struct sysctl_header *head = grab_header(dir);
	struct sysctl_header *h = nullptr;
	const struct name_component *name = &dentry->d_name;
	struct ctl_table *p;
	struct inode *inode;
	struct dentry *err = (struct dentry *)ERR_PTR(-ENOENT);
	struct sysctl_dir *ctl_dir;

	if (IS_ERR(head))
		return (struct dentry *)ERR_CAST(head);

	ctl_dir = container_of(head, struct sysctl_dir, header);
	p = lookup_entry(&h, ctl_dir, (const char *)name->name, (int)name->len);
	if (!p)
		goto out;
	if (S_ISLNK(p->mode)) {
		int ret = sysctl_follow_link(&h, &p);
		if (ret) {
			err = (struct dentry *)ERR_PTR(ret);
			sysctl_head_finish(h);
			goto out;
		}
	}

	d_set_d_op(dentry, &proc_sys_dentry_operations);
	inode = proc_sys_make_inode(dir->i_sb, h ? h : head, p);
	err = (struct dentry *)ERR_CAST(inode);
	if (!IS_ERR(inode))
		err = d_splice_alias(inode, dentry);
	if (h)
		sysctl_head_finish(h);
out:
	sysctl_head_finish(head);
	return err;
}

long proc_sys_call_handler(struct inode *inode, void *ubuf, size_t count, loff_t *ppos, int write)
{
	struct sysctl_header *head = grab_header(inode);
	struct ctl_table *table = PROC_I(inode)->sysctl_entry;
	char *kbuf;
	long error;

	if (IS_ERR(head))
		return PTR_ERR(head);

	/* At this point we know that the sysctl was not unregistered and
	 * won't be until we finish. */
	error = -EPERM;
	if (sysctl_perm(head, table, write ? MAY_WRITE : MAY_READ))
		goto out;
	error = -EINVAL;
	if (!table->proc_handler)
		goto out;

	/* Don't even try if the size is too large. */
	error = -ENOMEM;
	if (count >= 4UL * 1024 * 1024)
		goto out;
	kbuf = (char *)kvzalloc(count + 1, GFP_KERNEL);
	if (!kbuf)
		goto out;

	if (write) {
		error = -EFAULT;
		if (!proc_copy_in(kbuf, (const char *)ubuf, count)) {
			kvfree(kbuf);
			goto out;
		}
		kbuf[count] = '\0';
	}

	error = table->proc_handler(table, write, kbuf, &count, ppos);
	if (error)
		goto out_free_buf;

	if (!write && !proc_copy_out((char *)ubuf, kbuf, count)) {
		error = -EFAULT;
		goto out_free_buf;
	}
	error = (long)count;
out_free_buf:
	kvfree(kbuf);
out:
	sysctl_head_finish(head);
	return error;
}

long proc_sys_read(struct file *filp, char *buf, size_t count, loff_t *ppos)
{
	return proc_sys_call_handler(file_inode(filp), buf, count, ppos, 0);
}

long proc_sys_write(struct file *filp, const char *buf, size_t count, loff_t *ppos)
{
	return proc_sys_call_handler(file_inode(filp), const_cast<char *>(buf), count, ppos, 1);
}

int proc_sys_open(struct inode *inode, struct file *filp)
{
	struct sysctl_header *head = grab_header(inode);
	struct ctl_table *table = PROC_I(inode)->sysctl_entry;

	/* sysctl was unregistered */
	if (IS_ERR(head))
		return (int)PTR_ERR(head);
	if (table->poll)
		filp->private_data = (void *)(unsigned long)atomic_read(&table->poll->event);
	sysctl_head_finish(head);
	return 0;
}

constexpr unsigned POLLIN_ = 0x1, POLLPRI_ = 0x2, POLLOUT_ = 0x4, POLLERR_ = 0x8, POLLHUP_ = 0x10,
		   POLLRDNORM_ = 0x40, POLLWRNORM_ = 0x100;

unsigned proc_sys_poll(struct file *filp, struct poll_table_struct *)
{
	struct inode *inode = file_inode(filp);
	struct sysctl_header *head = grab_header(inode);
	struct ctl_table *table = PROC_I(inode)->sysctl_entry;
	unsigned ret = POLLIN_ | POLLRDNORM_ | POLLOUT_ | POLLWRNORM_;
	unsigned long event;

	/* sysctl was unregistered */
	if (IS_ERR(head))
		return POLLERR_ | POLLHUP_;
	if (!table->proc_handler)
		goto out;
	if (!table->poll)
		goto out;
	event = (unsigned long)filp->private_data;
	if (event != (unsigned long)atomic_read(&table->poll->event)) {
		filp->private_data = (void *)(unsigned long)atomic_read(&table->poll->event);
		ret = POLLIN_ | POLLRDNORM_ | POLLERR_ | POLLPRI_;
	}
out:
	sysctl_head_finish(head);
	return ret;
}

loff_t proc_sys_llseek(struct file *file, loff_t offset, int whence)
{
	return proc_dir_llseek(file, offset, whence);
}

bool proc_sys_fill_cache(struct file *file, struct dir_context *ctx, struct sysctl_header *head,
			 struct ctl_table *table)
{
	struct dentry *child, *dir = file->f_path.dentry;
	struct inode *inode;
	struct name_component qname;
	unsigned ino;
	unsigned type;

	qname.name = (const unsigned char *)table->procname;
	qname.len = (u32)strlen(table->procname);
	qname.hash = full_name_hash(dir, table->procname, qname.len);

	child = d_lookup(dir, &qname);
	if (!child) {
		child = d_alloc(dir, &qname);
		if (!child)
			return false;
		inode = proc_sys_make_inode(dir->d_sb, head, table);
		if (IS_ERR(inode)) {
			dput(child);
			return false;
		}
		d_set_d_op(child, &proc_sys_dentry_operations);
		struct dentry *res = d_splice_alias(inode, child);
		if (res) {
			dput(child);
			if (IS_ERR(res))
				return false;
			child = res;
		}
	}
	inode = child->d_inode;
	ino = (unsigned)inode->i_ino;
	type = inode->i_mode >> 12;
	dput(child);
	return dir_emit(ctx, qname.name ? (const char *)qname.name : "", (int)qname.len, ino, type);
}

/* A link that cannot be followed for the reader is left out. */
bool proc_sys_link_fill_cache(struct file *file, struct dir_context *ctx, struct sysctl_header *head,
			      struct ctl_table *table)
{
	bool ret = true;
	head = sysctl_head_grab(head);
	if (IS_ERR(head))
		return false;
	if (!sysctl_follow_link(&head, &table))
		ret = proc_sys_fill_cache(file, ctx, head, table);
	sysctl_head_finish(head);
	return ret;
}

bool scan(struct sysctl_header *head, struct ctl_table *table, unsigned long *pos, struct file *file,
	  struct dir_context *ctx)
{
	bool res;

	if ((*pos)++ < (unsigned long)ctx->pos)
		return true;
	if (S_ISLNK(table->mode))
		res = proc_sys_link_fill_cache(file, ctx, head, table);
	else
		res = proc_sys_fill_cache(file, ctx, head, table);
	if (res)
		ctx->pos = (loff_t)*pos;
	return res;
}

int proc_sys_readdir(struct file *file, struct dir_context *ctx)
{
	struct sysctl_header *head = grab_header(file_inode(file));
	struct sysctl_header *h = nullptr;
	struct ctl_table *entry;
	struct sysctl_dir *ctl_dir;
	unsigned long pos;

	if (IS_ERR(head))
		return (int)PTR_ERR(head);
	ctl_dir = container_of(head, struct sysctl_dir, header);

	if (!dir_emit_dots(file, ctx))
		goto out;
	pos = 2;
	for (first_entry(ctl_dir, &h, &entry); h; next_entry(&h, &entry)) {
		if (!scan(h, entry, &pos, file, ctx)) {
			sysctl_head_finish(h);
			break;
		}
	}
out:
	sysctl_head_finish(head);
	return 0;
}

int proc_sys_permission(struct user_namespace *, struct inode *inode, int mask)
{
	struct sysctl_header *head;
	struct ctl_table *table;
	int error;

	/* Executable files are not allowed under /proc/sys/. */
	if ((mask & MAY_EXEC) && S_ISREG(inode->i_mode))
		return -EACCES;
	head = grab_header(inode);
	if (IS_ERR(head))
		return (int)PTR_ERR(head);
	table = PROC_I(inode)->sysctl_entry;
	if (!table) /* global root - r-xr-xr-x */
		error = (mask & MAY_WRITE) ? -EACCES : 0;
	else /* Use the permissions on the sysctl table entry */
		error = sysctl_perm(head, table, mask & ~MAY_NOT_BLOCK);
	sysctl_head_finish(head);
	return error;
}

int proc_sys_getattr(struct user_namespace *mnt_userns, const struct path *path, struct kstat *stat, u32, unsigned int)
{
	struct inode *inode = path->dentry->d_inode;
	struct sysctl_header *head = grab_header(inode);
	struct ctl_table *table = PROC_I(inode)->sysctl_entry;

	if (IS_ERR(head))
		return (int)PTR_ERR(head);
	if (table)
		inode->i_mode = (umode_t)((inode->i_mode & S_IFMT) | table->mode);
	generic_fillattr(mnt_userns, inode, stat);
	sysctl_head_finish(head);
	return 0;
}

int sysctl_is_seen(struct sysctl_header *p)
{
	struct sysctl_set *set = p->set;
	int res;
	spin_lock(&sysctl_lock);
	if (p->unregistering)
		res = 0;
	else if (!set->is_seen)
		res = 1;
	else
		res = set->is_seen(set);
	spin_unlock(&sysctl_lock);
	return res;
}

int proc_sys_revalidate(struct dentry *dentry, unsigned int flags)
{
	if (flags & LK_RCU)
		return -ECHILD;
	return !PROC_I(dentry->d_inode)->sysctl_head->unregistering;
}

int proc_sys_delete(const struct dentry *dentry)
{
	return !!PROC_I(dentry->d_inode)->sysctl_head->unregistering;
}

int proc_sys_compare(const struct dentry *dentry, unsigned int len, const char *str,
		     const struct name_component *name)
{
	struct sysctl_header *head;
	struct inode *inode;

	inode = READ_ONCE(dentry->d_inode);
	if (!inode)
		return 1;
	if (name->len != len)
		return 1;
	if (memcmp(name->name, str, len))
		return 1;
	head = READ_ONCE(PROC_I(inode)->sysctl_head);
	return !head || !sysctl_is_seen(head);
}

const struct file_operations proc_sys_file_operations = {
	.llseek = proc_sys_llseek,
	.read = proc_sys_read,
	.write = proc_sys_write,
	.poll = proc_sys_poll,
	.open = proc_sys_open,
};

const struct file_operations proc_sys_dir_file_operations = {
	.llseek = proc_dir_llseek,
	.read = proc_dir_read,
	.readdir = proc_sys_readdir,
};

const struct inode_operations proc_sys_inode_operations = {
	.permission = proc_sys_permission,
	.getattr = proc_sys_getattr,
};

const struct inode_operations proc_sys_dir_operations = {
	.lookup = proc_sys_lookup,
	.permission = proc_sys_permission,
	.getattr = proc_sys_getattr,
};

const struct dentry_operations proc_sys_dentry_operations = {
	.d_revalidate = proc_sys_revalidate,
	.d_compare = proc_sys_compare,
	.d_delete = proc_sys_delete,
};

/* Command-line words that name sysctls without the "sysctl." prefix. */
struct sysctl_alias {
	const char *kernel_param;
	const char *sysctl_param;
};

constexpr struct sysctl_alias sysctl_aliases[] = {
	{ "hardlockup_all_cpu_backtrace", "kernel.hardlockup_all_cpu_backtrace" },
	{ "hung_task_panic", "kernel.hung_task_panic" },
	{ "numa_zonelist_order", "vm.numa_zonelist_order" },
	{ "softlockup_all_cpu_backtrace", "kernel.softlockup_all_cpu_backtrace" },
	{ "softlockup_panic", "kernel.softlockup_panic" },
};

const char *sysctl_find_alias(char *param)
{
	for (const auto &alias : sysctl_aliases)
		if (strcmp(alias.kernel_param, param) == 0)
			return alias.sysctl_param;
	return nullptr;
}

/* Writes val to the file at path below the mount's root. */
int sysctl_write_path(struct vfsmount *mnt, const char *path, const char *val, size_t len, long *written)
{
	struct path p;
	int err = vfs_path_lookup(mnt->mnt_root, mnt, path, LK_FOLLOW, &p);
	if (err)
		return err;
	struct inode *inode = p.dentry->d_inode;
	if (!S_ISREG(inode->i_mode)) {
		path_put(&p);
		return -EISDIR;
	}
	err = inode_permission(&init_user_ns, inode, MAY_WRITE | MAY_OPEN);
	if (err) {
		path_put(&p);
		return err;
	}
	loff_t pos = 0;
	*written = proc_sys_call_handler(inode, const_cast<char *>(val), len, &pos, 1);
	path_put(&p);
	return 0;
}

int process_sysctl_arg(char *param, char *val, const char *, void *arg)
{
	struct vfsmount **proc_mnt = (struct vfsmount **)arg;
	size_t len;
	char *path;
	long wret;
	int err;

	if (!strncmp(param, "sysctl", sizeof("sysctl") - 1)) {
		param += sizeof("sysctl") - 1;
		if (param[0] != '/' && param[0] != '.')
			return 0;
		param++;
	} else {
		param = (char *)sysctl_find_alias(param);
		if (!param)
			return 0;
	}

	if (!val)
		return -EINVAL;
	len = strlen(val);
	if (len == 0)
		return -EINVAL;

	/* To set sysctl options, we use a temporary mount of proc. */
	if (!*proc_mnt) {
		struct fs_type *proc_fs_type = get_fs_type("proc");
		if (!proc_fs_type) {
			pr_err("Failed to find procfs to set sysctl from command line\n");
			return 0;
		}
		*proc_mnt = kern_mount(proc_fs_type);
		put_filesystem(proc_fs_type);
		if (IS_ERR(*proc_mnt)) {
			pr_err("Failed to mount procfs to set sysctl from command line\n");
			*proc_mnt = nullptr;
			return 0;
		}
	}

	path = kasprintf(GFP_KERNEL, "sys/%s", param);
	if (!path)
		panic("%s: Failed to allocate path for %s\n", __func__, param);
	for (char *c = path; *c; c++)
		if (*c == '.')
			*c = '/';

	err = sysctl_write_path(*proc_mnt, path, val, len, &wret);
	if (err) {
		if (err == -ENOENT)
			pr_err("Failed to set sysctl parameter '%s=%s': parameter not found\n", param, val);
		else if (err == -EACCES)
			pr_err("Failed to set sysctl parameter '%s=%s': permission denied (read-only?)\n", param,
			       val);
		else
			pr_err("Error %pe opening proc file to set sysctl parameter '%s=%s'\n", ERR_PTR(err), param,
			       val);
		goto out;
	}
	if (wret < 0) {
		err = (int)wret;
		if (err == -EINVAL)
			pr_err("Failed to set sysctl parameter '%s=%s': invalid value\n", param, val);
		else
			pr_err("Error %pe writing to proc file to set sysctl parameter '%s=%s'\n", ERR_PTR(err),
			       param, val);
	} else if ((size_t)wret != len) {
		pr_err("Wrote only %ld bytes of %d writing to proc file %s to set sysctl parameter '%s=%s\n", wret,
		       (int)len, path, param, val);
	}
out:
	kfree(path);
	return 0;
}
} // namespace

struct ctl_table sysctl_mount_point[] = {
	{},
};

struct sysctl_header *sysctl_head_grab(struct sysctl_header *head)
{
	BUG_ON(!head);
	spin_lock(&sysctl_lock);
	if (!use_table(head))
		head = (struct sysctl_header *)ERR_PTR(-ENOENT);
	spin_unlock(&sysctl_lock);
	return head;
}

void sysctl_head_finish(struct sysctl_header *head)
{
	if (!head)
		return;
	spin_lock(&sysctl_lock);
	unuse_table(head);
	spin_unlock(&sysctl_lock);
}

int sysctl_perm(struct sysctl_header *head, struct ctl_table *table, int op)
{
	struct sysctl_root *root = head->root;
	int mode;

	if (root->permissions)
		mode = root->permissions(head, table);
	else
		mode = table->mode;
	return test_perm(mode, op);
}

void proc_sys_poll_notify(struct sysctl_poll *poll)
{
	if (!poll)
		return;
	atomic_inc(&poll->event);
	wake_up_interruptible(&poll->wait);
}

void proc_sys_evict_inode(struct inode *inode, struct sysctl_header *head)
{
	spin_lock(&sysctl_lock);
	hlist_del_init_rcu(&PROC_I(inode)->siblings);
	if (!--head->count)
		free_header_rcu(head);
	spin_unlock(&sysctl_lock);
}

struct sysctl_header *__register_sysctl_table(struct sysctl_set *set, const char *path, struct ctl_table *table)
{
	struct sysctl_root *root = set->dir.header.root;
	struct sysctl_header *header;
	const char *name, *nextname;
	struct sysctl_dir *dir;
	struct ctl_table *entry;
	struct sysctl_node *node;
	int nr_entries = 0;

	sysctl_root_setup();
	for (entry = table; entry->procname; entry++)
		nr_entries++;

	header = (struct sysctl_header *)kzalloc(sizeof(struct sysctl_header) +
							 sizeof(struct sysctl_node) * (size_t)nr_entries,
						 GFP_KERNEL);
	if (!header)
		return nullptr;

	node = (struct sysctl_node *)(header + 1);
	init_header(header, root, set, node, table);
	if (sysctl_check_table(path, table))
		goto fail;

	spin_lock(&sysctl_lock);
	dir = &set->dir;
	/* Reference moved down the directory tree by get_subdir. */
	dir->header.nreg++;
	spin_unlock(&sysctl_lock);

	/* Find the directory for the ctl_table. */
	for (name = path; name; name = nextname) {
		int namelen;
		nextname = strchr(name, '/');
		if (nextname) {
			namelen = (int)(nextname - name);
			nextname++;
		} else {
			namelen = (int)strlen(name);
		}
		if (namelen == 0)
			continue;

		dir = get_subdir(dir, name, namelen);
		if (IS_ERR(dir))
			goto fail;
	}

	spin_lock(&sysctl_lock);
	if (insert_header(dir, header))
		goto fail_put_dir_locked;

	drop_sysctl_table(&dir->header);
	spin_unlock(&sysctl_lock);
	return header;

fail_put_dir_locked:
	drop_sysctl_table(&dir->header);
	spin_unlock(&sysctl_lock);
fail:
	kfree(header);
	dump_stack();
	return nullptr;
}

struct sysctl_header *register_sysctl(const char *path, struct ctl_table *table)
{
	sysctl_root_setup();
	return __register_sysctl_table(&sysctl_table_root.default_set, path, table);
}

struct sysctl_header *__register_sysctl_paths(struct sysctl_set *set, const struct sysctl_path *path,
					      struct ctl_table *table)
{
	struct ctl_table *ctl_table_arg = table;
	int nr_subheaders = count_subheaders(table);
	struct sysctl_header *header = nullptr, **subheaders, **subheader;
	const struct sysctl_path *component;
	char *new_path, *pos;

	pos = new_path = (char *)kmalloc(PATH_MAX, GFP_KERNEL);
	if (!new_path)
		return nullptr;

	pos[0] = '\0';
	for (component = path; component->procname; component++) {
		size_t len = strlen(component->procname);
		if ((size_t)(pos - new_path) + len + 2 > PATH_MAX)
			goto out;
		pos = path_append(pos, component->procname);
		pos[0] = '/';
		pos[1] = '\0';
		pos++;
	}
	while (table->procname && table->child && !table[1].procname) {
		size_t len = strlen(table->procname);
		if ((size_t)(pos - new_path) + len + 2 > PATH_MAX)
			goto out;
		pos = path_append(pos, table->procname);
		pos[0] = '/';
		pos[1] = '\0';
		pos++;
		table = table->child;
	}
	if (nr_subheaders == 1) {
		header = __register_sysctl_table(set, new_path, table);
		if (header)
			header->ctl_table_arg = ctl_table_arg;
	} else {
		header = (struct sysctl_header *)kzalloc(sizeof(*header) + sizeof(*subheaders) * (size_t)nr_subheaders,
							 GFP_KERNEL);
		if (!header)
			goto out;

		subheaders = (struct sysctl_header **)(header + 1);
		subheader = subheaders;
		header->ctl_table_arg = ctl_table_arg;

		if (register_leaf_sysctl_tables(new_path, pos, &subheader, set, table))
			goto err_register_leaves;
	}
out:
	kfree(new_path);
	return header;

err_register_leaves:
	while (subheader > subheaders) {
		struct sysctl_header *subh = *(--subheader);
		struct ctl_table *t = subh->ctl_table_arg;
		unregister_sysctl_table(subh);
		kfree(t);
	}
	kfree(header);
	header = nullptr;
	goto out;
}

struct sysctl_header *register_sysctl_paths(const struct sysctl_path *path, struct ctl_table *table)
{
	sysctl_root_setup();
	return __register_sysctl_paths(&sysctl_table_root.default_set, path, table);
}

struct sysctl_header *register_sysctl_table(struct ctl_table *table)
{
	static const struct sysctl_path null_path[] = { {} };
	return register_sysctl_paths(null_path, table);
}

void unregister_sysctl_table(struct sysctl_header *header)
{
	int nr_subheaders;

	might_sleep();
	if (header == nullptr)
		return;

	nr_subheaders = count_subheaders(header->ctl_table_arg);
	if (unlikely(nr_subheaders > 1)) {
		struct sysctl_header **subheaders;
		int i;

		subheaders = (struct sysctl_header **)(header + 1);
		for (i = nr_subheaders - 1; i >= 0; i--) {
			struct sysctl_header *subh = subheaders[i];
			struct ctl_table *table = subh->ctl_table_arg;
			unregister_sysctl_table(subh);
			kfree(table);
		}
		kfree(header);
		return;
	}

	spin_lock(&sysctl_lock);
	drop_sysctl_table(header);
	spin_unlock(&sysctl_lock);
}

void setup_sysctl_set(struct sysctl_set *set, struct sysctl_root *root, int (*is_seen)(struct sysctl_set *))
{
	memset(set, 0, sizeof(*set));
	set->is_seen = is_seen;
	init_header(&set->dir.header, root, set, nullptr, root_table);
}

void retire_sysctl_set(struct sysctl_set *set)
{
	WARN_ON(!RB_EMPTY_ROOT(&set->dir.root));
}

int proc_sys_init(void)
{
	struct proc_dir_entry *proc_sys_root;

	sysctl_root_setup();
	proc_sys_root = proc_mkdir("sys", nullptr);
	if (!proc_sys_root)
		return -ENOMEM;
	proc_sys_root->inode_ops = &proc_sys_dir_operations;
	proc_sys_root->file_ops.dir = &proc_sys_dir_file_operations;
	proc_sys_root->nlink = 0;
	sysctl_init();
	return 0;
}

void do_sysctl_args(void)
{
	char *command_line;
	struct vfsmount *proc_mnt = nullptr;

	command_line = kstrdup(saved_command_line, GFP_KERNEL);
	if (!command_line)
		panic("%s: Failed to allocate copy of command line\n", __func__);

	parse_args("Setting sysctl args", command_line, nullptr, 0, -1, -1, &proc_mnt, process_sysctl_arg);

	if (proc_mnt)
		kern_unmount(proc_mnt);
	kfree(command_line);
}
