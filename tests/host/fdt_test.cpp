// The early device-tree scan: validation, the command line from /chosen and
// the machine name, on trees built in the test.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include <vemar/init.h>
#include <vemar/of_fdt.h>
#include <libfdt.h>

char boot_command_line[COMMAND_LINE_SIZE];

namespace {

struct tree_spec {
	const char *model;
	const char *compatible;
	const char *bootargs; /* null: no /chosen node */
};

std::vector<char> make_tree(const tree_spec &t)
{
	std::vector<char> blob(64 * 1024);
	char *b = blob.data();
	EXPECT_EQ(fdt_create(b, (int)blob.size()), 0);
	EXPECT_EQ(fdt_finish_reservemap(b), 0);
	EXPECT_EQ(fdt_begin_node(b, ""), 0);
	if (t.model)
		EXPECT_EQ(fdt_property_string(b, "model", t.model), 0);
	if (t.compatible)
		EXPECT_EQ(fdt_property_string(b, "compatible", t.compatible), 0);
	if (t.bootargs) {
		EXPECT_EQ(fdt_begin_node(b, "chosen"), 0);
		EXPECT_EQ(fdt_property_string(b, "bootargs", t.bootargs), 0);
		EXPECT_EQ(fdt_end_node(b), 0);
	}
	EXPECT_EQ(fdt_end_node(b), 0);
	EXPECT_EQ(fdt_finish(b), 0);
	return blob;
}

class FdtScan : public ::testing::Test {
protected:
	void SetUp() override
	{
		memset(boot_command_line, 0, sizeof(boot_command_line));
		initial_boot_params = nullptr;
	}
};

TEST_F(FdtScan, RejectsInvalidTrees)
{
	EXPECT_FALSE(early_init_dt_scan(nullptr));
	std::vector<char> junk(256, 0x5a);
	EXPECT_FALSE(early_init_dt_scan(junk.data()));
	auto tree = make_tree({ "m", nullptr, "x" });
	tree[0] ^= 1; /* break the magic */
	EXPECT_FALSE(early_init_dt_scan(tree.data()));
	EXPECT_EQ(initial_boot_params, nullptr);
}

TEST_F(FdtScan, CommandLineLengths)
{
	struct {
		size_t len;
		size_t kept;
	} cases[] = { { 0, 0 }, { 1, 1 }, { 2047, 2047 }, { 2048, 2047 }, { 4000, 2047 } };
	for (auto &c : cases) {
		SCOPED_TRACE(c.len);
		memset(boot_command_line, 0, sizeof(boot_command_line));
		std::string args(c.len, 'a');
		for (size_t i = 0; i < c.len; i++)
			args[i] = (char)('a' + i % 26);
		auto tree = make_tree({ "m", nullptr, args.c_str() });
		ASSERT_TRUE(early_init_dt_scan(tree.data()));
		EXPECT_EQ(std::string(boot_command_line), args.substr(0, c.kept));
	}
}

TEST_F(FdtScan, NoChosenLeavesCommandLineAlone)
{
	strcpy(boot_command_line, "preset");
	auto tree = make_tree({ "m", nullptr, nullptr });
	ASSERT_TRUE(early_init_dt_scan(tree.data()));
	EXPECT_STREQ(boot_command_line, "preset");
}

TEST_F(FdtScan, MachineName)
{
	EXPECT_EQ(of_flat_dt_get_machine_name(), nullptr);
	auto with_model = make_tree({ "Board X", "vendor,board", nullptr });
	ASSERT_TRUE(early_init_dt_scan(with_model.data()));
	EXPECT_STREQ(of_flat_dt_get_machine_name(), "Board X");
	auto compat_only = make_tree({ nullptr, "vendor,board", nullptr });
	ASSERT_TRUE(early_init_dt_scan(compat_only.data()));
	EXPECT_STREQ(of_flat_dt_get_machine_name(), "vendor,board");
}

} // namespace
