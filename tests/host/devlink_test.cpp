// Device links: the flags device_link_add refuses, stateless references,
// probe order with a consumer deferred until its supplier binds, unbinding
// consumers before their supplier, removal with the device, cycles, the
// link devices' sysfs files and symlinks, sync_state held until the resume
// and the last consumer; fw_devlink on a dtc-built tree: a consumer waiting
// for a supplier node, links made when the supplier's device appears, a
// mutual dependency relaxed, and the permissive mode.
// stand-ins: host_dump_stack host_slab host_mutex host_wait_sbitmap host_workqueue
#include <gtest/gtest.h>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>
#include <unistd.h>
#include "host_support.h"
#include <vemar/device.h>
#include <vemar/kernfs.h>
#include <vemar/sysfs.h>
#include <vemar/seq_file.h>
#include <vemar/radix-tree.h>
#include <vemar/console.h>
#include <vemar/of.h>
#include <vemar/of_fdt.h>
#include <vemar/errno.h>
#include <vemar/rcupdate.h>
#include "../../drivers/base/base.h"
#include "dtc_blob.h"

extern "C" int devlink_class_init(void);
extern "C" int fw_devlink_setup(char *arg);

namespace {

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

std::vector<std::string> events;

int lbus_match(struct device *dev, struct device_driver *drv)
{
	/* A driver matches the devices whose name starts with its own. */
	return !strncmp(dev_name(dev), drv->name, strlen(drv->name));
}

struct bus_type lbus = {
	.name = "lbus",
	.match = lbus_match,
};

int probe(struct device *dev)
{
	events.push_back(std::string("probe:") + dev_name(dev));
	return strstr(dev_name(dev), "fail") ? -EIO : 0;
}

int remove(struct device *dev)
{
	events.push_back(std::string("remove:") + dev_name(dev));
	return 0;
}

void drv_sync_state(struct device *dev)
{
	events.push_back(std::string("sync:") + dev_name(dev));
}

struct device_driver drivers[] = {
	{.name = "sup", .probe = probe, .remove = remove},
	{.name = "con", .probe = probe, .remove = remove},
	{.name = "pro", .probe = probe, .sync_state = drv_sync_state, .remove = remove},
	{.name = "cs", .probe = probe, .remove = remove},
	{.name = "dt", .probe = probe, .remove = remove},
};

void bring_up()
{
	static bool up;
	if (up)
		return;
	register_console(&capture);
	radix_tree_init();
	kernfs_init();
	ASSERT_EQ(sysfs_init(), 0);
	ASSERT_EQ(devices_init(), 0);
	ASSERT_EQ(buses_init(), 0);
	ASSERT_EQ(classes_init(), 0);
	ASSERT_EQ(devlink_class_init(), 0);
	ASSERT_EQ(bus_register(&lbus), 0);
	/* "sup" and "con" are registered by the probe-order case. */
	for (struct device_driver &d : drivers) {
		if (strcmp(d.name, "sup") && strcmp(d.name, "con")) {
			d.bus = &lbus;
			ASSERT_EQ(driver_register(&d), 0) << d.name;
		}
	}
	up = true;
}

void register_driver(struct device_driver *drv)
{
	drv->bus = &lbus;
	ASSERT_EQ(driver_register(drv), 0) << drv->name;
}

struct device_driver *driver(const char *name)
{
	for (auto &d : drivers)
		if (!strcmp(d.name, name))
			return &d;
	return nullptr;
}

void release(struct device *dev)
{
	delete dev;
}

struct device *add_dev(const char *name, struct device_node *np = nullptr)
{
	auto *dev = new device{};
	device_initialize(dev);
	dev->bus = &lbus;
	dev->release = release;
	if (np)
		device_set_node(dev, &np->fwnode);
	dev_set_name(dev, "%s", name);
	EXPECT_EQ(device_add(dev), 0) << name;
	return dev;
}

bool exists(const std::string &path)
{
	struct kernfs_node *kn = kernfs_walk_and_get(sysfs_root_kn, path.c_str());
	kernfs_put(kn);
	return kn != nullptr;
}

std::string read_file(const std::string &path)
{
	struct kernfs_node *kn = kernfs_walk_and_get(sysfs_root_kn, path.c_str());
	if (!kn)
		return "(none)";
	/* sysfs_emit wants a whole page. */
	char *page = (char *)aligned_alloc(4096, 8192);
	struct kernfs_open_file of {};
	of.kn = kn;
	struct seq_file sf {};
	sf.buf = page;
	sf.size = 8192;
	sf.private_data = &of;
	EXPECT_EQ(sysfs_kf_seq_show(&sf, nullptr), 0);
	kernfs_put(kn);
	std::string text(sf.buf, sf.count);
	free(page);
	return text;
}

std::string reason(struct device *dev)
{
	return dev->p->deferred_probe_reason ? dev->p->deferred_probe_reason : "";
}

/* Position of a device in the global device list. */
int position(struct device *dev)
{
	int i = 0;
	struct kobject *k;
	list_for_each_entry(k, &devices_kset->list, entry) {
		if (k == &dev->kobj)
			return i;
		i++;
	}
	return -1;
}

class Links : public ::testing::Test {
protected:
	void SetUp() override
	{
		bring_up();
		events.clear();
		log_text.clear();
		host_warn_count = 0;
	}
	/* Freed sysfs nodes wait for a grace period: let them go before
	 * the leak check at exit. */
	void TearDown() override { rcu_barrier(); }
};

TEST_F(Links, RefusedFlagsAndStatelessReferences)
{
	struct device *a = add_dev("xa"), *b = add_dev("xb");
	const u32 refused[] = {
		DL_FLAG_STATELESS | DL_FLAG_AUTOREMOVE_CONSUMER,
		DL_FLAG_STATELESS | DL_FLAG_SYNC_STATE_ONLY,
		0x200,
		DL_FLAG_MANAGED,
		DL_FLAG_SYNC_STATE_ONLY | DL_FLAG_AUTOREMOVE_SUPPLIER,
		DL_FLAG_AUTOPROBE_CONSUMER | DL_FLAG_AUTOREMOVE_CONSUMER,
		DL_FLAG_AUTOPROBE_CONSUMER | DL_FLAG_AUTOREMOVE_SUPPLIER,
	};
	for (u32 f : refused)
		EXPECT_EQ(device_link_add(a, b, f), nullptr) << std::hex << f;
	EXPECT_EQ(device_link_add(a, a, 0), nullptr);
	EXPECT_EQ(device_link_add(nullptr, b, 0), nullptr);

	struct device_link *l = device_link_add(a, b, DL_FLAG_STATELESS);
	ASSERT_NE(l, nullptr);
	EXPECT_EQ(l->status, DL_STATE_NONE);
	EXPECT_EQ(device_link_add(a, b, DL_FLAG_STATELESS), l);
	const std::string dir = "devices/virtual/devlink/lbus:xb--lbus:xa/";
	EXPECT_EQ(read_file(dir + "status"), "not tracked\n");
	EXPECT_EQ(read_file(dir + "auto_remove_on"), "never\n");
	EXPECT_EQ(read_file(dir + "runtime_pm"), "0\n");
	EXPECT_EQ(read_file(dir + "sync_state_only"), "0\n");
	for (const char *p : {"supplier", "consumer"})
		EXPECT_TRUE(exists(dir + p)) << p;
	EXPECT_TRUE(exists("devices/xb/consumer:lbus:xa"));
	EXPECT_TRUE(exists("devices/xa/supplier:lbus:xb"));

	/* Two references: the first drop keeps the link. */
	device_link_del(l);
	EXPECT_FALSE(list_empty(&b->links.consumers));
	device_link_remove(a, b);
	EXPECT_TRUE(list_empty(&b->links.consumers));
	EXPECT_TRUE(list_empty(&a->links.suppliers));
	EXPECT_FALSE(exists(dir + "status"));
	EXPECT_FALSE(exists("devices/xb/consumer:lbus:xa"));
	EXPECT_FALSE(exists("devices/xa/supplier:lbus:xb"));
	EXPECT_EQ(host_warn_count, 0);
	device_unregister(a);
	device_unregister(b);
}

TEST_F(Links, CyclesAreRefusedUnlessSyncStateOnly)
{
	struct device *a = add_dev("ya"), *b = add_dev("yb"), *c = add_dev("yc");
	ASSERT_NE(device_link_add(a, b, 0), nullptr); /* a needs b */
	ASSERT_NE(device_link_add(b, c, 0), nullptr); /* b needs c */
	EXPECT_TRUE(device_is_dependent(c, a));
	EXPECT_FALSE(device_is_dependent(a, c));
	EXPECT_EQ(device_link_add(c, a, 0), nullptr);
	EXPECT_EQ(device_link_add(c, a, DL_FLAG_STATELESS), nullptr);
	struct device_link *l = device_link_add(c, a, DL_FLAG_SYNC_STATE_ONLY);
	ASSERT_NE(l, nullptr);
	EXPECT_EQ(l->flags, DL_FLAG_SYNC_STATE_ONLY | DL_FLAG_MANAGED);
	EXPECT_EQ(read_file("devices/virtual/devlink/lbus:ya--lbus:yc/sync_state_only"), "1\n");
	/* A managed link is dropped with its consumer only. */
	device_link_remove(b, c);
	EXPECT_EQ(host_warn_count, 1);
	EXPECT_FALSE(list_empty(&c->links.consumers));
	host_warn_count = 0;
	for (struct device *d : {a, b, c})
		device_unregister(d);
	EXPECT_EQ(host_warn_count, 0);
	EXPECT_FALSE(exists("devices/virtual/devlink/lbus:yb--lbus:ya"));
}

TEST_F(Links, ProbeOrderUnbindOrderAndRemoval)
{
	struct device *con = add_dev("con1"), *sup = add_dev("sup1");
	EXPECT_LT(position(con), position(sup));
	struct device_link *l = device_link_add(con, sup, DL_FLAG_AUTOPROBE_CONSUMER);
	ASSERT_NE(l, nullptr);
	EXPECT_EQ(l->status, DL_STATE_DORMANT);
	EXPECT_EQ(l->flags, DL_FLAG_AUTOPROBE_CONSUMER | DL_FLAG_MANAGED);
	/* The consumer, and what hangs off it, now follows its supplier. */
	EXPECT_GT(position(con), position(sup));
	const std::string dir = "devices/virtual/devlink/lbus:sup1--lbus:con1/";
	EXPECT_EQ(read_file(dir + "status"), "dormant\n");

	register_driver(driver("con"));
	EXPECT_EQ(con->driver, nullptr);
	EXPECT_EQ(events, std::vector<std::string>{});
	EXPECT_NE(reason(con).find("supplier sup1 not ready"), std::string::npos) << reason(con);
	EXPECT_EQ(l->status, DL_STATE_DORMANT);

	register_driver(driver("sup"));
	EXPECT_EQ(sup->driver, driver("sup"));
	EXPECT_EQ(l->status, DL_STATE_AVAILABLE);
	EXPECT_EQ(read_file(dir + "status"), "available\n");
	/* The consumer went back on the deferred list; a retry binds it. */
	EXPECT_EQ(bus_rescan_devices(&lbus), 0);
	EXPECT_EQ(con->driver, driver("con"));
	EXPECT_EQ(l->status, DL_STATE_ACTIVE);
	EXPECT_EQ(events, (std::vector<std::string>{"probe:sup1", "probe:con1"}));

	/* Unbinding the supplier unbinds the consumer first. */
	events.clear();
	device_release_driver(sup);
	EXPECT_EQ(events, (std::vector<std::string>{"remove:con1", "remove:sup1"}));
	EXPECT_EQ(l->status, DL_STATE_DORMANT);
	EXPECT_EQ(con->driver, nullptr);

	/* A failing consumer probe leaves the link available. */
	EXPECT_EQ(device_attach(sup), 1);
	struct device *fcon = add_dev("con-fail");
	struct device_link *fl = device_link_add(fcon, sup, 0);
	ASSERT_NE(fl, nullptr);
	EXPECT_EQ(fl->status, DL_STATE_AVAILABLE);
	EXPECT_EQ(device_attach(fcon), 0);
	EXPECT_EQ(fl->status, DL_STATE_AVAILABLE);
	EXPECT_EQ(fcon->links.status, DL_DEV_NO_DRIVER);

	/* An auto-remove link goes with the supplier's unbind. */
	struct device *acon = add_dev("con2");
	ASSERT_NE(device_link_add(acon, sup, DL_FLAG_AUTOREMOVE_SUPPLIER), nullptr);
	EXPECT_EQ(acon->driver, driver("con"));
	EXPECT_EQ(read_file("devices/virtual/devlink/lbus:sup1--lbus:con2/auto_remove_on"), "supplier unbind\n");
	device_release_driver(sup);
	EXPECT_TRUE(list_empty(&acon->links.suppliers));
	EXPECT_FALSE(list_empty(&con->links.suppliers));

	/* Removing a device removes its links and their devices. */
	device_unregister(con);
	device_unregister(fcon);
	device_unregister(acon);
	EXPECT_TRUE(list_empty(&sup->links.consumers));
	EXPECT_FALSE(exists(dir + "status"));
	device_unregister(sup);
	EXPECT_EQ(host_warn_count, 0);
}

TEST_F(Links, SyncStateWaitsForResumeAndTheLastConsumer)
{
	struct device *p = add_dev("pro1"), *c1 = add_dev("cs3"), *c2 = add_dev("zz4");
	EXPECT_EQ(p->driver, driver("pro"));
	EXPECT_EQ(c1->driver, driver("cs"));
	struct device_link *l1 = device_link_add(c1, p, 0), *l2 = device_link_add(c2, p, 0);
	ASSERT_NE(l1, nullptr);
	ASSERT_NE(l2, nullptr);
	EXPECT_EQ(l1->status, DL_STATE_ACTIVE);
	EXPECT_EQ(l2->status, DL_STATE_AVAILABLE);
	/* The boot has not resumed sync_state yet; then one consumer is
	 * still missing. */
	device_links_supplier_sync_state_resume();
	EXPECT_EQ(std::count(events.begin(), events.end(), "sync:pro1"), 0);
	/* A driver preset by its bus binds through the available link. */
	c2->driver = driver("cs");
	EXPECT_EQ(device_attach(c2), 1);
	EXPECT_EQ(l2->status, DL_STATE_ACTIVE);
	EXPECT_EQ(std::count(events.begin(), events.end(), "sync:pro1"), 1);
	/* Once only. */
	device_release_driver(c2);
	EXPECT_EQ(l2->status, DL_STATE_AVAILABLE);
	c2->driver = driver("cs");
	EXPECT_EQ(device_attach(c2), 1);
	EXPECT_EQ(std::count(events.begin(), events.end(), "sync:pro1"), 1);
	EXPECT_EQ(host_warn_count, 0);
	device_links_supplier_sync_state_resume();
	EXPECT_EQ(host_warn_count, 1); /* unmatched resume */
	host_warn_count = 0;
	for (struct device *d : {c1, c2})
		device_unregister(d);
	device_unregister(p);
	EXPECT_EQ(host_warn_count, 0);
}

const char tree[] = R"(
/ {
	prov: prov { #clock-cells = <0>; };
	user { clocks = <&prov>; };
	x: x { #reset-cells = <0>; resets = <&y>; };
	y: y { #reset-cells = <0>; resets = <&x>; };
	pu { clocks = <&pp>; };
	pp: pp { #clock-cells = <0>; };
};
)";

struct device_node *node(const char *path)
{
	struct device_node *np = of_find_node_by_path(path);
	EXPECT_NE(np, nullptr) << path;
	return np;
}

TEST_F(Links, FwDevlinkFromTheDeviceTree)
{
	static std::vector<char> blob = dtb(tree);
	ASSERT_FALSE(blob.empty());
	__unflatten_device_tree(blob.data(), nullptr, &of_root, tree_alloc, false);
	ASSERT_NE(of_root, nullptr);
	ASSERT_EQ(of_fwnode_ops.add_links, &of_fwnode_add_links);

	/* The consumer's node names a supplier node no device serves yet. */
	struct device *user = add_dev("dt-user", node("/user"));
	EXPECT_EQ(user->driver, nullptr);
	EXPECT_NE(reason(user).find("wait for supplier prov"), std::string::npos) << reason(user);
	EXPECT_EQ(read_file("devices/dt-user/waiting_for_supplier"), "1\n");
	struct device *prov = add_dev("dt-prov", node("/prov"));
	EXPECT_EQ(prov->driver, driver("dt"));
	ASSERT_FALSE(list_empty(&user->links.suppliers));
	struct device_link *l = list_first_entry(&user->links.suppliers, struct device_link, c_node);
	EXPECT_EQ(l->supplier, prov);
	EXPECT_EQ(l->flags, FW_DEVLINK_FLAGS_ON | DL_FLAG_MANAGED);
	EXPECT_EQ(read_file("devices/dt-user/waiting_for_supplier"), "0\n");
	EXPECT_EQ(bus_rescan_devices(&lbus), 0);
	EXPECT_EQ(user->driver, driver("dt"));
	EXPECT_FALSE(exists("devices/dt-user/waiting_for_supplier"));

	/* Two nodes naming each other: both links only delay sync_state
	 * (the second device matches no driver, so its link stays). */
	log_text.clear();
	struct device *x = add_dev("dt-x", node("/x"));
	EXPECT_EQ(x->driver, nullptr);
	struct device *y = add_dev("zz-y", node("/y"));
	EXPECT_NE(log_text.find("zz-y: Fixing up cyclic dependency with dt-x"), std::string::npos) << log_text;
	for (struct device *d : {x, y}) {
		ASSERT_FALSE(list_empty(&d->links.suppliers)) << dev_name(d);
		struct device_link *dl = list_first_entry(&d->links.suppliers, struct device_link, c_node);
		EXPECT_EQ(dl->flags, 0x1c0u) << dev_name(d);
		EXPECT_EQ(dl->supplier, d == x ? y : x);
	}
	EXPECT_EQ(bus_rescan_devices(&lbus), 0);
	EXPECT_EQ(x->driver, driver("dt"));

	/* Permissive: nobody waits, and there is no waiting file. */
	char arg[] = "permissive";
	ASSERT_EQ(fw_devlink_setup(arg), 0);
	EXPECT_EQ(fw_devlink_get_flags(), FW_DEVLINK_FLAGS_PERMISSIVE);
	struct device *pu = add_dev("dt-pu", node("/pu"));
	EXPECT_EQ(pu->driver, driver("dt"));
	EXPECT_FALSE(exists("devices/dt-pu/waiting_for_supplier"));
	char on[] = "on", bogus[] = "bogus";
	ASSERT_EQ(fw_devlink_setup(on), 0);
	ASSERT_EQ(fw_devlink_setup(bogus), 0);
	EXPECT_EQ(fw_devlink_get_flags(), FW_DEVLINK_FLAGS_ON);
	EXPECT_EQ(fw_devlink_setup(nullptr), -EINVAL);

	for (struct device *d : {user, prov, x, y, pu})
		device_unregister(d);
	EXPECT_EQ(host_warn_count, 0);
}

} // namespace
