/* Host layer: workqueues run a queued item at once, in the caller, which is
 * what a test of deferred work wants to observe.  Weak, so a test of the
 * real workqueue code links its own. */
#include <vemar/workqueue.h>

namespace {
struct host_wq_record {
	int unused;
};
host_wq_record host_wq;
} // namespace

struct workqueue_struct *system_wq __attribute__((weak)) = (struct workqueue_struct *)&host_wq;
struct workqueue_struct *system_unbound_wq __attribute__((weak)) = (struct workqueue_struct *)&host_wq;
struct workqueue_struct *system_long_wq __attribute__((weak)) = (struct workqueue_struct *)&host_wq;

extern "C" __attribute__((weak)) bool queue_work_on(int cpu, struct workqueue_struct *wq, struct work_struct *work)
{
	work->func(work);
	return true;
}
