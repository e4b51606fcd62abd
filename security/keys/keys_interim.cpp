/* Interim, until the key retention service exists: no key is ever made, so
 * credential records carry no keyrings and these operations have nothing
 * to act on.  Weak, so the key service replaces them. */
#include <vemar/security.h>
#include <vemar/errno.h>

struct key *key_get(struct key *key) __weak;
struct key *key_get(struct key *key)
{
	return key;
}

void key_put(struct key *key) __weak;
void key_put(struct key *key)
{
}

void key_fsuid_changed(struct cred *new_cred) __weak;
void key_fsuid_changed(struct cred *new_cred)
{
}

void key_fsgid_changed(struct cred *new_cred) __weak;
void key_fsgid_changed(struct cred *new_cred)
{
}

/* Only reached for a record that has a thread keyring, which none has. */
int install_thread_keyring_to_cred(struct cred *new_cred) __weak;
int install_thread_keyring_to_cred(struct cred *new_cred)
{
	return -EOPNOTSUPP;
}

void key_free_user_ns(struct user_namespace *ns) __weak;
void key_free_user_ns(struct user_namespace *ns)
{
}
