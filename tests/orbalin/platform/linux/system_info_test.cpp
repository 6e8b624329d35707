// Machine facts on Linux: the home folder, /etc/machine-id, and the screen size from the display
// (1280x800 under the test run's xvfb-run).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "orbalin/platform/linux/gtk.h"
#include "orbalin/platform/linux/linux.h"

namespace orbalin::platform::linux_backend {
namespace {

TEST(LinuxSystemInfo, HomeAndMachineIdentifier) {
  LinuxSystemInfo info;
  EXPECT_EQ(info.HomeDir().value(), std::getenv("HOME"));
  std::ifstream in("/etc/machine-id");
  std::string id;
  if (!(in >> id)) GTEST_SKIP() << "no /etc/machine-id here";
  EXPECT_EQ(info.MachineID().value(), id);
}

TEST(LinuxSystemInfo, ScreenSizeFromTheDisplay) {
  LinuxSystemInfo info;
  if (!InitGtk()) {
    EXPECT_FALSE(info.Screen());
    GTEST_SKIP() << "no display";
  }
  auto size = info.Screen();
  ASSERT_TRUE(size) << size.error().text;
  EXPECT_EQ(size->width, 1280);
  EXPECT_EQ(size->height, 800);
}

}  // namespace
}  // namespace orbalin::platform::linux_backend
