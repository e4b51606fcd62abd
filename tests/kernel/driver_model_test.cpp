/* The driver model on the machine: the devices of the device tree under
 * /sys/devices/platform, the PL011 as an AMBA device with its peripheral
 * id read from the hardware, sysfs mounted and walked through the VFS, a
 * deferred probe retried after another driver binds, the refusals of a
 * duplicate device name and a driver registered twice, and the device
 * links fw_devlink makes from the tree. */
#include <vemar/ktest.h>
#include <vemar/device.h>
#include <vemar/platform_device.h>
#include <vemar/amba/bus.h>
#include <vemar/clk.h>
#include <vemar/err.h>
#include <vemar/clk-provider.h>
#include <vemar/of.h>
#include <vemar/fwnode.h>
#include <vemar/kernfs.h>
#include <vemar/sysfs.h>
#include <vemar/fs.h>
#include <vemar/init_syscalls.h>
#include <vemar/string.h>
#include <vemar/errno.h>

namespace {
constexpr unsigned int LK_FOLLOW_FLAG = 0x1U;

bool has_child(struct kernfs_node *dir, const char *name)
{
	struct kernfs_node *kn = kernfs_find_and_get(dir, name);
	kernfs_put(kn);
	return kn != nullptr;
}

int count_and_print(struct kernfs_node *dir)
{
	int n = 0;
	for (struct rbtree_node *rb = rb_first(&dir->dir.children); rb; rb = rb_next(rb)) {
		struct kernfs_node *kn = rb_entry(rb, struct kernfs_node, rb);
		if (kernfs_type(kn) != KERNFS_DIR)
			continue;
		ktest_printf("ktest: devices: platform/%s\n", kn->name);
		n++;
	}
	return n;
}

int match_amba_name(struct device *dev, const void *name)
{
	return !strcmp(dev_name(dev), (const char *)name);
}
} // namespace

KTEST(devices, platform_tree)
{
	struct kernfs_node *platform = kernfs_walk_and_get(sysfs_root_kn, "devices/platform");
	KT_ASSERT(platform);
	KT_EXPECT(count_and_print(platform) >= 3);
	KT_EXPECT(has_child(platform, "9000000.pl011"));
	KT_EXPECT(has_child(platform, "uevent"));
	kernfs_put(platform);

	struct kernfs_node *bus = kernfs_walk_and_get(sysfs_root_kn, "bus/platform/devices");
	KT_ASSERT(bus);
	KT_EXPECT(bus->dir.children.rb_node != nullptr);
	kernfs_put(bus);
}

KTEST(devices, amba_pl011_periphid)
{
	struct device *dev = bus_find_device(&amba_bustype, nullptr, "9000000.pl011", match_amba_name);
	KT_ASSERT(dev);
	struct amba_device *adev = to_amba_device(dev);
	ktest_printf("ktest: devices: amba %s periphid %08x cid %08x\n", dev_name(dev), adev->periphid, adev->cid);
	/* Designer 0x41, part 0x011: the PL011, whatever its revision. */
	KT_EXPECT_EQ(adev->periphid & 0x000fffff, 0x00041011);
	KT_EXPECT_EQ(adev->cid, AMBA_CID);
	KT_EXPECT_EQ(adev->res.start, 0x9000000);
	KT_EXPECT(adev->irq[0] != 0);
	put_device(dev);
}

/* The machine's "fixed-clock" node is an early clock provider: no platform
 * device is made for it, and the PL011 takes both its clocks from it. */
KTEST(devices, fixed_clock_provider)
{
	struct clk *osc = __clk_lookup("clk24mhz");
	KT_ASSERT(osc);
	KT_EXPECT_EQ(clk_get_rate(osc), 24000000UL);
	struct device_node *np = of_find_node_by_path("/apb-pclk");
	KT_ASSERT(np);
	KT_EXPECT(of_node_check_flag(np, OF_POPULATED));
	struct kernfs_node *platform = kernfs_walk_and_get(sysfs_root_kn, "devices/platform");
	KT_ASSERT(platform);
	KT_EXPECT(!has_child(platform, "apb-pclk"));
	kernfs_put(platform);

	struct device *dev = bus_find_device(&amba_bustype, nullptr, "9000000.pl011", match_amba_name);
	KT_ASSERT(dev);
	struct clk *uartclk = clk_get(dev, "uartclk");
	struct clk *pclk = clk_get(dev, "apb_pclk");
	KT_ASSERT(!IS_ERR(uartclk) && !IS_ERR(pclk));
	KT_EXPECT(clk_is_match(uartclk, osc) && clk_is_match(pclk, osc));
	/* The bus keeps the bus clock running while the driver is bound. */
	KT_EXPECT(__clk_get_enable_count(osc) >= 1);
	ktest_printf("ktest: devices: clk24mhz rate %lu enable count %u\n", clk_get_rate(osc),
		     __clk_get_enable_count(osc));
	clk_put(pclk);
	clk_put(uartclk);
	put_device(dev);
}

KTEST(devices, sysfs_mount_walk)
{
	int err = init_mkdir("/sys", 0755);
	KT_EXPECT(err == 0 || err == -EEXIST);
	KT_ASSERT(init_mount("sysfs", "/sys", "sysfs", 0, nullptr) == 0);

	struct path path;
	/* The bus's entry is a link into /sys/devices. */
	KT_ASSERT(kern_path("/sys/bus/amba/devices/9000000.pl011", LK_FOLLOW_FLAG, &path) == 0);
	struct kernfs_node *kn = kernfs_node_from_dentry(path.dentry);
	KT_EXPECT(kn && !strcmp(kn->name, "9000000.pl011") && kernfs_type(kn) == KERNFS_DIR);
	KT_EXPECT(kn && kn->parent && !strcmp(kn->parent->name, "platform"));
	path_put(&path);
	KT_EXPECT(kern_path("/sys/devices/platform/9000000.pl011/id", 0, &path) == 0);
	path_put(&path);
	KT_EXPECT(kern_path("/sys/devices/platform/no-such-device", 0, &path) == -ENOENT);
}

namespace {
int defer_probes;
bool supplier_bound;

int consumer_probe(struct platform_device *)
{
	defer_probes++;
	return supplier_bound ? 0 : -EPROBE_DEFER;
}

int supplier_probe(struct platform_device *)
{
	supplier_bound = true;
	return 0;
}

struct platform_driver consumer_driver = {
	.probe = consumer_probe,
	.driver = { .name = "ktest-consumer" },
};

struct platform_driver supplier_driver = {
	.probe = supplier_probe,
	.driver = { .name = "ktest-supplier" },
};
} // namespace

KTEST(devices, deferred_probe_retry)
{
	struct platform_device *consumer = platform_device_alloc("ktest-consumer", PLATFORM_DEVID_NONE);
	struct platform_device *supplier = platform_device_alloc("ktest-supplier", PLATFORM_DEVID_NONE);
	KT_ASSERT(consumer && supplier);
	KT_ASSERT(platform_device_add(consumer) == 0);
	KT_ASSERT(platform_driver_register(&consumer_driver) == 0);
	KT_EXPECT_EQ(defer_probes, 1);
	KT_EXPECT(!consumer->dev.driver);

	KT_ASSERT(platform_device_add(supplier) == 0);
	KT_ASSERT(platform_driver_register(&supplier_driver) == 0);
	wait_for_device_probe();
	KT_EXPECT(supplier_bound);
	KT_EXPECT_EQ(defer_probes, 2);
	KT_EXPECT(consumer->dev.driver == &consumer_driver.driver);

	/* Registered twice: refused, the first stays. */
	KT_EXPECT_EQ(platform_driver_register(&supplier_driver), -EBUSY);
	KT_EXPECT(driver_find("ktest-supplier", &platform_bus_type) == &supplier_driver.driver);

	/* A second device of the same name: refused, the first stays. */
	struct platform_device *dup = platform_device_alloc("ktest-consumer", PLATFORM_DEVID_NONE);
	KT_ASSERT(dup);
	KT_EXPECT_EQ(platform_device_add(dup), -EEXIST);
	platform_device_put(dup);
	KT_EXPECT(device_is_registered(&consumer->dev));

	platform_driver_unregister(&consumer_driver);
	platform_driver_unregister(&supplier_driver);
	KT_EXPECT(!consumer->dev.driver);
	platform_device_unregister(consumer);
	platform_device_unregister(supplier);
	struct kernfs_node *kn = kernfs_walk_and_get(sysfs_root_kn, "devices/platform/ktest-consumer");
	KT_EXPECT(!kn);
	kernfs_put(kn);
}

/* Device links from the device tree: the interrupt controller and the
 * fixed clock serve their consumers without devices, so the PL011 waits
 * for nothing; the gpio-keys node's "gpios" names the PL061, whose device
 * becomes its supplier. */
KTEST(devices, fw_devlink_links)
{
	struct device_node *gic = of_find_node_by_path("/intc@8000000");
	struct device_node *pclk = of_find_node_by_path("/apb-pclk");
	KT_ASSERT(pclk);
	KT_EXPECT(pclk->fwnode.flags & FWNODE_FLAG_INITIALIZED);
	if (gic)
		KT_EXPECT(gic->fwnode.flags & FWNODE_FLAG_INITIALIZED);

	struct device *dev = bus_find_device(&amba_bustype, nullptr, "9000000.pl011", match_amba_name);
	KT_ASSERT(dev);
	KT_EXPECT(dev->driver != nullptr);
	KT_EXPECT(dev->fwnode && dev->fwnode->dev == dev);
	KT_EXPECT(list_empty(&dev->fwnode->suppliers));
	KT_EXPECT(dev->fwnode->flags & FWNODE_FLAG_LINKS_ADDED);
	put_device(dev);

	struct kernfs_node *links = kernfs_walk_and_get(sysfs_root_kn, "class/devlink");
	KT_ASSERT(links);
	for (struct rbtree_node *rb = rb_first(&links->dir.children); rb; rb = rb_next(rb))
		ktest_printf("ktest: devices: devlink %s\n", rb_entry(rb, struct kernfs_node, rb)->name);
	kernfs_put(links);
}
