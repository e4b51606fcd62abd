/* Device-tree addresses: "reg" entries read by the bus rules of their
 * parent (default, PCI, ISA), translated to CPU physical addresses through
 * the "ranges" of every bus above them (or "dma-ranges" for DMA), turned
 * into memory resources and mappings; the range parser host-bridge and
 * DMA set-up code walk "ranges" with; the DMA region tables of devices.
 * Callers: the device-tree device set-up, interrupt-controller and timer
 * drivers. */
#pragma once

#include <vemar/types.h>
#include <vemar/of.h>

struct resource;

/* The untranslatable address. */
#define OF_BAD_ADDR (~0ULL)

/* Bit with IORESOURCE_MEM: registers that must be mapped non-posted. */
#define IORESOURCE_MEM_NONPOSTED 0x00000080UL

struct of_bus;

/* One walk over a node's "ranges" or "dma-ranges"; the caller owns it. */
struct of_pci_range_parser {
	struct device_node *node;
	const struct of_bus *bus;
	const __be32 *range;
	const __be32 *end;
	int na;
	int ns;
	int pna;
	bool dma;
};
#define of_range_parser of_pci_range_parser

struct of_pci_range {
	union {
		u64 pci_addr;
		u64 bus_addr;
	};
	u64 cpu_addr;
	u64 size;
	u32 flags;
};
#define of_range of_pci_range

/* A device's DMA windows, ended by an entry of size 0. */
struct bus_dma_region {
	phys_addr_t cpu_start;
	dma_addr_t dma_start;
	u64 size;
	u64 offset;
};

__BEGIN_DECLS
const __be32 *__of_get_address(struct device_node *dev, int index, int bar_no, u64 *size,
			       unsigned int *flags);
static inline const __be32 *of_get_address(struct device_node *dev, int index, u64 *size,
					   unsigned int *flags)
{
	return __of_get_address(dev, index, -1, size, flags);
}
u64 of_translate_address(struct device_node *dev, const __be32 *in_addr);
u64 of_translate_dma_address(struct device_node *dev, const __be32 *in_addr);
int __of_address_to_resource(struct device_node *dev, int index, int bar_no, struct resource *r);
int of_address_to_resource(struct device_node *dev, int index, struct resource *r);
int of_pci_address_to_resource(struct device_node *dev, int bar, struct resource *r);
void *of_iomap(struct device_node *node, int index);

int of_pci_range_parser_init(struct of_pci_range_parser *parser, struct device_node *node);
int of_pci_dma_range_parser_init(struct of_pci_range_parser *parser, struct device_node *node);
struct of_pci_range *of_pci_range_parser_one(struct of_pci_range_parser *parser,
					     struct of_pci_range *range);
int of_pci_range_to_resource(struct of_pci_range *range, struct device_node *np,
			     struct resource *res);

struct device_node *__of_get_dma_parent(const struct device_node *np);
int of_dma_get_range(struct device_node *np, const struct bus_dma_region **map);
bool of_dma_is_coherent(struct device_node *np);
phys_addr_t of_dma_get_max_cpu_address(struct device_node *np);

/* The I/O port of a CPU address inside a registered I/O window, or all
 * ones; no window exists until PCI host bridges register theirs. */
unsigned long pci_address_to_pio(phys_addr_t address);
int pci_register_io_range(struct fwnode_handle *fwnode, phys_addr_t addr, resource_size_t size);
__END_DECLS
