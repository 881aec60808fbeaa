#pragma once

// What the window is built from: the fixed configuration, the embedded interface and
// the permission table, made ready once at start.

#include "window/app_config.hpp"
#include "window/assets.hpp"
#include "window/interface_permissions.hpp"

namespace korvane {

struct ApplicationContext {
  const AppConfig* config = nullptr;
  const AssetTable* assets = nullptr;
  const PermissionTable* permissions = nullptr;
};

// Builds the context on a thread with an 8 MiB stack, as deep structures need. A
// configuration that fails its check ends the program with status 101.
ApplicationContext build_application_context(const AssetTable& assets);

}  // namespace korvane
