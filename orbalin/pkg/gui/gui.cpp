#include "orbalin/pkg/gui/gui.h"

#include <string_view>

#include "orbalin/pkg/gui/placement.h"
#include "orbalin/pkg/gui/screen.h"
#include "tavora/switches.h"

namespace orbalin::pkg::gui {
namespace {

// Pages may only send the user to web addresses: a page that is not ours (one the window was
// navigated to) must not start other programs through file or custom-scheme addresses.
bool IsWebAddress(std::string_view url) {
  auto lower_starts = [url](std::string_view prefix) {
    if (url.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
      char c = url[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != prefix[i]) return false;
    }
    return true;
  };
  return lower_starts("http://") || lower_starts("https://");
}

}  // namespace

std::vector<std::string> WindowSwitches() {
  std::vector<std::string> switches = tavora::DisableAutomation();
  // The DevTools client of the launcher introduces itself with this origin; no other page may
  // drive the window.
  for (const char* s : {"--remote-allow-origins=http://127.0.0.1", "--disable-infobars", "--password-store=basic",
                        "--safebrowsing-disable-auto-update", "--disable-prompt-on-repost", "--disable-popup-blocking",
                        "--no-default-browser-check"}) {
    switches.emplace_back(s);
  }
  return switches;
}

Gui::Gui(Desktop desktop, tavora::Options options) : desktop_(std::move(desktop)), options_(std::move(options)) {
  if (!desktop_.log) desktop_.log = [](std::string_view) {};
}

tavora::Result<void> Gui::Load(const std::string& address) {
  std::unique_lock hold(lock_);
  if (globalUI_) {
    // Close takes the lock itself.
    hold.unlock();
    Close();
    hold.lock();
  }
  auto ui = openUI(address);
  if (!ui) return std::unexpected(ui.error());
  // Should another Load have opened a window meanwhile, dropping it closes it.
  globalUI_ = std::move(*ui);
  return {};
}

void Gui::Close() {
  std::scoped_lock hold(lock_);
  if (!globalUI_) return;
  (void)globalUI_->Close();
  globalUI_.reset();
}

std::shared_ptr<tavora::UI> Gui::Window() {
  std::scoped_lock hold(lock_);
  return globalUI_;
}

tavora::Result<std::shared_ptr<tavora::UI>> Gui::openUI(const std::string& address) {
  ScreenSize screen = getScreenSize(desktop_);
  if (screen.width == 0 || screen.height == 0) desktop_.log("无法获取屏幕尺寸");
  auto made = tavora::New(address, {}, 0, 0, WindowSwitches(), options_);
  if (!made) return std::unexpected(made.error());
  std::shared_ptr<tavora::UI> ui = std::move(*made);

  Placement place = PlaceWindow(screen);
  (void)ui->SetBounds({.Left = place.left, .Top = place.top, .Width = place.width, .Height = place.height});

  auto installed = ui->Bind("openlink", [desktop = desktop_](std::string url) -> tavora::Result<void> {
    if (!IsWebAddress(url)) return tavora::Fail("only http and https addresses can be opened: " + url);
    if (!desktop.open_url) return tavora::Fail("this desktop cannot open addresses");
    return desktop.open_url(url);
  });
  if (installed) {
    installed = ui->Bind("msgBox", [desktop = desktop_](std::string title, std::string text) {
      return desktop.message_box && desktop.message_box(text, title) == 1;
    });
  }
  if (!installed) {
    // A window whose page cannot reach the program is of no use; close it rather than leave it.
    (void)ui->Close();
    return std::unexpected(installed.error());
  }
  return ui;
}

}  // namespace orbalin::pkg::gui
