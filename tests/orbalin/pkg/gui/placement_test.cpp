#include "orbalin/pkg/gui/placement.h"

#include <gtest/gtest.h>

namespace orbalin::pkg::gui {
namespace {

TEST(PlaceWindow, CentresOnLargerScreensAndKeepsToTheCornerOtherwise) {
  struct Case {
    ScreenSize screen;
    Placement expected;
  };
  const Case cases[] = {
      {{2560, 1440}, {320, 80, 1920, 1280}},
      {{1920, 1080}, {0, 0, 1920, 1280}},  // taller than the screen, as it stands
      {{0, 0}, {0, 0, 1920, 1280}},        // the size could not be read
      {{1921, 1281}, {0, 0, 1920, 1280}},  // half a pixel rounds toward zero
      {{1923, 1283}, {1, 1, 1920, 1280}},
      {{3840, 1200}, {960, 0, 1920, 1280}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PlaceWindow(c.screen), c.expected) << c.screen.width << "x" << c.screen.height;
  }
}

}  // namespace
}  // namespace orbalin::pkg::gui
