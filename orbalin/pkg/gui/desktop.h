#pragma once
// What the app window needs from the desktop it runs on. The program fills it from its platform
// layer; tests fill it with their own.
#include <functional>
#include <string>
#include <string_view>

#include "orbalin/pkg/gui/placement.h"
#include "tavora/errors.h"

namespace orbalin::pkg::gui {

struct Desktop {
  // Opens `url` in the user's default browser.
  std::function<tavora::Result<void>(const std::string& url)> open_url;
  // Shows the modal message box with `text` under `caption`; gives the box's result, 1 for OK.
  std::function<int(const std::string& text, const std::string& caption)> message_box;
  // The primary screen's size in pixels.
  std::function<tavora::Result<ScreenSize>()> screen_size;
  // One line of the program's log.
  std::function<void(std::string_view line)> log;
};

}  // namespace orbalin::pkg::gui
