#pragma once
// The tray icon, favico.ico (a multi-image Windows icon), embedded in the program at build time.
#include <cstdint>
#include <vector>

namespace orbalin::shell {

std::vector<std::uint8_t> TrayIcon();

}  // namespace orbalin::shell
