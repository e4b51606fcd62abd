/* Host layer: the running task is the host's stand-in record
 * (tests/host/support/host_current.cpp). */
#pragma once

#include <vemar/types.h>

struct task_struct;

__BEGIN_DECLS
struct task_struct *get_current(void);
__END_DECLS

#define current get_current()
