// SPDX-License-Identifier: GPL-2.0
/* Character devices: the table of claimed device-number ranges (255 lists
 * by major, ordered by major and first minor, shown in /proc/devices),
 * the cdev objects that bind a range to a driver's operations, the map
 * from device numbers to cdevs, and chrdev_open.
 *
 * The map is a list of cdev ranges under chrdevs_lock, the lookup taking
 * a reference; it stands in for the driver model's device-number map. */
#include <vemar/cdev.h>
#include <vemar/file.h>
#include <vemar/fs.h>
#include <vemar/mutex.h>
#include <vemar/slab.h>
#include <vemar/string.h>
#include <vemar/printk.h>
#include <vemar/seq_file.h>
#include <vemar/bug.h>

namespace {
struct char_device_struct {
	struct char_device_struct *next;
	unsigned int major;
	unsigned int baseminor;
	int minorct;
	char name[64];
	struct cdev *cdev;
};

struct char_device_struct *chrdevs[CHRDEV_MAJOR_HASH_SIZE];
DEFINE_MUTEX(chrdevs_lock);
DEFINE_SPINLOCK(cdev_lock);

constexpr unsigned CHRDEV_MAJOR_DYN_END = 234;
constexpr unsigned CHRDEV_MAJOR_DYN_EXT_START = 511;
constexpr unsigned CHRDEV_MAJOR_DYN_EXT_END = 384;

inline int major_to_index(unsigned major) { return (int)(major % CHRDEV_MAJOR_HASH_SIZE); }

/* ---- the device-number map ---- */
struct probe {
	struct list_head list;
	dev_t dev;
	unsigned long range;
	struct cdev *data;
};
LIST_HEAD(cdev_map);

int exact_lock(struct cdev *p)
{
	return kref_get_unless_zero(&p->kobj) ? 0 : -1;
}

int cdev_map_add(dev_t dev, unsigned long range, struct cdev *data)
{
	struct probe *p = (struct probe *)kzalloc(sizeof(*p), GFP_KERNEL);
	if (!p)
		return -ENOMEM;
	p->dev = dev;
	p->range = range;
	p->data = data;
	mutex_lock(&chrdevs_lock);
	/* Newer bindings take precedence over older ones of the same number. */
	list_add(&p->list, &cdev_map);
	mutex_unlock(&chrdevs_lock);
	return 0;
}

void cdev_map_remove(dev_t dev, unsigned long range, struct cdev *data)
{
	mutex_lock(&chrdevs_lock);
	struct probe *p, *n;
	list_for_each_entry_safe(p, n, &cdev_map, list) {
		if (p->dev == dev && p->range == range && p->data == data) {
			list_del(&p->list);
			kfree(p);
			break;
		}
	}
	mutex_unlock(&chrdevs_lock);
}

struct cdev *cdev_map_lookup(dev_t dev)
{
	struct cdev *found = nullptr;
	mutex_lock(&chrdevs_lock);
	struct probe *p;
	list_for_each_entry(p, &cdev_map, list) {
		if (dev < p->dev || dev - p->dev >= p->range)
			continue;
		if (exact_lock(p->data) == 0) {
			found = p->data;
			break;
		}
	}
	mutex_unlock(&chrdevs_lock);
	/* Without a module loader there is no "char-major-%d-%d" alias to
	 * request, so an unclaimed number stays unclaimed. */
	return found;
}

int find_dynamic_major(void)
{
	int i;
	struct char_device_struct *cd;

	for (i = (int)(sizeof(chrdevs) / sizeof(chrdevs[0])) - 1; i >= (int)CHRDEV_MAJOR_DYN_END; i--) {
		if (chrdevs[i] == nullptr)
			return i;
	}
	for (i = (int)CHRDEV_MAJOR_DYN_EXT_START; i >= (int)CHRDEV_MAJOR_DYN_EXT_END; i--) {
		for (cd = chrdevs[major_to_index((unsigned)i)]; cd; cd = cd->next)
			if (cd->major == (unsigned)i)
				break;
		if (cd == nullptr)
			return i;
	}
	return -EBUSY;
}

struct char_device_struct *__register_chrdev_region(unsigned int major, unsigned int baseminor, int minorct,
						    const char *name)
{
	struct char_device_struct *cd, *curr, *prev = nullptr;
	int ret;
	int i;

	if (major >= CHRDEV_MAJOR_MAX) {
		pr_err("CHRDEV \"%s\" major requested (%u) is greater than the maximum (%u)\n", name, major,
		       CHRDEV_MAJOR_MAX - 1);
		return (struct char_device_struct *)ERR_PTR(-EINVAL);
	}
	if ((unsigned)minorct > MINORMASK + 1 - baseminor) {
		pr_err("CHRDEV \"%s\" minor range requested (%u-%u) is out of range of maximum range (%u-%u) for a single major\n",
		       name, baseminor, baseminor + (unsigned)minorct - 1, 0, MINORMASK);
		return (struct char_device_struct *)ERR_PTR(-EINVAL);
	}
	cd = (struct char_device_struct *)kzalloc(sizeof(*cd), GFP_KERNEL);
	if (cd == nullptr)
		return (struct char_device_struct *)ERR_PTR(-ENOMEM);

	mutex_lock(&chrdevs_lock);
	if (major == 0) {
		ret = find_dynamic_major();
		if (ret < 0) {
			pr_err("CHRDEV \"%s\" dynamic allocation region is full\n", name);
			goto out;
		}
		major = (unsigned)ret;
	}
	ret = -EBUSY;
	i = major_to_index(major);
	for (curr = chrdevs[i]; curr; prev = curr, curr = curr->next) {
		if (curr->major < major)
			continue;
		if (curr->major > major)
			break;
		if (curr->baseminor + (unsigned)curr->minorct <= baseminor)
			continue;
		if (curr->baseminor >= baseminor + (unsigned)minorct)
			break;
		goto out;
	}
	cd->major = major;
	cd->baseminor = baseminor;
	cd->minorct = minorct;
	strscpy(cd->name, name, sizeof(cd->name));
	if (!prev) {
		cd->next = curr;
		chrdevs[i] = cd;
	} else {
		cd->next = prev->next;
		prev->next = cd;
	}
	mutex_unlock(&chrdevs_lock);
	return cd;
out:
	mutex_unlock(&chrdevs_lock);
	kfree(cd);
	return (struct char_device_struct *)ERR_PTR(ret);
}

struct char_device_struct *__unregister_chrdev_region(unsigned major, unsigned baseminor, int minorct)
{
	struct char_device_struct *cd = nullptr, **cp;
	int i = major_to_index(major);

	mutex_lock(&chrdevs_lock);
	for (cp = &chrdevs[i]; *cp; cp = &(*cp)->next)
		if ((*cp)->major == major && (*cp)->baseminor == baseminor && (*cp)->minorct == minorct)
			break;
	if (*cp) {
		cd = *cp;
		*cp = cd->next;
	}
	mutex_unlock(&chrdevs_lock);
	return cd;
}

void cdev_purge(struct cdev *cdev)
{
	spin_lock(&cdev_lock);
	while (!list_empty(&cdev->list)) {
		struct inode *inode = container_of(cdev->list.next, struct inode, i_devices);
		list_del_init(&inode->i_devices);
		inode->i_cdev = nullptr;
	}
	spin_unlock(&cdev_lock);
}

void cdev_release(struct kref *kref)
{
	struct cdev *p = container_of(kref, struct cdev, kobj);
	cdev_purge(p);
	if (p->dynamic)
		kfree(p);
}

inline void cdev_unref(struct cdev *p)
{
	kref_put(&p->kobj, cdev_release);
}
} // namespace

int register_chrdev_region(dev_t from, unsigned count, const char *name)
{
	struct char_device_struct *cd;
	dev_t to = from + count;
	dev_t n, next;

	for (n = from; n < to; n = next) {
		next = MKDEV(MAJOR(n) + 1, 0);
		if (next > to)
			next = to;
		cd = __register_chrdev_region(MAJOR(n), MINOR(n), (int)(next - n), name);
		if (IS_ERR(cd))
			goto fail;
	}
	return 0;
fail:
	to = n;
	for (n = from; n < to; n = next) {
		next = MKDEV(MAJOR(n) + 1, 0);
		kfree(__unregister_chrdev_region(MAJOR(n), MINOR(n), (int)(next - n)));
	}
	return (int)PTR_ERR(cd);
}

int alloc_chrdev_region(dev_t *dev, unsigned baseminor, unsigned count, const char *name)
{
	struct char_device_struct *cd = __register_chrdev_region(0, baseminor, (int)count, name);
	if (IS_ERR(cd))
		return (int)PTR_ERR(cd);
	*dev = MKDEV(cd->major, cd->baseminor);
	return 0;
}

void unregister_chrdev_region(dev_t from, unsigned count)
{
	dev_t to = from + count;
	dev_t n, next;

	for (n = from; n < to; n = next) {
		next = MKDEV(MAJOR(n) + 1, 0);
		if (next > to)
			next = to;
		kfree(__unregister_chrdev_region(MAJOR(n), MINOR(n), (int)(next - n)));
	}
}

int __register_chrdev(unsigned int major, unsigned int baseminor, unsigned int count, const char *name,
		      const struct file_operations *fops)
{
	struct char_device_struct *cd = __register_chrdev_region(major, baseminor, (int)count, name);
	struct cdev *cdev;
	int err;

	if (IS_ERR(cd))
		return (int)PTR_ERR(cd);
	cdev = cdev_alloc();
	if (!cdev) {
		err = -ENOMEM;
		goto out2;
	}
	cdev->owner = fops->owner;
	cdev->ops = fops;
	err = cdev_add(cdev, MKDEV(cd->major, baseminor), count);
	if (err)
		goto out;
	cd->cdev = cdev;
	return major ? 0 : (int)cd->major;
out:
	cdev_unref(cdev);
out2:
	kfree(__unregister_chrdev_region(cd->major, baseminor, (int)count));
	return err;
}

void __unregister_chrdev(unsigned int major, unsigned int baseminor, unsigned int count, const char *)
{
	struct char_device_struct *cd = __unregister_chrdev_region(major, baseminor, (int)count);
	if (cd && cd->cdev)
		cdev_del(cd->cdev);
	kfree(cd);
}

void cdev_init(struct cdev *cdev, const struct file_operations *fops)
{
	memset(cdev, 0, sizeof(*cdev));
	INIT_LIST_HEAD(&cdev->list);
	kref_init(&cdev->kobj);
	cdev->ops = fops;
}

struct cdev *cdev_alloc(void)
{
	struct cdev *p = (struct cdev *)kzalloc(sizeof(struct cdev), GFP_KERNEL);
	if (p) {
		INIT_LIST_HEAD(&p->list);
		kref_init(&p->kobj);
		p->dynamic = true;
	}
	return p;
}

int cdev_add(struct cdev *p, dev_t dev, unsigned count)
{
	p->dev = dev;
	p->count = count;
	if (WARN_ON(dev == WHITEOUT_DEV))
		return -EBUSY;
	return cdev_map_add(dev, count, p);
}

void cdev_del(struct cdev *p)
{
	cdev_map_remove(p->dev, p->count, p);
	cdev_unref(p);
}

void cdev_put(struct cdev *p)
{
	if (p)
		cdev_unref(p);
}

void cd_forget(struct inode *inode)
{
	spin_lock(&cdev_lock);
	list_del_init(&inode->i_devices);
	inode->i_cdev = nullptr;
	inode->i_mapping = &inode->i_data;
	spin_unlock(&cdev_lock);
}

int chrdev_open(struct inode *inode, struct file *filp)
{
	struct cdev *p;
	struct cdev *new_cdev = nullptr;
	int ret = 0;

	spin_lock(&cdev_lock);
	p = (struct cdev *)inode->i_cdev;
	if (!p) {
		spin_unlock(&cdev_lock);
		new_cdev = cdev_map_lookup(inode->i_rdev);
		if (!new_cdev)
			return -ENXIO;
		spin_lock(&cdev_lock);
		p = (struct cdev *)inode->i_cdev;
		if (!p) {
			inode->i_cdev = p = new_cdev;
			list_add(&inode->i_devices, &p->list);
			new_cdev = nullptr;
		} else if (exact_lock(p)) {
			ret = -ENXIO;
		}
	} else if (exact_lock(p)) {
		ret = -ENXIO;
	}
	spin_unlock(&cdev_lock);
	if (new_cdev)
		cdev_unref(new_cdev);
	if (ret)
		return ret;

	const struct file_operations *fops = p->ops;
	if (!fops) {
		cdev_put(p);
		return -ENXIO;
	}
	filp->f_op = fops;
	if (filp->f_op->open) {
		ret = filp->f_op->open(inode, filp);
		if (ret) {
			cdev_put(p);
			return ret;
		}
	}
	return 0;
}

void chrdev_show(struct seq_file *f, long offset)
{
	struct char_device_struct *cd;

	mutex_lock(&chrdevs_lock);
	for (cd = chrdevs[major_to_index((unsigned)offset)]; cd; cd = cd->next) {
		if (cd->major == (unsigned)offset)
			seq_printf(f, "%3d %s\n", cd->major, cd->name);
	}
	mutex_unlock(&chrdevs_lock);
}

const struct file_operations def_chr_fops = {
	.llseek = noop_llseek,
	.open = chrdev_open,
};

void chrdev_init(void)
{
	/* The tables are static; nothing to allocate. */
}
