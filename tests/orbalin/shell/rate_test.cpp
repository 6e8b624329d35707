// The live rate in the tray: the text of a rate, and the tooltip over a run of ticks.
#include "orbalin/shell/rate.h"

#include <gtest/gtest.h>

#include "orbalin/platform/headless/scripted.h"

namespace orbalin::shell {
namespace {

TEST(RateText, StepsOf1024WithOneDecimalFromKilobytes) {
  struct Case {
    double rate;
    const char* text;
  } cases[] = {{0, "0 B/s"},           {1023, "1023 B/s"},           {1024, "1.0 KB/s"},
               {1536, "1.5 KB/s"},     {1048575, "1024.0 KB/s"},     {1048576, "1.0 MB/s"},
               {5.5 * 1073741824.0, "5.5 GB/s"}, {2048.0 * 1073741824.0, "2048.0 GB/s"}};
  for (const auto& c : cases) EXPECT_EQ(RateText(c.rate), c.text) << c.rate;
}

TEST(RateDisplay, ShowsTheDifferenceWhileRunningAndThePlainTooltipOtherwise) {
  auto tray = std::make_shared<platform::headless::ScriptedTray>();
  bool running = false;
  std::optional<Counted> counted;
  RateDisplay display({.tray = tray,
                       .tooltip = "Orbalin",
                       .read = [&] { return counted; },
                       .running = [&] { return running; }});
  const auto t0 = RateDisplay::Clock::time_point{};
  using std::chrono::seconds;

  display.Tick(t0);
  EXPECT_EQ(tray->Tooltip(), "Orbalin");
  running = true;
  counted = Counted{1000, 5000};
  display.Tick(t0 + seconds(1));  // the first reading has nothing to compare with
  EXPECT_EQ(tray->Tooltip(), "Orbalin");
  counted = Counted{1000 + 2048, 5000 + 4 * 1048576};
  display.Tick(t0 + seconds(3));
  EXPECT_EQ(tray->Tooltip(), "Orbalin  ↑ 1.0 KB/s  ↓ 2.0 MB/s");
  counted = Counted{10, 10};  // a new engine counts from zero again
  display.Tick(t0 + seconds(4));
  EXPECT_EQ(tray->Tooltip(), "Orbalin  ↑ 0 B/s  ↓ 0 B/s");
  running = false;
  display.Tick(t0 + seconds(5));
  EXPECT_EQ(tray->Tooltip(), "Orbalin");
}

}  // namespace
}  // namespace orbalin::shell
