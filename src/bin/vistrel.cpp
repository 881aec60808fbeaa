// vistrel: checks the desktop automation on this machine. Usage:
//   vistrel [--act] [find query]
// See desktop/desktop_check.hpp.

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/desktop_check.hpp"
#include "platform/process.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  korvane::run_desktop_check(korvane::parse_desktop_check_args(args), [](std::string_view line) {
    bool written = std::fwrite(line.data(), 1, line.size(), stdout) == line.size() &&
                   std::fputc('\n', stdout) != EOF && std::fflush(stdout) == 0;
    // Output that cannot be written is the one way to fail the run.
    if (!written) korvane::end_program(1);
  });
  return 0;
}
