/* Internet socket addresses, IPv4 and IPv6.  Addresses and ports are kept
 * in network byte order. */
#pragma once

#include <vemar/types.h>

#define AF_INET 2
#define AF_INET6 10

typedef u16 sa_family_t;

struct in_addr {
	__be32 s_addr;
};

struct sockaddr_in {
	sa_family_t sin_family;
	__be16 sin_port;
	struct in_addr sin_addr;
	unsigned char __pad[8];
};
static_assert(sizeof(struct sockaddr_in) == 16);

struct in6_addr {
	union {
		u8 u6_addr8[16];
		__be16 u6_addr16[8];
		__be32 u6_addr32[4];
	} in6_u;
};
#define s6_addr in6_u.u6_addr8
#define s6_addr16 in6_u.u6_addr16
#define s6_addr32 in6_u.u6_addr32

struct sockaddr_in6 {
	sa_family_t sin6_family;
	__be16 sin6_port;
	__be32 sin6_flowinfo;	/* low 20 bits flow label, 8 bits traffic class */
	struct in6_addr sin6_addr;
	u32 sin6_scope_id;
};
static_assert(sizeof(struct sockaddr_in6) == 28);
