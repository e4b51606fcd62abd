// stand-ins: host_dump_stack host_slab host_mutex host_wait_sbitmap host_workqueue
// The driver model's portable logic: kobject naming, paths and the release
// that runs once, after the last put, parents after children; the kernfs
// drain that makes removal wait for an operation in flight; the one-page
// contract of sysfs show; a bus's match order and the deferred-probe retry
// after another driver binds; managed resources released newest first
// when a probe fails.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include <vemar/kobject.h>
#include <vemar/kernfs.h>
#include <vemar/sysfs.h>
#include <vemar/device.h>
#include <vemar/seq_file.h>
#include <vemar/slab.h>
#include <vemar/errno.h>
#include <vemar/printk.h>
#include <vemar/radix-tree.h>
#include <vemar/rcupdate.h>
#include <vemar/console.h>
#include <mutex>


namespace {

/* The kernel log, as a console sees it. */
std::mutex log_lock;
std::string log_text;

void capture_write(struct console *, const char *s, unsigned int n)
{
	std::lock_guard<std::mutex> g(log_lock);
	log_text.append(s, n);
}

struct console capture = {
	.name = "cap",
	.write = capture_write,
	.index = 0,
};

bool model_up;

void bring_up()
{
	if (model_up)
		return;
	register_console(&capture);
	radix_tree_init();
	kernfs_init();
	ASSERT_EQ(sysfs_init(), 0);
	ASSERT_EQ(devices_init(), 0);
	ASSERT_EQ(buses_init(), 0);
	ASSERT_EQ(classes_init(), 0);
	/* The late boot step that lets binds trigger retries needs the
	 * workqueues: here deferred devices are retried by a rescan. */
	model_up = true;
}

std::vector<std::string> released;

struct named_obj {
	struct kobject kobj;
	std::string tag;
};

void named_release(struct kobject *kobj)
{
	named_obj *o = container_of(kobj, named_obj, kobj);
	released.push_back(o->tag);
	delete o;
}

const struct kobj_type named_ktype = {
	.release = named_release,
	.sysfs_ops = &kobj_sysfs_ops,
};

TEST(Kobject, NamingPathAndReleaseOrder)
{
	bring_up();
	released.clear();
	auto *parent = new named_obj{ {}, "parent" };
	auto *child = new named_obj{ {}, "child" };
	ASSERT_EQ(kobject_init_and_add(&parent->kobj, &named_ktype, nullptr, "top%d", 1), 0);
	ASSERT_EQ(kobject_init_and_add(&child->kobj, &named_ktype, &parent->kobj, "a/b"), 0);
	EXPECT_STREQ(kobject_name(&child->kobj), "a!b");
	char *path = kobject_get_path(&child->kobj, GFP_KERNEL);
	EXPECT_STREQ(path, "/top1/a!b");
	kfree(path);
	struct kernfs_node *kn = kernfs_find_and_get(parent->kobj.sd, "a!b");
	EXPECT_TRUE(kn != nullptr);
	kernfs_put(kn);

	/* The child holds its parent: the parent's own put releases nothing. */
	kobject_put(&parent->kobj);
	EXPECT_TRUE(released.empty());
	kobject_get(&child->kobj);
	kobject_put(&child->kobj);
	EXPECT_TRUE(released.empty());
	kobject_put(&child->kobj);
	ASSERT_EQ(released.size(), 2u);
	EXPECT_EQ(released[0], "child");
	EXPECT_EQ(released[1], "parent");
	EXPECT_TRUE(kernfs_find_and_get(sysfs_root_kn, "top1") == nullptr);
}

TEST(Kobject, EmptyNameAndDuplicateRefused)
{
	bring_up();
	released.clear();
	auto *a = new named_obj{ {}, "a" };
	auto *b = new named_obj{ {}, "b" };
	ASSERT_EQ(kobject_init_and_add(&a->kobj, &named_ktype, nullptr, "same"), 0);
	log_text.clear();
	EXPECT_EQ(kobject_init_and_add(&b->kobj, &named_ktype, nullptr, "same"), -EEXIST);
	EXPECT_NE(log_text.find("sysfs: cannot create duplicate filename '//same'"), std::string::npos) << log_text;
	EXPECT_NE(log_text.find("kobject_add_internal failed for same with -EEXIST"), std::string::npos);
	kobject_put(&b->kobj);
	kobject_put(&a->kobj);
	EXPECT_EQ(released.size(), 2u);
}

const struct kernfs_ops plain_ops = {};

TEST(Kernfs, ActiveReferencesAndSelfRemoval)
{
	bring_up();
	/* A hierarchy made deactivated shows nothing until activated. */
	struct kernfs_root *root = kernfs_create_root(nullptr, KERNFS_ROOT_CREATE_DEACTIVATED, nullptr);
	ASSERT_FALSE(IS_ERR(root));
	struct kernfs_node *dir = kernfs_create_dir(root->kn, "d", 0755, nullptr);
	ASSERT_FALSE(IS_ERR(dir));
	struct kernfs_node *file =
		__kernfs_create_file(dir, "f", 0644, GLOBAL_ROOT_UID, GLOBAL_ROOT_GID, 4096, &plain_ops, nullptr, nullptr);
	ASSERT_FALSE(IS_ERR(file));
	EXPECT_EQ(kernfs_get_active(file), nullptr);
	EXPECT_EQ(atomic_read(&file->active), KN_DEACTIVATED_BIAS);
	kernfs_activate(root->kn);
	EXPECT_EQ(atomic_read(&file->active), 0);

	/* An operation removing its own node does not wait for itself. */
	kernfs_get(file);
	ASSERT_EQ(kernfs_get_active(file), file);
	EXPECT_TRUE(kernfs_remove_self(file));
	/* The caller's reference is given back; nothing new may start. */
	EXPECT_EQ(kernfs_get_active(file), nullptr);
	kernfs_put_active(file);
	EXPECT_EQ(atomic_read(&file->active), KN_DEACTIVATED_BIAS);
	EXPECT_EQ(kernfs_find_and_get(dir, "f"), nullptr);
	kernfs_put(file);

	/* Removing a directory deactivates and unlinks its subtree. */
	struct kernfs_node *sub = kernfs_create_dir(dir, "s", 0755, nullptr);
	kernfs_activate(dir);
	kernfs_get(sub);
	kernfs_remove(dir);
	EXPECT_EQ(kernfs_get_active(sub), nullptr);
	EXPECT_EQ(kernfs_find_and_get(root->kn, "d"), nullptr);
	kernfs_put(sub);
	kernfs_destroy_root(root);
	/* Emptied id trees free their nodes after a grace period. */
	rcu_barrier();
}

TEST(Kernfs, HashAndPaths)
{
	bring_up();
	for (const char *n : { "", "a", "uevent", "devices", "9000000.pl011" }) {
		unsigned int h = kernfs_name_hash(n, nullptr);
		EXPECT_GE(h, 2u);
		EXPECT_LT(h, 0x7fffffffu);
	}
	struct kernfs_root *root = kernfs_create_root(nullptr, 0, nullptr);
	struct kernfs_node *a = kernfs_create_dir(root->kn, "a", 0755, nullptr);
	struct kernfs_node *b = kernfs_create_dir(a, "b", 0755, nullptr);
	struct kernfs_node *c = kernfs_create_dir(root->kn, "c", 0755, nullptr);
	char buf[64];
	EXPECT_EQ(kernfs_path_from_node(b, nullptr, buf, sizeof(buf)), 4);
	EXPECT_STREQ(buf, "/a/b");
	EXPECT_EQ(kernfs_path_from_node(b, c, buf, sizeof(buf)), 7);
	EXPECT_STREQ(buf, "/../a/b");
	EXPECT_EQ(kernfs_path_from_node(b, nullptr, buf, 1), 4);
	EXPECT_STREQ(buf, "");
	EXPECT_EQ(PTR_ERR(kernfs_create_dir(root->kn, "a", 0755, nullptr)), -EEXIST);
	EXPECT_EQ(kernfs_rename_ns(root->kn, root->kn, "x", nullptr), -EINVAL);
	EXPECT_EQ(kernfs_rename_ns(b, b->parent, "b", nullptr), 0);
	struct kernfs_node *w = kernfs_walk_and_get(root->kn, "/a//b/");
	EXPECT_EQ(w, b);
	kernfs_put(w);
	kernfs_destroy_root(root);
	rcu_barrier();
}

/* One-page contract of show. */
ssize_t show_ret;

/* Writes at most the page, whatever count it reports. */
ssize_t fill_show(struct kobject *, struct attribute *, char *buf)
{
	memset(buf, 'x', show_ret < 4096 ? (size_t)show_ret : 4096);
	return show_ret;
}

const struct sysfs_ops fill_ops = { .show = fill_show, .store = nullptr };

void plain_release(struct kobject *kobj)
{
	delete kobj;
}

const struct kobj_type fill_ktype = {
	.release = plain_release,
	.sysfs_ops = &fill_ops,
};

struct attribute fill_attr = { .name = "fill", .mode = 0444 };

TEST(Sysfs, ShowOverrunIsCaught)
{
	bring_up();
	auto *kobj = new kobject{};
	ASSERT_EQ(kobject_init_and_add(kobj, &fill_ktype, nullptr, "fillobj"), 0);
	ASSERT_EQ(sysfs_create_file(kobj, &fill_attr), 0);
	struct kernfs_node *kn = kernfs_find_and_get(kobj->sd, "fill");
	ASSERT_TRUE(kn);
	EXPECT_TRUE(kn->flags & KERNFS_HAS_SEQ_SHOW);

	static const struct {
		ssize_t shown;
		size_t kept;
		bool logged;
	} cases[] = { { 10, 10, false }, { 4095, 4095, false }, { 4096, 4095, true }, { 5000, 4095, true } };
	for (const auto &c : cases) {
		std::vector<char> page(4096 + 64);
		struct kernfs_open_file of {};
		of.kn = kn;
		struct seq_file sf {};
		sf.buf = page.data();
		sf.size = 4096 + 64;
		sf.private_data = &of;
		show_ret = c.shown;
		log_text.clear();
		EXPECT_EQ(sysfs_kf_seq_show(&sf, nullptr), 0);
		EXPECT_EQ(sf.count, c.kept) << c.shown;
		EXPECT_EQ(log_text.find("fill_read_buffer:") != std::string::npos, c.logged) << c.shown;
	}
	/* A short buffer makes the reader retry with a larger one. */
	{
		std::vector<char> page(100);
		struct kernfs_open_file of {};
		of.kn = kn;
		struct seq_file sf {};
		sf.buf = page.data();
		sf.size = 100;
		sf.private_data = &of;
		EXPECT_EQ(sysfs_kf_seq_show(&sf, nullptr), 0);
		EXPECT_TRUE(seq_has_overflowed(&sf));
	}
	kernfs_put(kn);
	kobject_del(kobj);
	kobject_put(kobj);
}

TEST(Sysfs, EmitRefusesUnalignedBuffer)
{
	bring_up();
	alignas(4096) static char page[4096];
	EXPECT_EQ(sysfs_emit(page, "%d\n", 42), 3);
	EXPECT_STREQ(page, "42\n");
	EXPECT_EQ(sysfs_emit_at(page, 4095, "abc"), 0);
	log_text.clear();
	EXPECT_EQ(sysfs_emit(page + 1, "x"), 0);
	EXPECT_NE(log_text.find("invalid sysfs_emit"), std::string::npos) << log_text;
}

/* A test bus: match order, probe errors, deferral, managed resources. */
std::vector<std::string> events;
bool supplier_up;

int tbus_match(struct device *dev, struct device_driver *drv)
{
	events.push_back(std::string("match:") + drv->name);
	/* Drivers whose name starts with the device's first letter match. */
	return drv->name[0] == dev_name(dev)[0];
}

struct bus_type tbus = {
	.name = "tbus",
	.match = tbus_match,
};

int probe_nodev(struct device *dev)
{
	events.push_back(std::string("probe-nodev:") + dev_name(dev));
	return -ENODEV;
}

int probe_ok(struct device *dev)
{
	events.push_back(std::string("probe-ok:") + dev_name(dev));
	return 0;
}

void note_action(void *p)
{
	events.push_back(std::string("release:") + (const char *)p);
}

int probe_failing_with_resources(struct device *dev)
{
	devm_add_action(dev, note_action, (void *)"first");
	EXPECT_TRUE(devm_kzalloc(dev, 64, GFP_KERNEL) != nullptr);
	devm_add_action(dev, note_action, (void *)"second");
	devm_add_action(dev, note_action, (void *)"third");
	return -EINVAL;
}

int probe_needs_supplier(struct device *dev)
{
	events.push_back(std::string("probe-consumer:") + dev_name(dev));
	return supplier_up ? 0 : -EPROBE_DEFER;
}

int probe_supplier(struct device *dev)
{
	supplier_up = true;
	events.push_back(std::string("probe-supplier:") + dev_name(dev));
	return 0;
}

void tdev_release(struct device *dev)
{
	delete dev;
}

struct device *new_tdev(const char *name)
{
	auto *dev = new device{};
	device_initialize(dev);
	dev->bus = &tbus;
	dev->release = tdev_release;
	dev_set_name(dev, "%s", name);
	return dev;
}

struct device_driver drv_a1 = { .name = "a-nomatch-x" };
struct device_driver drv_m1 = { .name = "m-nodev", .probe = probe_nodev };
struct device_driver drv_m2 = { .name = "m-ok", .probe = probe_ok };
struct device_driver drv_r = { .name = "r-resources", .probe = probe_failing_with_resources };
struct device_driver drv_c = { .name = "c-consumer", .probe = probe_needs_supplier };
struct device_driver drv_s = { .name = "s-supplier", .probe = probe_supplier };

TEST(Bus, MatchOrderDeferralAndManagedResources)
{
	bring_up();
	ASSERT_EQ(bus_register(&tbus), 0);
	for (struct device_driver *d : { &drv_a1, &drv_m1, &drv_m2, &drv_r, &drv_c, &drv_s }) {
		d->bus = &tbus;
		ASSERT_EQ(driver_register(d), 0) << d->name;
	}
	log_text.clear();
	EXPECT_EQ(driver_register(&drv_m2), -EBUSY);
	EXPECT_NE(log_text.find("Error: Driver 'm-ok' is already registered, aborting..."), std::string::npos);

	/* Drivers are tried in registration order; -ENODEV moves on quietly. */
	events.clear();
	log_text.clear();
	struct device *m = new_tdev("mdev");
	ASSERT_EQ(device_add(m), 0);
	std::vector<std::string> want = { "match:a-nomatch-x", "match:m-nodev", "probe-nodev:mdev", "match:m-ok",
					  "probe-ok:mdev" };
	EXPECT_EQ(events, want);
	EXPECT_EQ(m->driver, &drv_m2);
	EXPECT_EQ(log_text.find("probe of"), std::string::npos);
	struct kernfs_node *link = kernfs_walk_and_get(sysfs_root_kn, "bus/tbus/drivers/m-ok/mdev");
	EXPECT_TRUE(link && kernfs_type(link) == KERNFS_LINK);
	kernfs_put(link);

	/* A failing probe: its managed resources go, newest first. */
	events.clear();
	log_text.clear();
	struct device *r = new_tdev("rdev");
	ASSERT_EQ(device_add(r), 0);
	std::vector<std::string> rel;
	for (auto &e : events)
		if (e.rfind("release:", 0) == 0)
			rel.push_back(e);
	want = { "release:third", "release:second", "release:first" };
	EXPECT_EQ(rel, want);
	EXPECT_EQ(r->driver, nullptr);
	EXPECT_TRUE(list_empty(&r->devres_head));
	EXPECT_NE(log_text.find("r-resources: probe of rdev failed with error -22"), std::string::npos);

	/* A deferred probe succeeds when retried after its supplier bound. */
	events.clear();
	supplier_up = false;
	struct device *c = new_tdev("cdev");
	ASSERT_EQ(device_add(c), 0);
	EXPECT_EQ(c->driver, nullptr);
	EXPECT_TRUE(c->can_match);
	struct device *s = new_tdev("sdev");
	ASSERT_EQ(device_add(s), 0);
	EXPECT_EQ(s->driver, &drv_s);
	EXPECT_EQ(bus_rescan_devices(&tbus), 0);
	EXPECT_EQ(c->driver, &drv_c);
	int consumer_probes = 0;
	for (auto &e : events)
		consumer_probes += e == "probe-consumer:cdev";
	EXPECT_EQ(consumer_probes, 2);

	/* Duplicate device names are refused, the first stays. */
	struct device *dup = new_tdev("mdev");
	EXPECT_EQ(device_add(dup), -EEXIST);
	put_device(dup);
	EXPECT_TRUE(device_is_registered(m));

	for (struct device *d : { m, r, c, s })
		device_unregister(d);
	for (struct device_driver *d : { &drv_a1, &drv_m1, &drv_m2, &drv_r, &drv_c, &drv_s })
		driver_unregister(d);
	bus_unregister(&tbus);
	EXPECT_EQ(kernfs_walk_and_get(sysfs_root_kn, "bus/tbus"), nullptr);
	rcu_barrier();
}

} // namespace
