/*
 * Asks the desktop for the screen size and logs the outcome; an unset screen_size function takes
 * the same path as a failed call.
 */
#include "orbalin/pkg/gui/screen.h"

#include <string>

namespace orbalin::pkg::gui {

ScreenSize getScreenSize(const Desktop& desktop) {
  auto size = desktop.screen_size ? desktop.screen_size() : tavora::Fail("no screen size on this desktop");
  if (!size) {
    desktop.log("获取屏幕尺寸时出错: " + size.error().message);
    return {};
  }
  desktop.log("width: " + std::to_string(size->width) + ", height: " + std::to_string(size->height));
  return *size;
}

}  // namespace orbalin::pkg::gui
