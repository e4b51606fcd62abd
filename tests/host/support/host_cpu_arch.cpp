// Starting and stopping CPUs, on the host: no other CPU can be started
// (tests of the hot-plug core bring their own).
#include <vemar/errno.h>

struct task_struct;

extern "C" {
int __cpu_up(unsigned int, struct task_struct *) { return -EIO; }
int __cpu_disable(void) { return -EBUSY; }
void __cpu_die(unsigned int) {}
}
