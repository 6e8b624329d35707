#pragma once
// The modal message box (MessageBoxW with no owner and a single OK button on Windows).
#include <string>

namespace orbalin::platform {

inline constexpr int kButtonOK = 1;  // IDOK

class MessageDialog {
 public:
  virtual ~MessageDialog() = default;
  // Shows the text under the caption and returns when the user closed it: the button's code.
  virtual int Show(const std::string& text, const std::string& caption) = 0;
};

}  // namespace orbalin::platform
