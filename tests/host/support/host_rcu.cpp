/* Host layer: RCU for tests.  Readers hold a shared lock (nesting per
 * thread); a grace period takes it exclusively, so it ends only after every
 * reader that started before it has left.  A waiting grace period holds
 * back new outermost readers: with the C library's reader-preferring lock,
 * readers that keep overlapping starved it for good.  Callbacks queued with
 * call_rcu run after a grace period, from synchronize_rcu, rcu_barrier or
 * when enough have piled up. */
#include <condition_variable>
#include <mutex>
#include <vector>
#include <vemar/rcupdate.h>
#include <vemar/slab.h>

namespace {

/* Shared for readers, exclusive for a grace period, and a waiting grace
 * period goes before readers that have not started yet. */
class gp_lock_t {
public:
	void lock_shared()
	{
		std::unique_lock<std::mutex> g(m_);
		cv_.wait(g, [this] { return !writer_ && !waiting_; });
		readers_++;
	}
	void unlock_shared()
	{
		std::lock_guard<std::mutex> g(m_);
		if (--readers_ == 0)
			cv_.notify_all();
	}
	void lock()
	{
		std::unique_lock<std::mutex> g(m_);
		waiting_++;
		cv_.wait(g, [this] { return !writer_ && !readers_; });
		waiting_--;
		writer_ = true;
	}
	void unlock()
	{
		std::lock_guard<std::mutex> g(m_);
		writer_ = false;
		cv_.notify_all();
	}

private:
	std::mutex m_;
	std::condition_variable cv_;
	int readers_ = 0;
	int waiting_ = 0;
	bool writer_ = false;
};

gp_lock_t gp_lock;
thread_local int read_depth;
std::mutex cb_lock;
std::vector<std::pair<rcu_head *, rcu_callback_t>> pending;

void run_callbacks()
{
	std::vector<std::pair<rcu_head *, rcu_callback_t>> todo;
	{
		std::lock_guard<std::mutex> g(cb_lock);
		todo = std::move(pending);
		pending.clear();
	}
	if (todo.empty())
		return;
	{
		std::unique_lock<gp_lock_t> g(gp_lock);
	}
	for (auto &[head, fn] : todo)
		fn(head);
}

void kvfree_rcu_cb(rcu_head *head)
{
	/* The object pointer was stashed in the record's next field.  Host
	 * objects are C-library memory (kvmalloc's stand-in is kmalloc's):
	 * kfree, so the real kvfree and vmalloc stay out of every test. */
	kfree((void *)head->next);
}
} // namespace

extern "C" {

__attribute__((weak)) void __rcu_read_lock(void)
{
	if (read_depth++ == 0)
		gp_lock.lock_shared();
}

__attribute__((weak)) void __rcu_read_unlock(void)
{
	if (--read_depth == 0)
		gp_lock.unlock_shared();
}

__attribute__((weak)) bool rcu_read_lock_held(void)
{
	return read_depth > 0;
}

__attribute__((weak)) void synchronize_rcu(void)
{
	{
		std::unique_lock<gp_lock_t> g(gp_lock);
	}
	run_callbacks();
}

__attribute__((weak)) void call_rcu(struct rcu_head *head, rcu_callback_t func)
{
	size_t n;
	{
		std::lock_guard<std::mutex> g(cb_lock);
		pending.emplace_back(head, func);
		n = pending.size();
	}
	/* Callers may be inside a read-side section: never wait there. */
	if (n >= 1024 && read_depth == 0)
		run_callbacks();
}

__attribute__((weak)) void rcu_barrier(void)
{
	run_callbacks();
}

__attribute__((weak)) void kvfree_call_rcu(struct rcu_head *head, void *ptr)
{
	head->next = (rcu_head *)ptr;
	call_rcu(head, kvfree_rcu_cb);
}

} // extern "C"

