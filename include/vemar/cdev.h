/* Character devices: drivers claim ranges of device numbers and bind their
 * file_operations to them through a `cdev`; every character-device inode
 * opens through chrdev_open, which finds the driver (fs/char_dev.cpp). */
#pragma once

#include <vemar/fs.h>
#include <vemar/kref.h>
#include <vemar/list.h>

struct module;
struct seq_file;

/* The binding of a range of device numbers to a driver's operations.  The
 * reference count stands in for the driver-model object until that model
 * exists; `parent` is the owning device's reference holder. */
struct cdev {
	struct kref kobj;
	void *parent;
	bool dynamic;
	struct module *owner;
	const struct file_operations *ops;
	struct list_head list;
	dev_t dev;
	unsigned int count;
};

#define CHRDEV_MAJOR_MAX 512
#define CHRDEV_MAJOR_HASH_SIZE 255

__BEGIN_DECLS
extern const struct file_operations def_chr_fops;
int register_chrdev_region(dev_t from, unsigned count, const char *name);
int alloc_chrdev_region(dev_t *dev, unsigned baseminor, unsigned count, const char *name);
void unregister_chrdev_region(dev_t from, unsigned count);
int __register_chrdev(unsigned int major, unsigned int baseminor, unsigned int count, const char *name,
		      const struct file_operations *fops);
void __unregister_chrdev(unsigned int major, unsigned int baseminor, unsigned int count, const char *name);
void cdev_init(struct cdev *cdev, const struct file_operations *fops);
struct cdev *cdev_alloc(void);
int cdev_add(struct cdev *p, dev_t dev, unsigned count);
void cdev_del(struct cdev *p);
void cdev_put(struct cdev *p);
void cd_forget(struct inode *inode);
int chrdev_open(struct inode *inode, struct file *filp);
void chrdev_show(struct seq_file *f, long offset);
void chrdev_init(void);
__END_DECLS

static inline int register_chrdev(unsigned int major, const char *name, const struct file_operations *fops)
{
	return __register_chrdev(major, 0, 256, name, fops);
}
static inline void unregister_chrdev(unsigned int major, const char *name)
{
	__unregister_chrdev(major, 0, 256, name);
}
