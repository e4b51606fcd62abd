/* The live device tree: nodes and their properties. */
#pragma once

#include <vemar/types.h>
#include <vemar/fwnode.h>

typedef u32 phandle;

struct property {
	char *name;
	int length;
	void *value;
	struct property *next;
};

struct device_node {
	const char *name;
	phandle phandle;
	const char *full_name;	/* this node's own path component; "/" for the root */
	struct fwnode_handle fwnode;
	struct property *properties;
	struct device_node *parent;
	unsigned long _flags;
};

/* Bit numbers in device_node._flags. */
#define OF_DYNAMIC 1
#define OF_DETACHED 2
#define OF_POPULATED 3
#define OF_POPULATED_BUS 4

static inline bool of_node_check_flag(const struct device_node *n, unsigned long flag)
{
	return (n->_flags >> flag) & 1;
}
