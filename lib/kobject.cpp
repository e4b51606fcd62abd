/* Kernel objects and sets: naming, the parent and set links, the sysfs
 * directory of an added object, and the release that runs once, from the
 * last put, after which the parent reference is dropped. */
#include <vemar/kobject.h>
#include <vemar/sysfs.h>
#include <vemar/slab.h>
#include <vemar/string.h>
#include <vemar/sprintf.h>
#include <vemar/printk.h>
#include <vemar/bug.h>
#include <vemar/dump_stack.h>
#include <vemar/errno.h>

namespace {
DEFINE_SPINLOCK(kobj_ns_type_lock);
const struct kobj_ns_type_operations *kobj_ns_ops_tbl[KOBJ_NS_TYPES];

int populate_dir(struct kobject *kobj)
{
	const struct kobj_type *t = get_ktype(kobj);
	int error = 0;
	if (t && t->default_attrs) {
		for (int i = 0; t->default_attrs[i]; i++) {
			error = sysfs_create_file(kobj, t->default_attrs[i]);
			if (error)
				break;
		}
	}
	return error;
}

int create_dir(struct kobject *kobj)
{
	const struct kobj_type *ktype = get_ktype(kobj);
	const struct kobj_ns_type_operations *ops;
	int error = sysfs_create_dir_ns(kobj, kobject_namespace(kobj));
	if (error)
		return error;
	error = populate_dir(kobj);
	if (!error && ktype)
		error = sysfs_create_groups(kobj, ktype->default_groups);
	if (error) {
		sysfs_remove_dir(kobj);
		return error;
	}
	/* The directory outlives an ancestor's removal while the object is
	 * still around. */
	kernfs_get(kobj->sd);

	ops = kobj_child_ns_ops(kobj);
	if (ops) {
		BUG_ON(ops->type <= KOBJ_NS_TYPE_NONE);
		BUG_ON(ops->type >= KOBJ_NS_TYPES);
		BUG_ON(!kobj_ns_type_registered(ops->type));
		kernfs_enable_ns(kobj->sd);
	}
	return 0;
}

int get_kobj_path_length(struct kobject *kobj)
{
	int length = 1;
	struct kobject *parent = kobj;
	do {
		if (!kobject_name(parent))
			return 0;
		length += (int)strlen(kobject_name(parent)) + 1;
		parent = parent->parent;
	} while (parent);
	return length;
}

void fill_kobj_path(struct kobject *kobj, char *path, int length)
{
	--length;
	for (struct kobject *parent = kobj; parent; parent = parent->parent) {
		int cur = (int)strlen(kobject_name(parent));
		length -= cur;
		memcpy(path + length, kobject_name(parent), (size_t)cur);
		*(path + --length) = '/';
	}
}

void kobj_kset_join(struct kobject *kobj)
{
	if (!kobj->kset)
		return;
	kset_get(kobj->kset);
	spin_lock(&kobj->kset->list_lock);
	list_add_tail(&kobj->entry, &kobj->kset->list);
	spin_unlock(&kobj->kset->list_lock);
}

void kobj_kset_leave(struct kobject *kobj)
{
	if (!kobj->kset)
		return;
	spin_lock(&kobj->kset->list_lock);
	list_del_init(&kobj->entry);
	spin_unlock(&kobj->kset->list_lock);
	kset_put(kobj->kset);
}

void kobject_init_internal(struct kobject *kobj)
{
	if (!kobj)
		return;
	kref_init(&kobj->kref);
	INIT_LIST_HEAD(&kobj->entry);
	kobj->state_in_sysfs = 0;
	kobj->state_add_uevent_sent = 0;
	kobj->state_remove_uevent_sent = 0;
	kobj->state_initialized = 1;
}

int kobject_add_internal(struct kobject *kobj)
{
	int error;
	struct kobject *parent;

	if (!kobj)
		return -ENOENT;
	if (!kobj->name || !kobj->name[0]) {
		WARN(1, "kobject: (%p): attempted to be registered with empty name!\n", kobj);
		return -EINVAL;
	}
	parent = kobject_get(kobj->parent);
	if (kobj->kset) {
		if (!parent)
			parent = kobject_get(&kobj->kset->kobj);
		kobj_kset_join(kobj);
		kobj->parent = parent;
	}

	error = create_dir(kobj);
	if (error) {
		kobj_kset_leave(kobj);
		kobject_put(parent);
		kobj->parent = nullptr;
		if (error == -EEXIST)
			pr_err("%s failed for %s with -EEXIST, don't try to register things with the same name in the same directory.\n",
			       "kobject_add_internal", kobject_name(kobj));
		else
			pr_err("%s failed for %s (error: %d parent: %s)\n", "kobject_add_internal",
			       kobject_name(kobj), error, parent ? kobject_name(parent) : "'none'");
	} else {
		kobj->state_in_sysfs = 1;
	}
	return error;
}

int kobject_add_varg(struct kobject *kobj, struct kobject *parent, const char *fmt, va_list vargs)
{
	int retval = kobject_set_name_vargs(kobj, fmt, vargs);
	if (retval) {
		pr_err("kobject: can not set name properly!\n");
		return retval;
	}
	kobj->parent = parent;
	return kobject_add_internal(kobj);
}

void __kobject_del(struct kobject *kobj)
{
	struct kernfs_node *sd = kobj->sd;
	const struct kobj_type *ktype = get_ktype(kobj);

	if (ktype)
		sysfs_remove_groups(kobj, ktype->default_groups);
	/* The automatic remove event, unless one was sent already. */
	if (kobj->state_add_uevent_sent && !kobj->state_remove_uevent_sent)
		kobject_uevent(kobj, KOBJ_REMOVE);
	sysfs_remove_dir(kobj);
	kernfs_put(sd);
	kobj->state_in_sysfs = 0;
	kobj_kset_leave(kobj);
	kobj->parent = nullptr;
}

void kobject_cleanup(struct kobject *kobj)
{
	struct kobject *parent = kobj->parent;
	const struct kobj_type *t = get_ktype(kobj);
	const char *name = kobj->name;

	if (kobj->state_in_sysfs) {
		/* The reference the object held on its parent is dropped
		 * last, after the release. */
		__kobject_del(kobj);
	} else {
		parent = nullptr;
	}
	if (t && t->release)
		t->release(kobj);
	kfree_const(name);
	kobject_put(parent);
}

void kobject_release(struct kref *kref)
{
	kobject_cleanup(container_of(kref, struct kobject, kref));
}

void dynamic_kobj_release(struct kobject *kobj)
{
	kfree(kobj);
}

void kset_release(struct kobject *kobj)
{
	kfree(container_of(kobj, struct kset, kobj));
}

void kset_get_ownership(struct kobject *kobj, kuid_t *uid, kgid_t *gid)
{
	if (kobj->parent)
		kobject_get_ownership(kobj->parent, uid, gid);
}

ssize_t kobj_attr_show(struct kobject *kobj, struct attribute *attr, char *buf)
{
	struct kobj_attribute *kattr = container_of(attr, struct kobj_attribute, attr);
	return kattr->show ? kattr->show(kobj, kattr, buf) : -EIO;
}

ssize_t kobj_attr_store(struct kobject *kobj, struct attribute *attr, const char *buf, size_t count)
{
	struct kobj_attribute *kattr = container_of(attr, struct kobj_attribute, attr);
	return kattr->store ? kattr->store(kobj, kattr, buf, count) : -EIO;
}
} // namespace

const struct sysfs_ops kobj_sysfs_ops = {
	.show = kobj_attr_show,
	.store = kobj_attr_store,
};

namespace {
const struct kobj_type dynamic_kobj_ktype = {
	.release = dynamic_kobj_release,
	.sysfs_ops = &kobj_sysfs_ops,
};

const struct kobj_type kset_ktype = {
	.release = kset_release,
	.sysfs_ops = &kobj_sysfs_ops,
	.get_ownership = kset_get_ownership,
};
} // namespace

const void *kobject_namespace(struct kobject *kobj)
{
	const struct kobj_ns_type_operations *ns_ops = kobj_ns_ops(kobj);
	if (!ns_ops || ns_ops->type == KOBJ_NS_TYPE_NONE)
		return nullptr;
	return kobj->ktype->namespace_ ? kobj->ktype->namespace_(kobj) : nullptr;
}

void kobject_get_ownership(struct kobject *kobj, kuid_t *uid, kgid_t *gid)
{
	*uid = GLOBAL_ROOT_UID;
	*gid = GLOBAL_ROOT_GID;
	if (kobj->ktype && kobj->ktype->get_ownership)
		kobj->ktype->get_ownership(kobj, uid, gid);
}

char *kobject_get_path(struct kobject *kobj, gfp_t gfp_mask)
{
	int len = get_kobj_path_length(kobj);
	if (len == 0)
		return nullptr;
	char *path = (char *)kzalloc((size_t)len, gfp_mask);
	if (!path)
		return nullptr;
	fill_kobj_path(kobj, path, len);
	return path;
}

int kobject_set_name_vargs(struct kobject *kobj, const char *fmt, va_list vargs)
{
	const char *s;

	if (kobj->name && !fmt)
		return 0;
	s = kvasprintf_const(GFP_KERNEL, fmt, vargs);
	if (!s)
		return -ENOMEM;
	/* A name is one path component: slashes become '!'. */
	if (strchr(s, '/')) {
		char *t = kstrdup(s, GFP_KERNEL);
		kfree_const(s);
		if (!t)
			return -ENOMEM;
		for (char *p = t; (p = strchr(p, '/')); p++)
			*p = '!';
		s = t;
	}
	kfree_const(kobj->name);
	kobj->name = s;
	return 0;
}

int kobject_set_name(struct kobject *kobj, const char *fmt, ...)
{
	va_list vargs;
	va_start(vargs, fmt);
	int retval = kobject_set_name_vargs(kobj, fmt, vargs);
	va_end(vargs);
	return retval;
}

void kobject_init(struct kobject *kobj, const struct kobj_type *ktype)
{
	const char *err_str;

	if (!kobj) {
		err_str = "invalid kobject pointer!";
		goto error;
	}
	if (!ktype) {
		err_str = "must have a ktype to be initialized properly!\n";
		goto error;
	}
	if (kobj->state_initialized) {
		pr_err("kobject (%p): tried to init an initialized object, something is seriously wrong.\n", kobj);
		dump_stack();
	}
	kobject_init_internal(kobj);
	kobj->ktype = ktype;
	return;

error:
	pr_err("kobject (%p): %s\n", kobj, err_str);
	dump_stack();
}

int kobject_add(struct kobject *kobj, struct kobject *parent, const char *fmt, ...)
{
	va_list args;
	int retval;

	if (!kobj)
		return -EINVAL;
	if (!kobj->state_initialized) {
		pr_err("kobject '%s' (%p): tried to add an uninitialized object, something is seriously wrong.\n",
		       kobject_name(kobj), kobj);
		dump_stack();
		return -EINVAL;
	}
	va_start(args, fmt);
	retval = kobject_add_varg(kobj, parent, fmt, args);
	va_end(args);
	return retval;
}

int kobject_init_and_add(struct kobject *kobj, const struct kobj_type *ktype, struct kobject *parent,
			 const char *fmt, ...)
{
	va_list args;
	int retval;

	kobject_init(kobj, ktype);
	va_start(args, fmt);
	retval = kobject_add_varg(kobj, parent, fmt, args);
	va_end(args);
	return retval;
}

int kobject_rename(struct kobject *kobj, const char *new_name)
{
	int error;
	const char *name;
	const char *old_name;

	kobj = kobject_get(kobj);
	if (!kobj)
		return -EINVAL;
	if (!kobj->parent) {
		kobject_put(kobj);
		return -EINVAL;
	}
	name = kstrdup_const(new_name, GFP_KERNEL);
	if (!name) {
		kobject_put(kobj);
		return -ENOMEM;
	}
	error = sysfs_rename_dir_ns(kobj, new_name, kobject_namespace(kobj));
	if (error) {
		kfree_const(name);
		kobject_put(kobj);
		return error;
	}
	old_name = kobj->name;
	kobj->name = name;
	kfree_const(old_name);
	kobject_put(kobj);
	return 0;
}

int kobject_move(struct kobject *kobj, struct kobject *new_parent)
{
	int error;
	struct kobject *old_parent;

	kobj = kobject_get(kobj);
	if (!kobj)
		return -EINVAL;
	new_parent = kobject_get(new_parent);
	if (!new_parent && kobj->kset)
		new_parent = kobject_get(&kobj->kset->kobj);
	error = sysfs_move_dir_ns(kobj, new_parent, kobject_namespace(kobj));
	if (error) {
		kobject_put(new_parent);
		kobject_put(kobj);
		return error;
	}
	old_parent = kobj->parent;
	kobj->parent = new_parent;
	kobject_put(old_parent);
	kobject_put(kobj);
	return 0;
}

void kobject_del(struct kobject *kobj)
{
	if (!kobj)
		return;
	struct kobject *parent = kobj->parent;
	__kobject_del(kobj);
	kobject_put(parent);
}

struct kobject *kobject_get(struct kobject *kobj)
{
	if (kobj) {
		if (!kobj->state_initialized)
			WARN(1, KERN_WARNING "kobject: '%s' (%p): is not initialized, yet kobject_get() is being called.\n",
			     kobject_name(kobj), kobj);
		kref_get(&kobj->kref);
	}
	return kobj;
}

struct kobject *kobject_get_unless_zero(struct kobject *kobj)
{
	if (!kobj)
		return nullptr;
	if (!kref_get_unless_zero(&kobj->kref))
		kobj = nullptr;
	return kobj;
}

void kobject_put(struct kobject *kobj)
{
	if (kobj) {
		if (!kobj->state_initialized)
			WARN(1, KERN_WARNING "kobject: '%s' (%p): is not initialized, yet kobject_put() is being called.\n",
			     kobject_name(kobj), kobj);
		kref_put(&kobj->kref, kobject_release);
	}
}

struct kobject *kobject_create(void)
{
	struct kobject *kobj = (struct kobject *)kzalloc(sizeof(*kobj), GFP_KERNEL);
	if (!kobj)
		return nullptr;
	kobject_init(kobj, &dynamic_kobj_ktype);
	return kobj;
}

struct kobject *kobject_create_and_add(const char *name, struct kobject *parent)
{
	struct kobject *kobj = kobject_create();
	if (!kobj)
		return nullptr;
	if (kobject_add(kobj, parent, "%s", name)) {
		kobject_put(kobj);
		kobj = nullptr;
	}
	return kobj;
}

void kset_init(struct kset *k)
{
	kobject_init_internal(&k->kobj);
	INIT_LIST_HEAD(&k->list);
	spin_lock_init(&k->list_lock);
}

int kset_register(struct kset *k)
{
	if (!k)
		return -EINVAL;
	kset_init(k);
	int err = kobject_add_internal(&k->kobj);
	if (err)
		return err;
	kobject_uevent(&k->kobj, KOBJ_ADD);
	return 0;
}

void kset_unregister(struct kset *k)
{
	if (!k)
		return;
	kobject_del(&k->kobj);
	kobject_put(&k->kobj);
}

struct kobject *kset_find_obj(struct kset *kset, const char *name)
{
	struct kobject *k;
	struct kobject *ret = nullptr;

	spin_lock(&kset->list_lock);
	list_for_each_entry(k, &kset->list, entry) {
		if (kobject_name(k) && !strcmp(kobject_name(k), name)) {
			ret = kobject_get_unless_zero(k);
			break;
		}
	}
	spin_unlock(&kset->list_lock);
	return ret;
}

struct kset *kset_create_and_add(const char *name, const struct kset_uevent_ops *uevent_ops,
				 struct kobject *parent_kobj)
{
	struct kset *kset = (struct kset *)kzalloc(sizeof(*kset), GFP_KERNEL);
	if (!kset)
		return nullptr;
	if (kobject_set_name(&kset->kobj, "%s", name)) {
		kfree(kset);
		return nullptr;
	}
	kset->uevent_ops = uevent_ops;
	kset->kobj.parent = parent_kobj;
	kset->kobj.ktype = &kset_ktype;
	kset->kobj.kset = nullptr;
	if (kset_register(kset)) {
		kfree_const(kset->kobj.name);
		kfree(kset);
		return nullptr;
	}
	return kset;
}

int kobj_ns_type_register(const struct kobj_ns_type_operations *ops)
{
	enum kobj_ns_type type = ops->type;
	int error;

	spin_lock(&kobj_ns_type_lock);
	error = -EINVAL;
	if (type >= KOBJ_NS_TYPES || type <= KOBJ_NS_TYPE_NONE)
		goto out;
	error = -EBUSY;
	if (kobj_ns_ops_tbl[type])
		goto out;
	error = 0;
	kobj_ns_ops_tbl[type] = ops;
out:
	spin_unlock(&kobj_ns_type_lock);
	return error;
}

int kobj_ns_type_registered(enum kobj_ns_type type)
{
	int registered = 0;
	spin_lock(&kobj_ns_type_lock);
	if (type > KOBJ_NS_TYPE_NONE && type < KOBJ_NS_TYPES)
		registered = kobj_ns_ops_tbl[type] != nullptr;
	spin_unlock(&kobj_ns_type_lock);
	return registered;
}

const struct kobj_ns_type_operations *kobj_child_ns_ops(struct kobject *parent)
{
	if (parent && parent->ktype && parent->ktype->child_ns_type)
		return parent->ktype->child_ns_type(parent);
	return nullptr;
}

const struct kobj_ns_type_operations *kobj_ns_ops(struct kobject *kobj)
{
	return kobj_child_ns_ops(kobj->parent);
}

namespace {
template <typename R, typename F>
R with_ns_ops(enum kobj_ns_type type, R dflt, F f)
{
	R r = dflt;
	spin_lock(&kobj_ns_type_lock);
	if (type > KOBJ_NS_TYPE_NONE && type < KOBJ_NS_TYPES && kobj_ns_ops_tbl[type])
		r = f(kobj_ns_ops_tbl[type]);
	spin_unlock(&kobj_ns_type_lock);
	return r;
}
} // namespace

bool kobj_ns_current_may_mount(enum kobj_ns_type type)
{
	return with_ns_ops(type, true, [](const kobj_ns_type_operations *o) { return o->current_may_mount(); });
}

void *kobj_ns_grab_current(enum kobj_ns_type type)
{
	return with_ns_ops(type, (void *)nullptr,
			   [](const kobj_ns_type_operations *o) { return o->grab_current_ns(); });
}

const void *kobj_ns_netlink(enum kobj_ns_type type, struct sock *sk)
{
	return with_ns_ops(type, (const void *)nullptr,
			   [sk](const kobj_ns_type_operations *o) { return o->netlink_ns(sk); });
}

const void *kobj_ns_initial(enum kobj_ns_type type)
{
	return with_ns_ops(type, (const void *)nullptr,
			   [](const kobj_ns_type_operations *o) { return o->initial_ns(); });
}

void kobj_ns_drop(enum kobj_ns_type type, void *ns)
{
	with_ns_ops(type, 0, [ns](const kobj_ns_type_operations *o) {
		if (o->drop_ns)
			o->drop_ns(ns);
		return 0;
	});
}
