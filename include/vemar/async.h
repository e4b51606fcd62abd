/* Asynchronous function calls: independent slow start-up steps run in
 * parallel; a caller waits until every call below a cookie has finished. */
#pragma once

#include <vemar/types.h>
#include <vemar/list.h>

typedef u64 async_cookie_t;
typedef void (*async_func_t)(void *data, async_cookie_t cookie);

struct async_domain {
	struct list_head pending;
	unsigned registered : 1;
};

#define ASYNC_DOMAIN(_name) struct async_domain _name = { { &_name.pending, &_name.pending }, 1 }
#define ASYNC_DOMAIN_EXCLUSIVE(_name) struct async_domain _name = { { &_name.pending, &_name.pending }, 0 }

__BEGIN_DECLS
extern struct async_domain async_dfl_domain;
async_cookie_t async_schedule_node_domain(async_func_t func, void *data, int node, struct async_domain *domain);
async_cookie_t async_schedule_node(async_func_t func, void *data, int node);
void async_synchronize_full(void);
void async_synchronize_full_domain(struct async_domain *domain);
void async_synchronize_cookie_domain(async_cookie_t cookie, struct async_domain *domain);
void async_synchronize_cookie(async_cookie_t cookie);
bool current_is_async(void);
__END_DECLS

static inline async_cookie_t async_schedule(async_func_t func, void *data)
{
	return async_schedule_node(func, data, -1);
}
