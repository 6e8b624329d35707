/*
 * Supplies the browser's fixed command-line switches in two parts: a constant list shared by all
 * callers, and a short list that depends on the user the process runs as.
 */
#include "tavora/switches.h"

#include <unistd.h>

namespace tavora {

const std::vector<std::string>& DisableAutomation() {
  // Built once, on the first call, and kept until the program ends, so the returned reference
  // stays valid.
  static const std::vector<std::string> switches = {
      "--disable-background-networking",
      "--disable-background-timer-throttling",
      "--disable-backgrounding-occluded-windows",
      "--disable-breakpad",
      "--disable-client-side-phishing-detection",
      "--disable-default-apps",
      "--disable-dev-shm-usage",
      "--disable-infobars",
      "--disable-extensions",
      "--disable-features=site-per-process",
      "--disable-hang-monitor",
      "--disable-ipc-flooding-protection",
      "--disable-popup-blocking",
      "--disable-prompt-on-repost",
      "--disable-renderer-backgrounding",
      "--disable-sync",
      "--disable-translate",
      "--disable-windows10-custom-titlebar",
      "--metrics-recording-only",
      "--no-first-run",
      "--no-default-browser-check",
      "--safebrowsing-disable-auto-update",
      "--password-store=basic",
      "--use-mock-keychain",
  };
  return switches;
}

std::vector<std::string> RootSwitches() {
  // --test-type hides the bar that warns about --no-sandbox.
  if (::geteuid() == 0) return {"--no-sandbox", "--test-type"};
  return {};
}

}  // namespace tavora
