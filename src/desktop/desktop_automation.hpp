#pragma once

// The desktop automation that the tool host hands agents' desktop requests to.

#include <memory>

#include "desktop/desktop_ops.hpp"
#include "desktop/input.hpp"

namespace korvane {

// Screenshots, text recognition, learned images and input on the X display.
std::shared_ptr<DesktopOps> desktop_automation(InputSettings input = {});

}  // namespace korvane
