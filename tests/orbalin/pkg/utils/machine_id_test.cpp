/*
 * Checks that MachineID passes on its reader's answer and turns a missing or failing reader into
 * an empty string; the reader is reset afterwards.
 */
#include "orbalin/pkg/utils/machine_id.h"

#include <gtest/gtest.h>

namespace orbalin::pkg::utils {
namespace {

TEST(MachineID, EmptyWhenUnknownSoTheSignInGoesOn) {
  SetMachineIDReader({});
  EXPECT_EQ(MachineID(), "");
  SetMachineIDReader([]() -> Result<std::string> { return Fail("no such key"); });
  EXPECT_EQ(MachineID(), "");
  SetMachineIDReader([]() -> Result<std::string> { return "4c4c4544-0042"; });
  EXPECT_EQ(MachineID(), "4c4c4544-0042");
  SetMachineIDReader({});
}

}  // namespace
}  // namespace orbalin::pkg::utils
