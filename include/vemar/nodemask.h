/* Node masks: fixed 512-bit bitmaps of NUMA node numbers.  512 (the size)
 * means "no such node"; node_random uses -1 for an empty mask. */
#pragma once

#include <vemar/bitmap.h>

#define MAX_NUMNODES 512

typedef struct {
	DECLARE_BITMAP(bits, MAX_NUMNODES);
} nodemask_t;

/* The six global node-state masks, kept by the memory code. */
enum node_states {
	N_POSSIBLE,
	N_ONLINE,
	N_NORMAL_MEMORY,
	N_MEMORY,
	N_CPU,
	N_GENERIC_INITIATOR,
	NR_NODE_STATES
};
static_assert(NR_NODE_STATES == 6);

__BEGIN_DECLS
extern nodemask_t node_states[NR_NODE_STATES];
unsigned int __next_node_in(int node, const nodemask_t *srcp);
int node_random(const nodemask_t *maskp);
__END_DECLS

static inline void node_set(int node, nodemask_t *m) { set_bit((unsigned long)node, m->bits); }
static inline void node_clear(int node, nodemask_t *m) { clear_bit((unsigned long)node, m->bits); }
static inline bool node_isset(int node, const nodemask_t *m) { return test_bit((unsigned long)node, m->bits); }
static inline void nodes_clear(nodemask_t *m) { bitmap_zero(m->bits, MAX_NUMNODES); }
static inline unsigned int nodes_weight(const nodemask_t *m) { return bitmap_weight(m->bits, MAX_NUMNODES); }
static inline unsigned int first_node(const nodemask_t *m)
{
	return (unsigned int)find_first_bit(m->bits, MAX_NUMNODES);
}
static inline unsigned int next_node(int n, const nodemask_t *m)
{
	return (unsigned int)find_next_bit(m->bits, MAX_NUMNODES, (unsigned long)(n + 1));
}
#define next_node_in(n, m) __next_node_in((n), (m))
#define for_each_node_mask(node, mask) \
	for ((node) = (int)first_node(mask); (node) < MAX_NUMNODES; (node) = (int)next_node((node), (mask)))
