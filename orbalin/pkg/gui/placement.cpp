/*
 * Centres the window on each axis separately: a 2560 x 1080 screen gives left 320 and top 0.
 */
#include "orbalin/pkg/gui/placement.h"

namespace orbalin::pkg::gui {

Placement PlaceWindow(ScreenSize screen) {
  return Placement{
      .left = screen.width > kWindowWidth ? (screen.width - kWindowWidth) / 2 : 0,
      .top = screen.height > kWindowHeight ? (screen.height - kWindowHeight) / 2 : 0,
      .width = kWindowWidth,
      .height = kWindowHeight,
  };
}

}  // namespace orbalin::pkg::gui
