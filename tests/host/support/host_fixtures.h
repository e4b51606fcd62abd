/* Host layer: knobs of the host stand-ins for services that formatting and
 * other library code reach (task, credentials, random generator, symbol
 * table, clocks).  Tests set them to steer what the code under test sees. */
#pragma once

#include <vemar/types.h>
#include <vemar/cred.h>

struct thread_info;
struct notifier_block;

/* host_current.cpp: the running task. */
extern struct cred host_task_cred;
extern unsigned long long host_task_caps;	/* bit n: capability n held */
struct thread_info *host_thread_info(void);

/* host_random.cpp: the random generator. */
extern int host_random_arch_bytes;
extern bool host_random_ready;
extern struct notifier_block *host_random_notifier;
extern unsigned long long host_random_state;

/* host_kallsyms.cpp: the address of the first fake symbol. */
extern unsigned long host_kallsyms_base;

/* host_clk.cpp: a clock is a record whose first member is its name. */
struct host_clk {
	const char *name;
};
