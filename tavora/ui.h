#pragma once
// The app window: a browser started in app mode with its own profile, and what the program may
// do with it.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tavora/bind.h"
#include "tavora/bounds.h"
#include "tavora/chrome.h"
#include "tavora/errors.h"
#include "tavora/notice.h"
#include "tavora/value.h"

namespace tavora {

class UI {
 public:
  UI(std::unique_ptr<Chrome> chrome, std::filesystem::path tmp_dir) : chrome_(std::move(chrome)), tmp_dir_(std::move(tmp_dir)) {}
  UI(const UI&) = delete;
  UI& operator=(const UI&) = delete;
  // Closes the window if that was not done; the error is lost, so call Close to see it.
  ~UI();

  // Fires when the browser process has exited.
  const Notice& Done() const { return chrome_->process().Exited(); }
  // Ends the session and the browser, waits for it to exit, and removes the profile folder when
  // the launcher made it. Closing again does no harm.
  Result<void> Close();
  Result<void> Load(std::string_view url);
  // Installs `function` (a function, function pointer or lambda with a fixed signature) as
  // `name` in the page and in every later document; see bind.h for the rules.
  template <typename F>
  Result<void> Bind(const std::string& name, F function) {
    return chrome_->bind(name, MakeBinding(std::move(function)));
  }
  Value Eval(std::string_view script);
  Result<void> SetBounds(const tavora::Bounds& bounds);
  Result<tavora::Bounds> Bounds();

  // The profile folder the launcher made, or empty when the caller gave one.
  const std::filesystem::path& TmpDir() const { return tmp_dir_; }
  Chrome& Session() { return *chrome_; }

 private:
  std::unique_ptr<Chrome> chrome_;
  std::filesystem::path tmp_dir_;
};

// Starts the browser that LocateChrome finds in app mode on `url` ("data:text/html,<html></html>"
// when empty), with the profile `profile_dir` (a new temporary one when empty), the window size
// (width and height, 0 for the browser's choice) and `switches`, and attaches to its page.
Result<std::unique_ptr<UI>> New(std::string url, std::filesystem::path profile_dir, int width, int height,
                                std::vector<std::string> switches, Options options = {});

}  // namespace tavora
