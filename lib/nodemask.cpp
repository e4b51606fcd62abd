/* Node-mask wrap-around and random choice. */
#include <vemar/nodemask.h>

extern "C" u32 get_random_u32(void);

extern "C" {

unsigned int __next_node_in(int node, const nodemask_t *srcp)
{
	unsigned int ret = next_node(node, srcp);
	if (ret == MAX_NUMNODES)
		ret = first_node(srcp);
	return ret;
}

int node_random(const nodemask_t *maskp)
{
	unsigned int w = bitmap_weight(maskp->bits, MAX_NUMNODES);
	if (!w)
		return -1;
	return (int)bitmap_ord_to_pos(maskp->bits, get_random_u32() % w, MAX_NUMNODES);
}

} // extern "C"
