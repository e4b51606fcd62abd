/* Dependencies between firmware nodes, recorded by the firmware layers
 * before any device exists: each record sits on the supplier's consumer
 * list and the consumer's supplier list.  Kept apart from the device links
 * so that the firmware layers need nothing else of the driver core. */
#include "base.h"
#include <vemar/slab.h>
#include <vemar/mutex.h>
#include <vemar/errno.h>

DEFINE_MUTEX(fwnode_link_lock);

int fwnode_link_add(struct fwnode_handle *con, struct fwnode_handle *sup)
{
	/* A node needs nothing of itself. */
	if (con == sup)
		return 0;
	scoped_mutex guard(&fwnode_link_lock);
	struct fwnode_link *link;
	list_for_each_entry(link, &sup->consumers, s_hook)
		if (link->consumer == con)
			return 0;
	link = (struct fwnode_link *)kzalloc(sizeof(*link), GFP_KERNEL);
	if (!link)
		return -ENOMEM;
	link->supplier = sup;
	INIT_LIST_HEAD(&link->s_hook);
	link->consumer = con;
	INIT_LIST_HEAD(&link->c_hook);
	list_add(&link->s_hook, &sup->consumers);
	list_add(&link->c_hook, &con->suppliers);
	return 0;
}

void __fwnode_link_del(struct fwnode_link *link)
{
	list_del(&link->s_hook);
	list_del(&link->c_hook);
	kfree(link);
}

void fwnode_links_purge_suppliers(struct fwnode_handle *fwnode)
{
	scoped_mutex guard(&fwnode_link_lock);
	struct fwnode_link *link, *tmp;
	list_for_each_entry_safe(link, tmp, &fwnode->suppliers, c_hook)
		__fwnode_link_del(link);
}

void fwnode_links_purge_consumers(struct fwnode_handle *fwnode)
{
	scoped_mutex guard(&fwnode_link_lock);
	struct fwnode_link *link, *tmp;
	list_for_each_entry_safe(link, tmp, &fwnode->consumers, s_hook)
		__fwnode_link_del(link);
}

void fwnode_links_purge(struct fwnode_handle *fwnode)
{
	fwnode_links_purge_suppliers(fwnode);
	fwnode_links_purge_consumers(fwnode);
}
