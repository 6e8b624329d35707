#pragma once
// Debian's chromium, headless, with a throw-away profile: run once for a page's DOM or a
// screenshot, or kept open on a page until destroyed. Every process it starts is in a process
// group of its own, ended with it; the profile folder is removed.
#include <string>
#include <sys/types.h>
#include <vector>

#include "tests/orbalin/pkg/server/ui_fixture.h"

namespace orbalin::pkg::server::testing {

struct BrowserRun {
  bool finished = false;  // exited by itself within the time allowed
  int status = -1;
  std::string out;  // standard output
};

// Runs chromium with the common switches and `args`; ended after `timeout_seconds`.
BrowserRun RunHeadless(const std::vector<std::string>& args, int timeout_seconds = 60);

// A headless chromium showing `url` until destroyed.
class OpenBrowser {
 public:
  explicit OpenBrowser(const std::string& url);
  ~OpenBrowser();
  bool started() const { return pid_ > 0; }

 private:
  TempDir profile_;
  pid_t pid_ = -1;
};

}  // namespace orbalin::pkg::server::testing
