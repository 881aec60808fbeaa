#include "browser/chrome_control.hpp"

#include <cerrno>
#include <thread>

#include <nlohmann/json.hpp>

#include "browser/cdp.hpp"
#include "platform/io.hpp"
#include "platform/osascript.hpp"
#include "platform/process.hpp"
#include "util/text.hpp"

namespace korvane {

std::string focus_chrome_script(const std::optional<std::string>& prefer_url_prefix) {
  if (!prefer_url_prefix) return "tell application \"Google Chrome\" to activate";
  std::string match = "            if URL of t starts with \"" + escape_applescript(*prefer_url_prefix) + "\" then";
  return script_lines({"",
                      "tell application \"Google Chrome\"",
                      "    activate",
                      "    set didSwitch to false",
                      "    repeat with w in windows",
                      "        set tabIndex to 1",
                      "        repeat with t in tabs of w",
                      match,
                      "                set active tab index of w to tabIndex",
                      "                set index of w to 1",
                      "                set didSwitch to true",
                      "                exit repeat",
                      "            end if",
                      "            set tabIndex to tabIndex + 1",
                      "        end repeat",
                      "        if didSwitch then exit repeat",
                      "    end repeat",
                      "end tell",
                      "            "});
}

std::string chrome_active_tab_script() {
  return script_lines({"",
                      "tell application \"Google Chrome\"",
                      "    set w to front window",
                      "    set winTitle to title of w",
                      "    set idx to active tab index of w",
                      "    set t to active tab of w",
                      "    return winTitle & \"\x1f\" & (idx as string) & \"\x1f\" & (title of t) & \"\x1f\" & (URL of t)",
                      "end tell",
                      "    "});
}

std::string activate_chrome_tab_script(const std::string& window_title, uint32_t tab_index) {
  std::string title = "    set targetTitle to \"" + escape_applescript(window_title) + "\"";
  std::string index = "            set active tab index of w to " + std::to_string(tab_index);
  return script_lines({"",
                      "tell application \"Google Chrome\"",
                      title,
                      "    repeat with w in every window",
                      "        if title of w is targetTitle then",
                      index,
                      "            set index of w to 1",
                      "            return \"ok\"",
                      "        end if",
                      "    end repeat",
                      "    return \"not-found\"",
                      "end tell",
                      "        "});
}

std::string activate_chrome_tab_by_url_script(const std::string& window_title, const std::string& url) {
  std::string title = "    set targetTitle to \"" + escape_applescript(window_title) + "\"";
  std::string target = "    set targetUrl to \"" + escape_applescript(url) + "\"";
  return script_lines({"",
                      "tell application \"Google Chrome\"",
                      title,
                      target,
                      "    repeat with w in every window",
                      "        if title of w is targetTitle then",
                      "            set i to 1",
                      "            repeat with t in every tab of w",
                      "                if URL of t is targetUrl then",
                      "                    set active tab index of w to i",
                      "                    set index of w to 1",
                      "                    return \"ok\"",
                      "                end if",
                      "                set i to i + 1",
                      "            end repeat",
                      "        end if",
                      "    end repeat",
                      "    return \"not-found\"",
                      "end tell",
                      "        "});
}

std::string quit_chrome_script() {
  return script_lines({"", "        tell application \"Google Chrome\"", "            quit", "        end tell", "    "});
}

Status focus_chrome(const std::optional<std::string>& prefer_url_prefix) {
  auto run = run_osascript(focus_chrome_script(prefer_url_prefix));
  if (!run) return fail(run.error());
  return {};
}

Result<ChromeActiveTab> read_active_tab(const std::string& output) {
  auto fields = script_fields(trim_white_space_end(output));
  if (fields.size() < 4) return fail("unexpected output: " + debug_quoted(output));
  return ChromeActiveTab{std::string(fields[0]), script_number(fields[1]), std::string(fields[2]),
                         std::string(fields[3])};
}

Result<ChromeActiveTab> chrome_active_tab() {
  auto run = run_osascript(chrome_active_tab_script());
  if (!run) return fail(run.error());
  if (run->exit_code != 0) return fail("osascript: " + run->err);
  return read_active_tab(run->out);
}

Status activate_chrome_tab(const std::string& window_title, uint32_t tab_index) {
  auto run = run_osascript(activate_chrome_tab_script(window_title, tab_index));
  if (!run) return fail(run.error());
  if (run->exit_code != 0) return fail("osascript: " + run->err);
  return {};
}

Status activate_chrome_tab_by_url(const std::string& window_title, const std::string& url) {
  auto run = run_osascript(activate_chrome_tab_by_url_script(window_title, url));
  if (!run) return fail(run.error());
  return {};
}

namespace {

// Whether pgrep still lists Chrome; false also when pgrep cannot run.
bool chrome_still_runs() {
  auto path = find_on_path("pgrep");
  if (!path) return false;
  ChildLaunch launch;
  launch.program = *path;
  launch.args = {"-x", chrome_process_name};
  launch.cwd = ".";
  launch.env = Environment::current();
  auto run = run_child(std::move(launch));
  return run && !run->out.empty();
}

}  // namespace

Status relaunch_chrome_with_cdp(const RelaunchTiming& timing) {
  (void)run_osascript(quit_chrome_script());
  for (int check = 0; check < timing.checks; ++check) {
    std::this_thread::sleep_for(timing.check_interval);
    if (!chrome_still_runs()) break;
  }
  std::optional<std::string> program = find_on_path("google-chrome");
  if (!program) program = find_on_path("chromium");
  if (!program) return fail("open Chrome: " + errno_text(ENOENT));
  ChildLaunch launch;
  launch.program = *program;
  launch.args = {"--remote-debugging-port=" + std::to_string(cdp_port), "--restore-last-session"};
  launch.cwd = ".";
  launch.env = Environment::current();
  // Chrome outlives us: a group of its own, so a signal to ours does not reach it.
  launch.new_process_group = true;
  auto child = start_child(launch);
  if (!child) return fail("open Chrome: " + child.error());
  reap_in_background(*child);
  return {};
}

}  // namespace korvane
