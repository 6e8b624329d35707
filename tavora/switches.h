#pragma once
// The browser switches every app window starts with: no background work, no first-run screens,
// no sync, no password store of the desktop.
#include <string>
#include <vector>

namespace tavora {

// The list is shared; callers copy it and add their own.
const std::vector<std::string>& DisableAutomation();

// Added when this program runs as root, where the browser refuses to start without them.
std::vector<std::string> RootSwitches();

}  // namespace tavora
