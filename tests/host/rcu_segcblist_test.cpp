// Segmented RCU callback lists: enqueue, entrain, advance, accelerate,
// extract and insert, merge, as tables of list states; and the plain list.
#include <gtest/gtest.h>
#include <vector>
#include <string>
#include <vemar/rcu_segcblist.h>

namespace {

struct fixture {
	rcu_segcblist l;
	rcu_head cbs[16];
	fixture() { rcu_segcblist_init(&l); }
	int id(rcu_head *h) { return (int)(h - cbs); }
	// The list as segments: "D:0,1|W:2|R:|N:3".
	std::string shape()
	{
		std::string s;
		const char *names[] = { "D", "W", "R", "N" };
		rcu_head *p = l.head;
		rcu_head **pp = &l.head;
		for (int seg = 0; seg < RCU_CBLIST_NSEGS; seg++) {
			if (seg)
				s += "|";
			s += names[seg];
			s += ":";
			bool first = true;
			while (pp != l.tails[seg]) {
				if (!first)
					s += ",";
				s += std::to_string(id(p));
				first = false;
				pp = &p->next;
				p = p->next;
			}
		}
		return s;
	}
	std::vector<long> seglens() { return { l.seglen[0], l.seglen[1], l.seglen[2], l.seglen[3] }; }
};

TEST(RcuSegcblist, EnqueueGoesToNext)
{
	fixture f;
	EXPECT_TRUE(rcu_segcblist_empty(&f.l));
	rcu_segcblist_enqueue(&f.l, &f.cbs[0]);
	rcu_segcblist_enqueue(&f.l, &f.cbs[1]);
	EXPECT_EQ(f.shape(), "D:|W:|R:|N:0,1");
	EXPECT_EQ(rcu_segcblist_n_cbs(&f.l), 2);
	EXPECT_EQ(f.seglens(), (std::vector<long>{ 0, 0, 0, 2 }));
	EXPECT_FALSE(rcu_segcblist_ready_cbs(&f.l));
	EXPECT_TRUE(rcu_segcblist_pend_cbs(&f.l));
	EXPECT_EQ(rcu_segcblist_first_pend_cb(&f.l), &f.cbs[0]);
}

// Accelerate numbers the NEXT callbacks; advance moves ended segments into
// DONE and closes the gap.
struct step {
	char op;	 // 'e' enqueue, 'a' accelerate, 'v' advance
	unsigned long s; // sequence (or callback number for 'e')
	bool ret;	 // accelerate's result
	const char *shape;
};

TEST(RcuSegcblist, AccelerateAndAdvanceTable)
{
	const step steps[] = {
		{ 'e', 0, false, "D:|W:|R:|N:0" },
		{ 'a', 8, true, "D:|W:0|R:|N:" },
		{ 'e', 1, false, "D:|W:0|R:|N:1" },
		{ 'a', 12, true, "D:|W:0|R:1|N:" },
		{ 'e', 2, false, "D:|W:0|R:1|N:2" },
		// NEXT_READY waits for an earlier grace period: NEXT stays unnumbered.
		{ 'a', 16, false, "D:|W:0|R:1|N:2" },
		// The same number joins NEXT_READY.
		{ 'a', 12, true, "D:|W:0|R:1,2|N:" },
		{ 'v', 4, false, "D:|W:0|R:1,2|N:" },
		{ 'v', 8, false, "D:0|W:1,2|R:|N:" },
		{ 'e', 3, false, "D:0|W:1,2|R:|N:3" },
		// Past both numbered segments: everything numbered is done, NEXT stays.
		{ 'v', 100, false, "D:0,1,2|W:|R:|N:3" },
	};
	fixture f;
	for (const auto &st : steps) {
		if (st.op == 'e')
			rcu_segcblist_enqueue(&f.l, &f.cbs[st.s]);
		else if (st.op == 'a')
			EXPECT_EQ(rcu_segcblist_accelerate(&f.l, st.s), st.ret) << st.shape;
		else
			rcu_segcblist_advance(&f.l, st.s);
		EXPECT_EQ(f.shape(), st.shape);
		EXPECT_EQ(rcu_segcblist_n_segment_cbs(&f.l), rcu_segcblist_n_cbs(&f.l));
	}
	EXPECT_EQ(f.seglens(), (std::vector<long>{ 3, 0, 0, 1 }));
}

TEST(RcuSegcblist, AdvanceIsWrapSafe)
{
	fixture f;
	rcu_segcblist_enqueue(&f.l, &f.cbs[0]);
	const unsigned long near_wrap = ~0UL - 3; // just before the counter wraps
	ASSERT_TRUE(rcu_segcblist_accelerate(&f.l, near_wrap));
	rcu_segcblist_advance(&f.l, near_wrap - 4);
	EXPECT_EQ(f.shape(), "D:|W:0|R:|N:");
	rcu_segcblist_advance(&f.l, near_wrap + 8); // wrapped past zero
	EXPECT_EQ(f.shape(), "D:0|W:|R:|N:");
}

TEST(RcuSegcblist, EntrainTable)
{
	struct row {
		const char *before_ops; // enqueue / accelerate / advance script
		const char *after;
		bool ret;
	};
	// Entrain puts the barrier callback (9) behind the last callback.
	const row rows[] = {
		{ "", "D:|W:|R:|N:", false },
		{ "e0", "D:|W:|R:|N:0,9", true },
		{ "e0a8", "D:|W:0,9|R:|N:", true },
		{ "e0a8v8", "D:0,9|W:|R:|N:", true },
		{ "e0a8e1", "D:|W:0|R:|N:1,9", true },
	};
	for (const auto &r : rows) {
		fixture f;
		for (const char *p = r.before_ops; *p; p += 2) {
			int n = p[1] - '0';
			if (*p == 'e')
				rcu_segcblist_enqueue(&f.l, &f.cbs[n]);
			else if (*p == 'a')
				rcu_segcblist_accelerate(&f.l, (unsigned long)n);
			else
				rcu_segcblist_advance(&f.l, (unsigned long)n);
		}
		EXPECT_EQ(rcu_segcblist_entrain(&f.l, &f.cbs[9]), r.ret) << r.before_ops;
		EXPECT_EQ(f.shape(), r.after) << r.before_ops;
	}
}

TEST(RcuSegcblist, EntrainWhileInvokingGoesToDone)
{
	fixture f;
	rcu_segcblist_enqueue(&f.l, &f.cbs[0]);
	rcu_segcblist_accelerate(&f.l, 8);
	rcu_segcblist_advance(&f.l, 8);
	rcu_cblist rcl = RCU_CBLIST_INITIALIZER(rcl);
	rcu_segcblist_extract_done_cbs(&f.l, &rcl);
	// The batch is out for invocation: len still counts it, segments are empty.
	EXPECT_EQ(rcu_segcblist_n_cbs(&f.l), 1);
	EXPECT_TRUE(rcu_segcblist_empty(&f.l));
	EXPECT_TRUE(rcu_segcblist_entrain(&f.l, &f.cbs[9]));
	EXPECT_EQ(f.shape(), "D:9|W:|R:|N:");
	EXPECT_EQ(rcu_cblist_dequeue(&rcl), &f.cbs[0]);
	EXPECT_EQ(rcu_cblist_dequeue(&rcl), nullptr);
	EXPECT_EQ(rcl.tail, &rcl.head);
}

TEST(RcuSegcblist, ExtractAndInsert)
{
	fixture f;
	for (int i = 0; i < 4; i++)
		rcu_segcblist_enqueue(&f.l, &f.cbs[i]);
	rcu_segcblist_accelerate(&f.l, 8);
	rcu_segcblist_enqueue(&f.l, &f.cbs[4]);
	rcu_segcblist_advance(&f.l, 8);
	ASSERT_EQ(f.shape(), "D:0,1,2,3|W:|R:|N:4");

	rcu_cblist done = RCU_CBLIST_INITIALIZER(done), pend = RCU_CBLIST_INITIALIZER(pend);
	rcu_segcblist_extract_done_cbs(&f.l, &done);
	rcu_segcblist_extract_pend_cbs(&f.l, &pend);
	EXPECT_EQ(done.len, 4);
	EXPECT_EQ(pend.len, 1);
	EXPECT_EQ(f.shape(), "D:|W:|R:|N:");
	EXPECT_EQ(rcu_segcblist_n_cbs(&f.l), 5); // counted off only by the invoker

	rcu_segcblist_enqueue(&f.l, &f.cbs[5]);
	rcu_segcblist_insert_done_cbs(&f.l, &done);
	rcu_segcblist_insert_pend_cbs(&f.l, &pend);
	EXPECT_EQ(f.shape(), "D:0,1,2,3|W:|R:|N:5,4");
	rcu_segcblist_add_len(&f.l, -5);
	EXPECT_EQ(rcu_segcblist_n_cbs(&f.l), 1);
}

TEST(RcuSegcblist, MergeDeadCpuList)
{
	fixture dst, src;
	// Destination: one ready, one waiting.
	rcu_segcblist_enqueue(&dst.l, &dst.cbs[0]);
	rcu_segcblist_accelerate(&dst.l, 8);
	rcu_segcblist_advance(&dst.l, 8);
	rcu_segcblist_enqueue(&dst.l, &dst.cbs[1]);
	rcu_segcblist_accelerate(&dst.l, 12);
	// Source (the dead CPU): one ready, one pending numbered for a later
	// grace period.  Its callbacks live in dst.cbs[8..] for naming.
	rcu_segcblist_enqueue(&src.l, &dst.cbs[8]);
	rcu_segcblist_accelerate(&src.l, 8);
	rcu_segcblist_advance(&src.l, 8);
	rcu_segcblist_enqueue(&src.l, &dst.cbs[9]);
	rcu_segcblist_accelerate(&src.l, 16);

	rcu_segcblist_merge(&dst.l, &src.l);
	// Its ready callbacks go ahead of ours; its pending ones to the end,
	// unnumbered.
	EXPECT_EQ(dst.shape(), "D:8,0|W:1|R:|N:9");
	EXPECT_EQ(rcu_segcblist_n_cbs(&dst.l), 4);
	EXPECT_EQ(rcu_segcblist_n_cbs(&src.l), 0);
	EXPECT_TRUE(rcu_segcblist_empty(&src.l));
	EXPECT_TRUE(rcu_segcblist_is_enabled(&src.l));
}

TEST(RcuSegcblist, DisabledListReportsNothing)
{
	fixture f;
	rcu_segcblist_disable(&f.l);
	EXPECT_FALSE(rcu_segcblist_is_enabled(&f.l));
	EXPECT_FALSE(rcu_segcblist_ready_cbs(&f.l));
	EXPECT_FALSE(rcu_segcblist_pend_cbs(&f.l));
	EXPECT_EQ(rcu_segcblist_first_cb(&f.l), nullptr);
	unsigned long gp = 0;
	EXPECT_FALSE(rcu_segcblist_nextgp(&f.l, &gp));
}

} // namespace
