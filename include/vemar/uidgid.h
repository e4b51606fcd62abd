/* Kernel user, group and project ids: the id as seen from the initial user
 * namespace, 32 bits, all ones meaning invalid.  They are distinct types so
 * that an id inside some namespace cannot be compared with a kernel id by
 * mistake; translation at the user boundary is the user-namespace code's
 * (make_kuid, from_kuid, ...). */
#pragma once

#include <vemar/types.h>

typedef unsigned int projid_t;

typedef struct {
	uid_t val;
} kuid_t;
typedef struct {
	gid_t val;
} kgid_t;
typedef struct {
	projid_t val;
} kprojid_t;

#define KUIDT_INIT(v) (kuid_t{ (uid_t)(v) })
#define KGIDT_INIT(v) (kgid_t{ (gid_t)(v) })
#define KPROJIDT_INIT(v) (kprojid_t{ (projid_t)(v) })

#define GLOBAL_ROOT_UID KUIDT_INIT(0)
#define GLOBAL_ROOT_GID KGIDT_INIT(0)
#define INVALID_UID KUIDT_INIT(-1)
#define INVALID_GID KGIDT_INIT(-1)
#define INVALID_PROJID KPROJIDT_INIT(-1)
#define OVERFLOW_PROJID 65534

static inline uid_t __kuid_val(kuid_t uid) { return uid.val; }
static inline gid_t __kgid_val(kgid_t gid) { return gid.val; }
static inline projid_t __kprojid_val(kprojid_t projid) { return projid.val; }

static inline bool uid_eq(kuid_t left, kuid_t right) { return left.val == right.val; }
static inline bool gid_eq(kgid_t left, kgid_t right) { return left.val == right.val; }
static inline bool projid_eq(kprojid_t left, kprojid_t right) { return left.val == right.val; }
static inline bool uid_gt(kuid_t left, kuid_t right) { return left.val > right.val; }
static inline bool gid_gt(kgid_t left, kgid_t right) { return left.val > right.val; }
static inline bool uid_lt(kuid_t left, kuid_t right) { return left.val < right.val; }
static inline bool gid_lt(kgid_t left, kgid_t right) { return left.val < right.val; }
static inline bool uid_valid(kuid_t uid) { return uid.val != (uid_t)-1; }
static inline bool gid_valid(kgid_t gid) { return gid.val != (gid_t)-1; }
static inline bool projid_valid(kprojid_t projid) { return projid.val != (projid_t)-1; }

struct user_namespace;

__BEGIN_DECLS
/* The ids shown for users and groups that have no mapping (default 65534). */
extern int overflowuid;
extern int overflowgid;

kuid_t make_kuid(struct user_namespace *from, uid_t uid);
kgid_t make_kgid(struct user_namespace *from, gid_t gid);
kprojid_t make_kprojid(struct user_namespace *from, projid_t projid);
uid_t from_kuid(struct user_namespace *to, kuid_t uid);
gid_t from_kgid(struct user_namespace *to, kgid_t gid);
projid_t from_kprojid(struct user_namespace *to, kprojid_t projid);
uid_t from_kuid_munged(struct user_namespace *to, kuid_t uid);
gid_t from_kgid_munged(struct user_namespace *to, kgid_t gid);
projid_t from_kprojid_munged(struct user_namespace *to, kprojid_t projid);
__END_DECLS

static inline bool kuid_has_mapping(struct user_namespace *ns, kuid_t uid)
{
	return from_kuid(ns, uid) != (uid_t)-1;
}
static inline bool kgid_has_mapping(struct user_namespace *ns, kgid_t gid)
{
	return from_kgid(ns, gid) != (gid_t)-1;
}
