/* Board data of the PrimeCell UARTs. */
#pragma once

#include <vemar/types.h>

struct amba_device;

/* The PL010 has no modem-control outputs of its own: a board that wires
 * RTS and DTR elsewhere drives them through this hook. */
struct amba_pl010_data {
	void (*set_mctrl)(struct amba_device *dev, void *base, unsigned int mctrl);
};
