// stand-ins: host_workqueue
// CPU hot-plug state machine on four fake CPUs: the walk up runs the steps
// in order and the walk down in reverse, a failing step rolls the walk back
// (the CPU stays offline, the injection is consumed), registration runs the
// new step on the CPUs already past it and undoes it when one fails, the
// dynamic ranges run out with -28, and the refusals of the walks.  The
// architecture's side is faked: "starting" a CPU runs its start-up path at
// once, in the calling thread, and stop-machine runs the dying CPU's part
// and then reports its death.
#include <gtest/gtest.h>
#include <algorithm>
#include <string>
#include <vector>
#include <vemar/cpu.h>
#include <vemar/cpuhotplug.h>
#include <vemar/smpboot.h>
#include <vemar/cpumask.h>
#include <vemar/errno.h>
#include <vemar/wait.h>
#include <asm/percpu.h>

extern "C" {
int cpuhp_cpu_state_of(unsigned int cpu);
int *cpuhp_fail_slot(unsigned int cpu);
}

namespace {

std::vector<std::string> calls;
int fail_on_cpu = -1;
int fail_errno = -EIO;
alignas(64) char fake_idle[4096];

void note(const char *what, unsigned int cpu) { calls.push_back(std::string(what) + ":" + std::to_string(cpu)); }

int prep_up(unsigned int cpu) { note("prep_up", cpu); return 0; }
int prep_down(unsigned int cpu) { note("prep_down", cpu); return 0; }
int online_up(unsigned int cpu)
{
	note("online_up", cpu);
	return (int)cpu == fail_on_cpu ? fail_errno : 0;
}
int online_down(unsigned int cpu) { note("online_down", cpu); return 0; }
int later_up(unsigned int cpu) { note("later_up", cpu); return 0; }
int later_down(unsigned int cpu) { note("later_down", cpu); return 0; }

} // namespace

extern "C" {
/* The workqueue's own steps: recorded, the pools are not under test. */
int workqueue_prepare_cpu(unsigned int cpu) { note("wq_prepare", cpu); return 0; }
int workqueue_online_cpu(unsigned int cpu) { note("wq_online", cpu); return 0; }
int workqueue_offline_cpu(unsigned int cpu) { note("wq_offline", cpu); return 0; }

/* Task creation is not under test: the idle tasks are fakes.  The process
 * code is linked too (the scheduler refers to it), so this definition is
 * taken first (see the test's link options). */
struct task_struct *fork_idle(int) { return (struct task_struct *)fake_idle; }

int __cpu_up(unsigned int cpu, struct task_struct *)
{
	unsigned int saved = host_cpu;
	host_set_cpu(cpu);
	set_cpu_online(cpu, true);
	notify_cpu_starting(cpu);
	cpuhp_online_idle(CPUHP_AP_ONLINE_IDLE);
	host_set_cpu(saved);
	return 0;
}

int __cpu_disable(void)
{
	set_cpu_online(raw_smp_processor_id(), false);
	return 0;
}

void __cpu_die(unsigned int cpu) { note("die", cpu); }

/* The cross-CPU call steps are another subsystem's: empty here, and the
 * death report completes at once. */
int smpcfd_prepare_cpu(unsigned int) { return 0; }
int smpcfd_dead_cpu(unsigned int) { return 0; }
int smpcfd_dying_cpu(unsigned int) { return 0; }
void smp_call_function_single_async_complete(int, struct completion *done) { complete(done); }

/* The stoppers are faked with stop_machine_cpuslocked. */
void stop_machine_park(int) {}
void stop_machine_unpark(int) {}

int stop_machine_cpuslocked(int (*fn)(void *), void *data, const struct cpumask *cpus)
{
	unsigned int saved = host_cpu;
	unsigned int cpu = cpumask_first(cpus);
	host_set_cpu(cpu);
	int ret = fn(data);
	if (!ret)
		cpuhp_report_idle_dead();
	host_set_cpu(saved);
	return ret;
}
}

namespace {

class Cpuhp : public ::testing::Test {
protected:
	static void SetUpTestSuite()
	{
		host_set_cpu(0);
		cpumask_clear(&__cpu_possible_mask);
		cpumask_clear(&__cpu_present_mask);
		struct cpumask none = {};
		init_cpu_online(&none);
		for (unsigned int c = 0; c < 4; c++) {
			set_cpu_possible(c, true);
			set_cpu_present(c, true);
		}
		set_cpu_online(0, true);
		setup_nr_cpu_ids();
		boot_cpu_hotplug_init();
		idle_threads_init();
	}
	void SetUp() override
	{
		calls.clear();
		fail_on_cpu = -1;
	}
	void TearDown() override
	{
		for (unsigned int c = 1; c < 4; c++)
			if (cpu_online(c))
				EXPECT_EQ(remove_cpu(c), 0);
		for (int s : registered)
			cpuhp_remove_state_nocalls(s);
		registered.clear();
	}
	int reg(int state, const char *name, cpuhp_single_cb_t up, cpuhp_single_cb_t down, bool invoke)
	{
		int r = __cpuhp_setup_state(state, name, invoke, up, down, false);
		if (r > 0)
			registered.push_back(r);
		else if (r == 0)
			registered.push_back(state);
		return r;
	}
	static std::vector<std::string> only(const char *prefix)
	{
		std::vector<std::string> out;
		for (auto &c : calls)
			if (c.rfind(prefix, 0) == 0 || (prefix[0] == '*'))
				out.push_back(c);
		return out;
	}
	std::vector<int> registered;
};

TEST_F(Cpuhp, WalkUpInOrderAndDownInReverse)
{
	int prep = reg(CPUHP_BP_PREPARE_DYN, "test:prepare", prep_up, prep_down, false);
	int onl = reg(CPUHP_AP_ONLINE_DYN, "test:online", online_up, online_down, false);
	ASSERT_GE(prep, CPUHP_BP_PREPARE_DYN);
	ASSERT_GE(onl, CPUHP_AP_ONLINE_DYN);

	ASSERT_EQ(cpu_up(1, CPUHP_ONLINE), 0);
	EXPECT_EQ(cpuhp_cpu_state_of(1), CPUHP_ONLINE);
	EXPECT_TRUE(cpu_online(1));
	// Workqueue prepare (41) before our prepare step (70+), online steps
	// after the bring-up: workqueue (190) before ours (194+).
	std::vector<std::string> want = { "wq_prepare:1", "prep_up:1", "wq_online:1", "online_up:1" };
	EXPECT_EQ(calls, want);
	// Already there: nothing runs.
	calls.clear();
	EXPECT_EQ(cpu_up(1, CPUHP_ONLINE), 0);
	EXPECT_TRUE(calls.empty());

	ASSERT_EQ(remove_cpu(1), 0);
	EXPECT_EQ(cpuhp_cpu_state_of(1), CPUHP_OFFLINE);
	EXPECT_FALSE(cpu_online(1));
	want = { "online_down:1", "wq_offline:1", "die:1", "prep_down:1" };
	EXPECT_EQ(calls, want);
}

TEST_F(Cpuhp, FailingStepRollsBackAndCpuStaysOffline)
{
	const struct {
		bool inject; // through the fail slot, else the callback fails
		int expect;
	} rows[] = { { true, -EAGAIN }, { false, -EIO } };
	for (auto &row : rows) {
		calls.clear();
		int prep = reg(CPUHP_BP_PREPARE_DYN, "test:prepare", prep_up, prep_down, false);
		int later = reg(CPUHP_BP_PREPARE_DYN, "test:later", later_up, later_down, false);
		ASSERT_GT(later, prep);
		int (*fail_cb)(unsigned int) = online_up;
		int bad = -1;
		if (row.inject) {
			*cpuhp_fail_slot(2) = later;
		} else {
			bad = reg(CPUHP_BP_PREPARE_DYN, "test:bad", fail_cb, online_down, false);
			fail_on_cpu = 2;
		}
		EXPECT_EQ(cpu_up(2, CPUHP_ONLINE), row.expect);
		EXPECT_EQ(cpuhp_cpu_state_of(2), CPUHP_OFFLINE);
		EXPECT_FALSE(cpu_online(2));
		EXPECT_EQ(*cpuhp_fail_slot(2), -1);
		std::vector<std::string> want;
		if (row.inject)
			want = { "wq_prepare:2", "prep_up:2", "prep_down:2" };
		else
			want = { "wq_prepare:2", "prep_up:2", "later_up:2", "online_up:2", "later_down:2", "prep_down:2" };
		EXPECT_EQ(calls, want);
		(void)bad;
		TearDown();
		fail_on_cpu = -1;
	}
	// After the failures the CPU comes up normally.
	calls.clear();
	EXPECT_EQ(cpu_up(2, CPUHP_ONLINE), 0);
	EXPECT_EQ(cpuhp_cpu_state_of(2), CPUHP_ONLINE);
}

TEST_F(Cpuhp, RegistrationRunsOnCpusPastTheStepAndUndoesOnFailure)
{
	ASSERT_EQ(cpu_up(1, CPUHP_ONLINE), 0);
	ASSERT_EQ(cpu_up(2, CPUHP_ONLINE), 0);
	ASSERT_EQ(cpu_up(3, CPUHP_ONLINE), 0);
	calls.clear();
	fail_on_cpu = 2; // the third present CPU
	int r = __cpuhp_setup_state(CPUHP_AP_ONLINE_DYN, "test:online", true, online_up, online_down, false);
	EXPECT_EQ(r, -EIO);
	std::vector<std::string> want = { "online_up:0", "online_up:1", "online_up:2", "online_down:0",
					  "online_down:1" };
	EXPECT_EQ(calls, want);
	// The step was left free: the same number is handed out again.
	fail_on_cpu = -1;
	calls.clear();
	int again = reg(CPUHP_AP_ONLINE_DYN, "test:online", online_up, online_down, true);
	EXPECT_GE(again, CPUHP_AP_ONLINE_DYN);
	want = { "online_up:0", "online_up:1", "online_up:2", "online_up:3" };
	EXPECT_EQ(calls, want);
	// An offline CPU is skipped; with invoke clear nothing runs.
	ASSERT_EQ(remove_cpu(3), 0);
	calls.clear();
	EXPECT_GT(reg(CPUHP_AP_ONLINE_DYN, "test:quiet", later_up, later_down, false), again);
	EXPECT_TRUE(calls.empty());
	__cpuhp_remove_state(again, true);
	registered.erase(std::find(registered.begin(), registered.end(), again));
	want = { "online_down:0", "online_down:1", "online_down:2" };
	EXPECT_EQ(calls, want);
}

TEST_F(Cpuhp, DynamicRangesRunOutAndFixedStepsRefuseSecondOwner)
{
	int n_online = 0;
	int r;
	while ((r = reg(CPUHP_AP_ONLINE_DYN, "test:fill", nullptr, nullptr, false)) > 0)
		n_online++;
	EXPECT_EQ(r, -ENOSPC);
	EXPECT_EQ(n_online, CPUHP_AP_ONLINE_DYN_END - CPUHP_AP_ONLINE_DYN + 1);
	int n_prep = 0;
	while ((r = reg(CPUHP_BP_PREPARE_DYN, "test:fill", nullptr, nullptr, false)) > 0)
		n_prep++;
	EXPECT_EQ(r, -ENOSPC);
	EXPECT_EQ(n_prep, CPUHP_BP_PREPARE_DYN_END - CPUHP_BP_PREPARE_DYN + 1);

	EXPECT_EQ(__cpuhp_setup_state(CPUHP_AP_WORKQUEUE_ONLINE, "test:taken", false, nullptr, nullptr, false), -EBUSY);
	EXPECT_EQ(__cpuhp_setup_state(CPUHP_ONLINE, "test:bad", false, nullptr, nullptr, false), -EINVAL);
	EXPECT_EQ(__cpuhp_setup_state(CPUHP_OFFLINE, "test:bad", false, nullptr, nullptr, false), -EINVAL);
	EXPECT_EQ(__cpuhp_setup_state(CPUHP_AP_ONLINE_DYN, nullptr, false, nullptr, nullptr, false), -EINVAL);
	// Instances only go to multi-instance steps.
	struct hlist_node node = {};
	EXPECT_EQ(__cpuhp_state_add_instance(CPUHP_AP_WORKQUEUE_ONLINE, &node, true), -EINVAL);
}

TEST_F(Cpuhp, WalkRefusals)
{
	// The last online CPU cannot go down.
	EXPECT_EQ(_cpu_down(0, 0, CPUHP_OFFLINE), -EBUSY);
	// Hot-plug disabled.
	cpu_hotplug_disable();
	EXPECT_EQ(cpu_up(1, CPUHP_ONLINE), -EBUSY);
	cpu_hotplug_enable();
	EXPECT_EQ(cpu_up(1, CPUHP_ONLINE), 0);
}

} // namespace
