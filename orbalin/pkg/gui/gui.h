#pragma once
// The desktop's app window: at most one open at a time, showing the local web UI, with the two
// functions its pages may call, "openlink" and "msgBox".
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "orbalin/pkg/gui/desktop.h"
#include "tavora/ui.h"

namespace orbalin::pkg::gui {

// The switches of the app window: the launcher's defaults, then these.
std::vector<std::string> WindowSwitches();

class Gui {
 public:
  explicit Gui(Desktop desktop, tavora::Options options = {});
  ~Gui() { Close(); }

  // Opens a window on `address`, closing the one open before.
  tavora::Result<void> Load(const std::string& address);
  // Closes the open window, if any. Its error is of no use to anyone and is dropped.
  void Close();

  // The open window (kept until the next Load or Close even when the user closed it by hand).
  std::shared_ptr<tavora::UI> Window();

 private:
  tavora::Result<std::shared_ptr<tavora::UI>> openUI(const std::string& address);

  Desktop desktop_;
  tavora::Options options_;
  std::mutex lock_;
  std::shared_ptr<tavora::UI> globalUI_;
};

}  // namespace orbalin::pkg::gui
