// The frame-record unwinder over synthetic stacks: a record is read only
// when all 16 bytes lie on a named stack; records must climb within a
// stack; a stack once left is not entered again; the final record ends the
// walk; anything else ends it as invalid.
#include <gtest/gtest.h>
#include <vector>
#include "../../arch/arm64/kernel/unwind_core.h"

namespace {

using namespace unwind_core;

// Two fake stacks (task and interrupt) as word arrays at fake addresses.
struct machine {
	static constexpr unsigned long TASK = 0xffff800010000000UL;
	static constexpr unsigned long IRQ = 0xffff800020000000UL;
	static constexpr unsigned long SIZE = 0x4000;
	std::vector<unsigned long> task = std::vector<unsigned long>(SIZE / 8);
	std::vector<unsigned long> irq = std::vector<unsigned long>(SIZE / 8);

	unsigned long &word(unsigned long a)
	{
		if (a >= TASK && a < TASK + SIZE)
			return task[(a - TASK) / 8];
		if (a >= IRQ && a < IRQ + SIZE)
			return irq[(a - IRQ) / 8];
		ADD_FAILURE() << "read outside the stacks at " << std::hex << a;
		static unsigned long dummy;
		return dummy;
	}
	void record(unsigned long at, unsigned long fp, unsigned long pc)
	{
		word(at) = fp;
		word(at + 8) = pc;
	}
	stacks view(bool with_irq = true) const
	{
		stacks s{};
		s.r[s.count++] = { TASK, TASK + SIZE, STACK_TASK };
		if (with_irq)
			s.r[s.count++] = { IRQ, IRQ + SIZE, STACK_IRQ };
		s.final_fp = TASK + SIZE - 0x20; // the frame record in the user frame
		return s;
	}
	// Walks from fp and returns the PCs seen and the ending code.
	int walk(unsigned long fp, std::vector<unsigned long> &pcs, const stacks &s)
	{
		state st{};
		st.fp = fp;
		int ret;
		while ((ret = step(st, s, [this](unsigned long a) { return word(a); })) == 0)
			pcs.push_back(st.pc);
		return ret;
	}
};

constexpr unsigned long K = 0xffff800008010000UL; // kernel text

TEST(Unwind, ChainClimbsToTheFinalRecord)
{
	machine m;
	stacks s = m.view();
	unsigned long t = machine::TASK;
	m.record(t + 0x100, t + 0x200, K + 0x10);
	m.record(t + 0x200, t + 0x300, K + 0x20);
	m.record(t + 0x300, s.final_fp, K + 0x30);
	m.record(s.final_fp, 0, 0);
	std::vector<unsigned long> pcs;
	EXPECT_EQ(m.walk(t + 0x100, pcs, s), -2);
	EXPECT_EQ(pcs, (std::vector<unsigned long>{ K + 0x10, K + 0x20, K + 0x30 }));
}

TEST(Unwind, InterruptStackLeadsToTheTaskStackButNotBack)
{
	machine m;
	stacks s = m.view();
	unsigned long t = machine::TASK, i = machine::IRQ;
	m.record(i + 0x3f00, t + 0x1000, K + 0x1);
	m.record(t + 0x1000, s.final_fp, K + 0x2);
	m.record(s.final_fp, 0, 0);
	std::vector<unsigned long> pcs;
	EXPECT_EQ(m.walk(i + 0x3f00, pcs, s), -2);
	EXPECT_EQ(pcs.size(), 2u);

	// Back onto the interrupt stack after leaving it: refused.
	m.record(t + 0x1000, i + 0x3f80, K + 0x2);
	m.record(i + 0x3f80, s.final_fp, K + 0x3);
	pcs.clear();
	EXPECT_EQ(m.walk(i + 0x3f00, pcs, s), -22);
	EXPECT_EQ(pcs, (std::vector<unsigned long>{ K + 0x1, K + 0x2 }));

	// Without the interrupt stack named (another task), it is not read.
	pcs.clear();
	EXPECT_EQ(m.walk(i + 0x3f00, pcs, m.view(false)), -22);
	EXPECT_TRUE(pcs.empty());
}

TEST(Unwind, BadRecordsEndTheWalk)
{
	unsigned long t = machine::TASK;
	struct {
		const char *what;
		unsigned long next; // where the second record points
		size_t pcs;
	} cases[] = {
		{ "a loop onto itself", t + 0x200, 2 },
		{ "a record below the previous one", t + 0x180, 2 },
		{ "a misaligned pointer", t + 0x304, 2 },
		{ "outside every stack", 0xffff800030000000UL, 2 },
		{ "a user address", 0x400000, 2 },
		{ "a record straddling the stack's end", t + machine::SIZE - 8, 2 },
		{ "a null frame pointer", 0, 2 },
	};
	for (const auto &c : cases) {
		machine m;
		stacks s = m.view();
		m.record(t + 0x100, t + 0x200, K + 0x10);
		m.record(t + 0x180, s.final_fp, K + 0x18);
		m.record(t + 0x200, c.next, K + 0x20);
		std::vector<unsigned long> pcs;
		EXPECT_EQ(m.walk(t + 0x100, pcs, s), -22) << c.what;
		EXPECT_EQ(pcs.size(), c.pcs) << c.what;
	}
}

TEST(Unwind, ReturnAddressesLoseTheirAuthenticationCode)
{
	machine m;
	stacks s = m.view();
	unsigned long t = machine::TASK;
	m.record(t + 0x100, s.final_fp, 0x1abf800008012345UL); // PAC in bits 48-54 and 56-63, bit 55 set
	m.record(s.final_fp, 0, 0);
	std::vector<unsigned long> pcs;
	EXPECT_EQ(m.walk(t + 0x100, pcs, s), -2);
	ASSERT_EQ(pcs.size(), 1u);
	EXPECT_EQ(pcs[0], 0xffff800008012345UL);
	EXPECT_EQ(strip_pac(0x0012000000401000UL), 0x0000000000401000UL);
}

} // namespace
