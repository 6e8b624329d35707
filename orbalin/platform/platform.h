#pragma once
// One value holding every facility of the platform layer; a backend fills it. The tray controller
// and the rest of the program use the facilities only through these interfaces.
#include <memory>

#include "orbalin/platform/browser.h"
#include "orbalin/platform/data_protection.h"
#include "orbalin/platform/message_dialog.h"
#include "orbalin/platform/programs.h"
#include "orbalin/platform/system_info.h"
#include "orbalin/platform/system_proxy.h"
#include "orbalin/platform/tray.h"

namespace orbalin::platform {

struct Platform {
  std::shared_ptr<Tray> tray;
  std::shared_ptr<MessageDialog> dialog;
  std::shared_ptr<Browser> browser;
  std::shared_ptr<SystemInfo> system;
  std::shared_ptr<Programs> programs;
  std::shared_ptr<DataProtection> protection;
  std::shared_ptr<SystemProxy> proxy;
};

}  // namespace orbalin::platform
