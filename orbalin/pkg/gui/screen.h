#pragma once
#include "orbalin/pkg/gui/desktop.h"
#include "orbalin/pkg/gui/placement.h"

namespace orbalin::pkg::gui {

// The screen's size from the desktop, logged; (0, 0) when it cannot be read.
ScreenSize getScreenSize(const Desktop& desktop);

}  // namespace orbalin::pkg::gui
