#pragma once

// The desktop automation that the tool host hands agents' desktop requests to.

#include <memory>

#include "desktop/desktop_ops.hpp"
#include "desktop/input.hpp"

namespace korvane {

// Screenshots, text recognition and input on the X display; learned images answer
// that they are not available yet.
std::shared_ptr<DesktopOps> desktop_automation(InputSettings input = {});

}  // namespace korvane
