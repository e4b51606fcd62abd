/* Directory entries: the name cache's node for one path component. */
#pragma once

#include <vemar/types.h>

struct qstr {
	u32 hash;
	u32 len;
	const unsigned char *name;
};

struct dentry {
	struct dentry *d_parent;	/* itself for a root */
	struct qstr d_name;		/* NUL-terminated */
};
