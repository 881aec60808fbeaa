#pragma once

// Opening paths that must stay inside a folder. The kernel resolves the path from the
// folder's descriptor and refuses any step that leaves it ("..", an absolute path) or
// crosses a symbolic link, so a link planted inside cannot lead a write elsewhere and no
// check-then-open race exists.

#include <sys/types.h>

#include <string>

#include "platform/fd.hpp"
#include "util/result.hpp"

namespace korvane {

// openat2 with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS; close-on-exec is added. An empty
// `relative` opens the folder itself. Fails with the system's error text (a link met
// on the way gives ELOOP's, a step out EXDEV's); a NUL byte in `relative` is refused.
Result<Fd> open_beneath(int folder, const std::string& relative, int flags, mode_t mode = 0);

}  // namespace korvane
