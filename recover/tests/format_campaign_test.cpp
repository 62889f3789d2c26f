// The fault campaign of the format and of the re-layout request, at the
// first and last command of a clean run and at a spread of commands between
// them, with every fault kind; the full sweep is format_fault_sweep.exe.
#include <gtest/gtest.h>

#include <string>

#include "format_campaign.h"

namespace {

constexpr size_t kMiddlePoints = 5;

class FormatCampaign : public ::testing::TestWithParam<campaign::Operation> {};

TEST_P(FormatCampaign, NoFaultLeavesTheDriveLockedOut) {
  campaign::Table table;
  std::string error;
  ASSERT_TRUE(campaign::Run(GetParam(), false, kMiddlePoints, &table, &error)) << error;
  // Every kind at the first, the last and the middle points.
  EXPECT_EQ(table.cases.size(), campaign::Kinds().size() * (kMiddlePoints + 2));
  for (const campaign::CaseResult& c : table.cases) {
    for (const std::string& p : c.problems) ADD_FAILURE() << c.command << ", " << c.fault << ": " << p;
    // The fault struck: a killed run tells nothing, and a run whose drive
    // failed before acting on a command it needs does not finish.
    if (c.fault == std::string("killed after the act")) EXPECT_EQ(c.told, "nothing (killed)") << c.command;
    if (c.fault == std::string("before the act") && c.index == 0) EXPECT_NE(c.told, "complete") << c.command;
  }
}

INSTANTIATE_TEST_SUITE_P(Operations, FormatCampaign,
                         ::testing::Values(campaign::Operation::kFormat, campaign::Operation::kRelayout),
                         [](const ::testing::TestParamInfo<campaign::Operation>& i) {
                           return i.param == campaign::Operation::kFormat ? std::string("Format")
                                                                          : std::string("Relayout");
                         });

}  // namespace
