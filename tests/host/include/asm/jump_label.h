/* Host layer: nothing rewrites host code, so a test site reads the key and
 * gives what its patched instruction would (a branch exactly when the
 * key's state differs from the site's sense). */
#pragma once

struct static_key;

#define JUMP_LABEL_NOP_SIZE 4

static inline bool arch_static_branch(struct static_key *key, bool branch)
{
	return static_key_enabled_raw(key) != branch;
}

static inline bool arch_static_branch_jump(struct static_key *key, bool branch)
{
	return static_key_enabled_raw(key) != branch;
}
