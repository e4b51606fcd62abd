/* Misc character devices (major 10).  A driver publishes one device node
 * without a major of its own: misc_register gives its record a minor
 * (the one it names, or the highest free one of the dynamic range), a
 * class device in "misc" and so a node in devtmpfs; opens of major 10 are
 * routed to the record's file operations.  /proc/misc lists the records. */
#include <vemar/miscdevice.h>
#include <vemar/fs.h>
#include <vemar/file.h>
#include <vemar/cdev.h>
#include <vemar/device.h>
#include <vemar/mutex.h>
#include <vemar/bitops.h>
#include <vemar/bitmap.h>
#include <vemar/seq_file.h>
#include <vemar/proc_fs.h>
#include <vemar/slab.h>
#include <vemar/printk.h>
#include <vemar/bug.h>
#include <vemar/init.h>
#include <vemar/errno.h>
#include <vemar/err.h>

namespace {

/* Newest first: a later record of the same minor is found before an
 * earlier one. */
LIST_HEAD(misc_list);
DEFINE_MUTEX(misc_mtx);
/* Bit i stands for minor 127 - i. */
DECLARE_BITMAP(misc_minors, DYNAMIC_MINORS);

struct class_ *misc_class;

struct mutex_guard {
	explicit mutex_guard(struct mutex *m) : m_(m) { mutex_lock(m_); }
	~mutex_guard() { mutex_unlock(m_); }
	mutex_guard(const mutex_guard &) = delete;
	mutex_guard &operator=(const mutex_guard &) = delete;

private:
	struct mutex *m_;
};

bool misc_listed(const struct miscdevice *misc)
{
	struct miscdevice *c;
	list_for_each_entry(c, &misc_list, list)
		if (c == misc)
			return true;
	return false;
}

/* ---- /proc/misc ------------------------------------------------------ */

void *misc_seq_start(struct seq_file *, loff_t *pos)
{
	mutex_lock(&misc_mtx);
	loff_t n = *pos;
	struct miscdevice *c;
	list_for_each_entry(c, &misc_list, list)
		if (n-- == 0)
			return c;
	return nullptr;
}

void *misc_seq_next(struct seq_file *, void *v, loff_t *pos)
{
	++*pos;
	struct miscdevice *c = (struct miscdevice *)v;
	return c->list.next == &misc_list ? nullptr : list_entry(c->list.next, struct miscdevice, list);
}

void misc_seq_stop(struct seq_file *, void *)
{
	mutex_unlock(&misc_mtx);
}

int misc_seq_show(struct seq_file *seq, void *v)
{
	const struct miscdevice *p = (const struct miscdevice *)v;
	seq_printf(seq, "%3i %s\n", p->minor, p->name ? p->name : "");
	return 0;
}

const struct seq_operations misc_seq_ops = {
	.start = misc_seq_start,
	.stop = misc_seq_stop,
	.next = misc_seq_next,
	.show = misc_seq_show,
};

/* ---- open routing ------------------------------------------------------ */

int misc_open(struct inode *inode, struct file *file)
{
	int minor = (int)MINOR(inode->i_rdev);
	mutex_guard guard(&misc_mtx);
	struct miscdevice *c, *found = nullptr;
	list_for_each_entry(c, &misc_list, list) {
		if (c->minor == minor) {
			found = c;
			break;
		}
	}
	/* Without a module loader there is no "char-major-10-%d" alias to
	 * ask for: an unclaimed minor stays unclaimed. */
	if (!found || !found->fops)
		return -ENODEV;
	file->private_data = found;
	file->f_op = found->fops;
	if (file->f_op->open)
		return file->f_op->open(inode, file);
	return 0;
}

const struct file_operations misc_fops = {
	.llseek = noop_llseek,
	.open = misc_open,
};

char *misc_devnode(struct device *dev, umode_t *mode)
{
	const struct miscdevice *c = (const struct miscdevice *)dev_get_drvdata(dev);
	if (!c)
		return nullptr;
	if (mode && c->mode)
		*mode = c->mode;
	if (c->nodename)
		return kstrdup(c->nodename, GFP_KERNEL);
	return nullptr;
}

} // namespace

extern "C" int misc_register(struct miscdevice *misc)
{
	bool is_dynamic = misc->minor == MISC_DYNAMIC_MINOR;
	INIT_LIST_HEAD(&misc->list);
	mutex_guard guard(&misc_mtx);

	if (is_dynamic) {
		unsigned long i = find_first_zero_bit(misc_minors, DYNAMIC_MINORS);
		if (i >= DYNAMIC_MINORS)
			return -EBUSY;
		misc->minor = DYNAMIC_MINORS - 1 - (int)i;
		set_bit(i, misc_minors);
	} else {
		struct miscdevice *c;
		list_for_each_entry(c, &misc_list, list)
			if (c->minor == misc->minor)
				return -EBUSY;
	}

	dev_t dev = MKDEV(MISC_MAJOR, (unsigned)misc->minor);
	misc->this_device =
		device_create_with_groups(misc_class, misc->parent, dev, misc, misc->groups, "%s", misc->name);
	if (IS_ERR(misc->this_device)) {
		int err = (int)PTR_ERR(misc->this_device);
		if (is_dynamic) {
			int i = DYNAMIC_MINORS - 1 - misc->minor;
			if (i >= 0 && i < DYNAMIC_MINORS)
				clear_bit((unsigned long)i, misc_minors);
			misc->minor = MISC_DYNAMIC_MINOR;
		}
		return err;
	}
	list_add(&misc->list, &misc_list);
	return 0;
}

extern "C" void misc_deregister(struct miscdevice *misc)
{
	mutex_guard guard(&misc_mtx);
	if (WARN_ON(!misc_listed(misc)))
		return;
	list_del(&misc->list);
	device_destroy(misc_class, MKDEV(MISC_MAJOR, (unsigned)misc->minor));
	int i = DYNAMIC_MINORS - 1 - misc->minor;
	if (i >= 0 && i < DYNAMIC_MINORS)
		clear_bit((unsigned long)i, misc_minors);
}

extern "C" int __init misc_init(void)
{
	struct proc_dir_entry *ret = proc_create_seq("misc", 0, nullptr, &misc_seq_ops);
	misc_class = class_create(nullptr, "misc");
	int err = (int)PTR_ERR(misc_class);
	if (IS_ERR(misc_class))
		goto fail_remove;
	if (register_chrdev(MISC_MAJOR, "misc", &misc_fops)) {
		err = -EIO;
		pr_err("unable to get major %d for misc devices\n", MISC_MAJOR);
		class_destroy(misc_class);
		goto fail_remove;
	}
	misc_class->devnode = misc_devnode;
	return 0;

fail_remove:
	if (ret)
		remove_proc_entry("misc", nullptr);
	return err;
}
subsys_initcall(misc_init);
