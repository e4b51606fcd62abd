/* Interim: the credential, capability and id-mapping calls the VFS makes,
 * until the process code's own headers (credentials, capabilities, user
 * namespaces) arrive; then this header goes and fs/ includes theirs.  Only
 * the initial user namespace exists, so every id maps to itself. */
#pragma once

#include <vemar/types.h>

struct user_namespace;
struct inode;

#define CAP_CHOWN 0
#define CAP_DAC_OVERRIDE 1
#define CAP_DAC_READ_SEARCH 2
#define CAP_FOWNER 3
#define CAP_FSETID 4
#define CAP_SYS_CHROOT 18
#define CAP_SYS_ADMIN 21
#define CAP_MKNOD 27

#define INVALID_UID ((uid_t)-1)
#define INVALID_GID ((gid_t)-1)

__BEGIN_DECLS
uid_t current_fsuid(void);
gid_t current_fsgid(void);
bool in_group_p(gid_t grp);
bool capable(int cap);
bool ns_capable(struct user_namespace *ns, int cap);
bool capable_wrt_inode_uidgid(struct user_namespace *mnt_userns, const struct inode *inode, int cap);
struct user_namespace *current_user_ns(void);
__END_DECLS

static inline bool uid_valid(uid_t uid) { return uid != INVALID_UID; }
static inline bool gid_valid(gid_t gid) { return gid != INVALID_GID; }

#include <vemar/fs.h>
/* An inode's owner and group as seen through a mount's id mapping. */
static inline uid_t i_uid_into_mnt(struct user_namespace *, const struct inode *inode) { return inode->i_uid; }
static inline gid_t i_gid_into_mnt(struct user_namespace *, const struct inode *inode) { return inode->i_gid; }
static inline uid_t mapped_fsuid(struct user_namespace *) { return current_fsuid(); }
static inline gid_t mapped_fsgid(struct user_namespace *) { return current_fsgid(); }
static inline bool fsuidgid_has_mapping(struct super_block *, struct user_namespace *) { return true; }
