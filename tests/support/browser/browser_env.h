#pragma once
// What the browser tests share. Every test program that links this gets a private temporary
// folder as TMPDIR (so each browser profile lands there), and at its end a check that no
// process started under it still runs and no profile folder was left behind.
#include <filesystem>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "tavora/ui.h"

namespace tavora::testing {

// The program's private temporary folder.
const std::filesystem::path& TestRoot();

// The launcher's default switches for a browser without a window, that lets the launcher in.
std::vector<std::string> HeadlessSwitches();

// A page as a data: address the browser opens in app mode.
std::string HtmlDataUrl(std::string_view html);

// Waits (a bounded number of questions) until the window's document is at an address that
// begins with `prefix`; true when it got there.
bool WaitForDocument(UI& window, std::string_view prefix);

// Writes an executable shell script into the test folder and gives its path.
std::filesystem::path WriteScript(std::string_view name, std::string_view body);

// Live processes (not this one) whose environment holds `entry`, e.g. "TMPDIR=/tmp/x".
std::vector<pid_t> ProcessesWithEnvironment(std::string_view entry);

// Folders directly under `folder` whose names begin with `prefix`.
std::vector<std::filesystem::path> FoldersNamed(const std::filesystem::path& folder, std::string_view prefix);

// Sets an environment variable for its lifetime, then puts back what was there.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::string& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  bool had_ = false;
  std::string old_;
};

// An X server of the given screen size, on a display number it picks itself; DISPLAY points at
// it for the lifetime of the object.
class VirtualDisplay {
 public:
  VirtualDisplay(int width, int height);
  ~VirtualDisplay();
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;
  bool Running() const { return pid_ > 0 && !display_.empty(); }
  const std::string& Display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
  std::string old_display_;
  bool had_display_ = false;
};

}  // namespace tavora::testing
