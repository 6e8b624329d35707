#include "tavora/ui.h"

#include <system_error>

#include "tavora/locate.h"
#include "tavora/profile.h"
#include "tavora/switches.h"

namespace tavora {

UI::~UI() { (void)Close(); }

namespace {

Result<void> RemoveProfile(const std::filesystem::path& folder) {
  if (folder.empty()) return {};
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  if (ec) return Fail("failed to remove the profile " + folder.string() + ": " + ec.message());
  return {};
}

}  // namespace

Result<void> UI::Close() {
  // The browser is killed even when the connection fails to close, and the profile goes anyway.
  auto killed = chrome_->kill();
  Done().Wait();
  auto removed = RemoveProfile(tmp_dir_);
  return killed ? removed : killed;
}

Result<void> UI::Load(std::string_view url) {
  if (auto r = chrome_->send("Page.navigate", {{"url", url}}); !r) return std::unexpected(r.error());
  return {};
}

Value UI::Eval(std::string_view script) { return Value(chrome_->eval(script)); }

Result<void> UI::SetBounds(const tavora::Bounds& bounds) { return chrome_->setBounds(bounds); }

Result<tavora::Bounds> UI::Bounds() { return chrome_->bounds(); }

Result<std::unique_ptr<UI>> New(std::string url, std::filesystem::path profile_dir, int width, int height,
                                std::vector<std::string> switches, Options options) {
  std::filesystem::path tmp_dir;
  if (profile_dir.empty()) {
    auto made = MakeProfileFolder();
    if (!made) return std::unexpected(made.error());
    tmp_dir = profile_dir = *made;
  }
  if (url.empty()) url = "data:text/html,<html></html>";
  auto root = RootSwitches();
  switches.insert(switches.end(), root.begin(), root.end());
  switches.push_back("--app=" + url);
  switches.push_back("--user-data-dir=" + profile_dir.string());
  switches.push_back("--window-size=" + std::to_string(width) + "," + std::to_string(height));
  switches.push_back("--remote-debugging-port=0");
  (void)profill(profile_dir);
  // The browser keeps its own temporary files in the profile, so that they go with it even when
  // the browser is killed.
  if (options.temp_dir.empty()) {
    std::error_code ignored;
    std::filesystem::create_directories(profile_dir / "tmp", ignored);
    options.temp_dir = (profile_dir / "tmp").string();
  }

  std::string browser = LocateChrome();
  if (browser.empty()) {
    (void)RemoveProfile(tmp_dir);
    return Fail("no Chrome, Chromium or Edge browser found (set TAVORACHROME to one)");
  }
  auto chrome = Chrome::newChromeWithArgs(browser, switches, std::move(options));
  if (!chrome) {
    // Nobody else knows the folder, so it would stay for ever; the browser is gone already.
    (void)RemoveProfile(tmp_dir);
    return std::unexpected(chrome.error());
  }
  return std::make_unique<UI>(std::move(*chrome), std::move(tmp_dir));
}

}  // namespace tavora
