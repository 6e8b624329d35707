#pragma once
// The program's parts put together: the web UI with the service client's sign-in, the traffic
// reporter, the app window, the proxy switch on the engine and the system proxy, and the live
// rate in the tray, each behind the hook the tray controller calls.
#include <string>

#include "orbalin/platform/platform.h"
#include "orbalin/shell/services.h"

namespace orbalin::program {

// `config_dir` is the configuration folder. Without a display (`graphical` false) there is no app
// window: the sign-in page's address is printed for any browser. The hooks read the settings and
// the store when called, which is after the entry has loaded and opened them.
shell::Services ProgramServices(const platform::Platform& platform, const std::string& config_dir, bool graphical);

}  // namespace orbalin::program
