/* Device-level properties read through the firmware node: DMA support and
 * coherence, the network PHY mode and MAC address, and interrupts.  This
 * system has no ACPI: nodes of other layers have no DMA attribute and no
 * interrupt resources. */
#include <vemar/property.h>
#include <vemar/device.h>
#include <vemar/of.h>
#include <vemar/of_address.h>
#include <vemar/of_irq.h>
#include <vemar/string.h>
#include <vemar/errno.h>

namespace {

constexpr const char *phy_modes[] = {
	"",	      "internal",   "mii",	  "gmii",	"sgmii",      "tbi",	    "rev-mii",
	"rmii",	      "rev-rmii",   "rgmii",	  "rgmii-id",	"rgmii-rxid", "rgmii-txid", "rtbi",
	"smii",	      "xgmii",	    "xlgmii",	  "moca",	"qsgmii",     "trgmii",	    "100base-x",
	"1000base-x", "2500base-x", "5gbase-r",	  "rxaui",	"xaui",	      "10gbase-r",  "25gbase-r",
	"usxgmii",    "10gbase-kr",
};

bool same_ignoring_case(const char *a, const char *b)
{
	for (;; a++, b++) {
		char x = *a, y = *b;
		if (x >= 'A' && x <= 'Z')
			x = (char)(x - 'A' + 'a');
		if (y >= 'A' && y <= 'Z')
			y = (char)(y - 'A' + 'a');
		if (x != y)
			return false;
		if (!x)
			return true;
	}
}

/* A unicast address that is not all zeros. */
bool valid_ether_addr(const u8 *addr)
{
	if (addr[0] & 1)
		return false;
	for (int i = 0; i < 6; i++)
		if (addr[i])
			return true;
	return false;
}

void *mac_from(struct fwnode_handle *fwnode, const char *name, char *addr, int alen)
{
	if (alen != 6)
		return nullptr;
	if (fwnode_property_read_u8_array(fwnode, name, (u8 *)addr, (size_t)alen) < 0)
		return nullptr;
	return valid_ether_addr((const u8 *)addr) ? addr : nullptr;
}

} // namespace

bool device_dma_supported(struct device *dev)
{
	return to_of_node(dev_fwnode(dev)) != nullptr;
}

enum dev_dma_attr device_get_dma_attr(struct device *dev)
{
	struct device_node *np = to_of_node(dev_fwnode(dev));
	if (!np)
		return DEV_DMA_NOT_SUPPORTED;
	return of_dma_is_coherent(np) ? DEV_DMA_COHERENT : DEV_DMA_NON_COHERENT;
}

int fwnode_get_phy_mode(struct fwnode_handle *fwnode)
{
	const char *pm;
	int err = fwnode_property_read_string(fwnode, "phy-mode", &pm);
	if (err < 0)
		err = fwnode_property_read_string(fwnode, "phy-connection-type", &pm);
	if (err < 0)
		return err;
	for (size_t i = 0; i < sizeof(phy_modes) / sizeof(phy_modes[0]); i++)
		if (same_ignoring_case(pm, phy_modes[i]))
			return (int)i;
	return -ENODEV;
}

int device_get_phy_mode(struct device *dev)
{
	return fwnode_get_phy_mode(dev_fwnode(dev));
}

void *fwnode_get_mac_address(struct fwnode_handle *fwnode, char *addr, int alen)
{
	void *res = mac_from(fwnode, "mac-address", addr, alen);
	if (!res)
		res = mac_from(fwnode, "local-mac-address", addr, alen);
	if (!res)
		res = mac_from(fwnode, "address", addr, alen);
	return res;
}

void *device_get_mac_address(struct device *dev, char *addr, int alen)
{
	return fwnode_get_mac_address(dev_fwnode(dev), addr, alen);
}

int fwnode_irq_get(const struct fwnode_handle *fwnode, unsigned int index)
{
	struct device_node *np = to_of_node(fwnode);
	if (np)
		return of_irq_get(np, (int)index);
	return -EINVAL;
}
