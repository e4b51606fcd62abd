// Notifier chains: priority order with registration order among equals,
// stopping, the robust up/down walk, double registration and removal, and
// a random register/unregister sequence against a model.
// stand-ins: host_printk host_slab host_rwsem
#include <gtest/gtest.h>
#include <algorithm>
#include <string>
#include <vector>
#include <vemar/notifier.h>
#include <vemar/errno.h>
#include "host_support.h"

namespace {

struct rec_block {
	struct notifier_block nb;
	int id;
	int result;
	std::vector<std::pair<int, unsigned long>> *log;
};

int record_call(struct notifier_block *nb, unsigned long event, void *)
{
	rec_block *b = (rec_block *)nb;
	b->log->push_back({ b->id, event });
	return b->result;
}

std::vector<rec_block> make_blocks(std::vector<std::pair<int, int>> prio_results,
				   std::vector<std::pair<int, unsigned long>> *log)
{
	std::vector<rec_block> v(prio_results.size());
	for (size_t i = 0; i < v.size(); i++) {
		v[i].nb = { record_call, nullptr, prio_results[i].first };
		v[i].id = (int)i;
		v[i].result = prio_results[i].second;
		v[i].log = log;
	}
	return v;
}

std::vector<int> ids(const std::vector<std::pair<int, unsigned long>> &log)
{
	std::vector<int> r;
	for (auto &e : log)
		r.push_back(e.first);
	return r;
}

TEST(Notifier, HigherPriorityFirstEqualInRegistrationOrder)
{
	std::vector<std::pair<int, unsigned long>> log;
	auto b = make_blocks({ { 10, NOTIFY_OK }, { 0, NOTIFY_OK }, { 10, NOTIFY_DONE } }, &log);
	RAW_NOTIFIER_HEAD(chain);
	for (auto &x : b)
		EXPECT_EQ(raw_notifier_chain_register(&chain, &x.nb), 0);
	EXPECT_EQ(raw_notifier_call_chain(&chain, 5, nullptr), NOTIFY_OK);
	EXPECT_EQ(ids(log), (std::vector<int>{ 0, 2, 1 }));
}

TEST(Notifier, StopEndsTheWalk)
{
	std::vector<std::pair<int, unsigned long>> log;
	auto b = make_blocks({ { 3, NOTIFY_OK }, { 2, NOTIFY_STOP }, { 1, NOTIFY_OK } }, &log);
	ATOMIC_NOTIFIER_HEAD(chain);
	for (auto &x : b)
		atomic_notifier_chain_register(&chain, &x.nb);
	EXPECT_EQ(atomic_notifier_call_chain(&chain, 1, nullptr), NOTIFY_STOP);
	EXPECT_EQ(ids(log), (std::vector<int>{ 0, 1 }));
	log.clear();
	b[1].result = NOTIFY_BAD;
	EXPECT_EQ(atomic_notifier_call_chain(&chain, 1, nullptr), NOTIFY_BAD);
	EXPECT_EQ(ids(log), (std::vector<int>{ 0, 1 }));
}

TEST(Notifier, RobustWalkUndoesOnlyTheAcceptingBlocks)
{
	std::vector<std::pair<int, unsigned long>> log;
	auto b = make_blocks({ { 5, NOTIFY_OK }, { 4, NOTIFY_OK }, { 3, NOTIFY_BAD }, { 2, NOTIFY_OK }, { 1, NOTIFY_OK } },
			     &log);
	BLOCKING_NOTIFIER_HEAD(chain);
	for (auto &x : b)
		blocking_notifier_chain_register(&chain, &x.nb);
	EXPECT_EQ(blocking_notifier_call_chain_robust(&chain, 100, 200, nullptr), NOTIFY_BAD);
	std::vector<std::pair<int, unsigned long>> want = { { 0, 100 }, { 1, 100 }, { 2, 100 }, { 0, 200 }, { 1, 200 } };
	EXPECT_EQ(log, want);

	log.clear();
	RAW_NOTIFIER_HEAD(raw);
	auto c = make_blocks({ { 1, NOTIFY_STOP } }, &log);
	raw_notifier_chain_register(&raw, &c[0].nb);
	EXPECT_EQ(raw_notifier_call_chain_robust(&raw, 1, 2, nullptr), NOTIFY_STOP);
	EXPECT_EQ(ids(log), (std::vector<int>{ 0 }));
}

TEST(Notifier, DoubleRegisterWarnsAndUnregisterOfAStrangerFails)
{
	std::vector<std::pair<int, unsigned long>> log;
	auto b = make_blocks({ { 1, NOTIFY_OK }, { 2, NOTIFY_OK } }, &log);
	ATOMIC_NOTIFIER_HEAD(chain);
	atomic_notifier_chain_register(&chain, &b[0].nb);
	int warns = host_warn_count;
	host_log.clear();
	EXPECT_EQ(atomic_notifier_chain_register(&chain, &b[0].nb), 0);
	EXPECT_EQ(host_warn_count, warns + 1);
	EXPECT_NE(host_log.find("double register detected"), std::string::npos);
	atomic_notifier_call_chain(&chain, 0, nullptr);
	EXPECT_EQ(log.size(), 1u);
	EXPECT_EQ(atomic_notifier_chain_unregister(&chain, &b[1].nb), -ENOENT);
	EXPECT_EQ(atomic_notifier_chain_unregister(&chain, &b[0].nb), 0);
	EXPECT_EQ(chain.head, nullptr);
}

TEST(Notifier, EmptyBlockingChainTakesNoLock)
{
	BLOCKING_NOTIFIER_HEAD(chain);
	/* A held write lock would make any locking caller wait for ever. */
	down_write(&chain.rwsem);
	EXPECT_EQ(blocking_notifier_call_chain(&chain, 0, nullptr), NOTIFY_DONE);
	EXPECT_EQ(blocking_notifier_call_chain_robust(&chain, 0, 1, nullptr), NOTIFY_DONE);
	up_write(&chain.rwsem);
}

int self_remover(struct notifier_block *nb, unsigned long, void *data)
{
	raw_notifier_chain_unregister((struct raw_chain *)data, nb);
	return NOTIFY_OK;
}

TEST(Notifier, CallbackMayUnregisterItself)
{
	std::vector<std::pair<int, unsigned long>> log;
	auto b = make_blocks({ { 0, NOTIFY_OK } }, &log);
	RAW_NOTIFIER_HEAD(chain);
	struct notifier_block me = { self_remover, nullptr, 9 };
	raw_notifier_chain_register(&chain, &me);
	raw_notifier_chain_register(&chain, &b[0].nb);
	raw_notifier_call_chain(&chain, 0, &chain);
	raw_notifier_call_chain(&chain, 0, &chain);
	EXPECT_EQ(log.size(), 2u);
	EXPECT_EQ(chain.head, &b[0].nb);
}

TEST(Notifier, DieChainPacksTheArguments)
{
	static struct die_event_args seen;
	struct notifier_block nb = { [](struct notifier_block *, unsigned long, void *d) {
					    seen = *(struct die_event_args *)d;
					    return NOTIFY_STOP;
				    },
				     nullptr, 0 };
	register_die_notifier(&nb);
	EXPECT_EQ(notify_die(1, "oops", nullptr, 0x55, 3, 11), NOTIFY_STOP);
	EXPECT_STREQ(seen.str, "oops");
	EXPECT_EQ(seen.err, 0x55);
	EXPECT_EQ(seen.trapnr, 3);
	EXPECT_EQ(seen.signr, 11);
	unregister_die_notifier(&nb);
}

TEST(Notifier, RandomOperationsAgainstAModel)
{
	std::vector<std::pair<int, unsigned long>> log;
	std::vector<std::pair<int, int>> prios;
	srand(3);
	for (int i = 0; i < 40; i++)
		prios.push_back({ rand() % 5, NOTIFY_OK });
	auto b = make_blocks(prios, &log);
	RAW_NOTIFIER_HEAD(chain);
	std::vector<int> model; /* ids in call order */
	for (int step = 0; step < 3000; step++) {
		int i = rand() % 40;
		auto at = std::find(model.begin(), model.end(), i);
		if (rand() % 2) {
			raw_notifier_chain_register(&chain, &b[i].nb);
			if (at == model.end()) {
				auto pos = std::find_if(model.begin(), model.end(),
							[&](int j) { return b[j].nb.priority < b[i].nb.priority; });
				model.insert(pos, i);
			}
		} else {
			int r = raw_notifier_chain_unregister(&chain, &b[i].nb);
			EXPECT_EQ(r, at == model.end() ? -ENOENT : 0);
			if (at != model.end())
				model.erase(at);
		}
		log.clear();
		raw_notifier_call_chain(&chain, 0, nullptr);
		ASSERT_EQ(ids(log), model);
	}
}

} // namespace
