#include "browser/chrome_control.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "browser/chrome_windows.hpp"
#include "platform/io.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "platform/x11/input.hpp"
#include "platform/x11/windows.hpp"
// Last: Xlib's macros would rename names above.
#include <X11/keysym.h>

namespace korvane {
namespace {

using namespace std::chrono_literals;

// How long a window is given to take the focus before keys are typed into it.
constexpr auto focus_wait = 1500ms;

// The desktop's Chrome windows, front to back; empty when the display cannot be read.
std::vector<ChromeDesktopWindow> chrome_windows_now() {
  auto windows =
      window_pictures().with_display([](X11Display& display) -> Result<std::vector<ChromeDesktopWindow>> {
        return chrome_desktop_windows(display);
      });
  return windows ? std::move(*windows) : std::vector<ChromeDesktopWindow>{};
}

// The front Chrome window that is not minimised, else the front one.
std::optional<ChromeDesktopWindow> front_window(const std::vector<ChromeDesktopWindow>& windows) {
  for (const auto& window : windows)
    if (!window.minimized) return window;
  if (!windows.empty()) return windows.front();
  return std::nullopt;
}

std::optional<ChromeDesktopWindow> window_titled(const std::vector<ChromeDesktopWindow>& windows,
                                                 const std::string& title) {
  for (const auto& window : windows)
    if (window.title == title) return window;
  return std::nullopt;
}

Status bring_forward(uint32_t id) {
  return window_pictures().with_display([id](X11Display& display) { return activate_window(display, id); });
}

// Brings the window forward and waits until it holds the keyboard focus.
Status focus_and_wait(uint32_t id) {
  if (auto raised = bring_forward(id); !raised) return raised;
  auto deadline = std::chrono::steady_clock::now() + focus_wait;
  for (;;) {
    auto focused = window_pictures().with_display(
        [](X11Display& display) -> Result<std::optional<uint32_t>> { return focused_window(display); });
    if (focused && *focused == id) return {};
    if (std::chrono::steady_clock::now() >= deadline) return fail("the Chrome window did not take the focus");
    std::this_thread::sleep_for(20ms);
  }
}

// The X window that holds a tab, by the bounds of its browser window.
std::optional<ChromeDesktopWindow> window_of_tab(const std::vector<ChromeDesktopWindow>& windows,
                                                 const TabInfo& tab, uint16_t port) {
  auto placements = tab_windows_now(port, {tab.id});
  if (!placements) return std::nullopt;
  auto rows = tabs_by_window(windows, {tab}, *placements);
  if (rows.empty()) return std::nullopt;
  for (const auto& window : windows)
    if (window.id == rows.begin()->first) return window;
  return std::nullopt;
}

// Activates the tab and brings its window (else the front Chrome window) forward.
void activate_and_raise(const std::vector<ChromeDesktopWindow>& windows, const TabInfo& tab, uint16_t port) {
  (void)activate_tab_now(port, tab.id);
  auto window = window_of_tab(windows, tab, port);
  if (!window) window = front_window(windows);
  if (window) (void)bring_forward(window->id);
}

}  // namespace

Status focus_chrome(const std::optional<std::string>& prefer_url_prefix, uint16_t port) {
  auto windows = chrome_windows_now();
  if (prefer_url_prefix) {
    if (auto tabs = fetch_tabs_now(port)) {
      for (const auto& tab : *tabs) {
        if (!tab.url.starts_with(*prefer_url_prefix)) continue;
        activate_and_raise(windows, tab, port);
        return {};
      }
    }
  }
  // No prefix, no matching tab or no DevTools port: the window alone.
  if (auto window = front_window(windows)) (void)bring_forward(window->id);
  return {};
}

Result<ChromeActiveTab> chrome_active_tab(uint16_t port) {
  auto tabs = fetch_tabs_now(port);
  if (!tabs) return fail(tabs.error());
  if (tabs->empty()) return fail("Chrome has no open tab");
  const TabInfo& tab = tabs->front();
  auto window = window_of_tab(chrome_windows_now(), tab, port);
  return ChromeActiveTab{window ? window->title : "", 0, tab.title, tab.url};
}

Status activate_chrome_tab(const std::string& window_title, uint32_t tab_index) {
  auto window = window_titled(chrome_windows_now(), window_title);
  if (!window) return {};
  if (auto focused = focus_and_wait(window->id); !focused) return focused;
  if (tab_index == 0) return {};
  auto input = XTestInput::open();
  if (!input) return fail(input.error());
  auto control = (*input)->press_key(XK_Control_L);
  if (!control) return fail(control.error());
  // Ctrl+1 to Ctrl+8 pick those tabs (Ctrl+9 is the last one): further tabs are reached
  // from the first.
  Status typed = tab_index <= 8 ? (*input)->tap(XK_1 + tab_index - 1) : (*input)->tap(XK_1);
  for (uint32_t step = 1; typed && tab_index > 8 && step < tab_index; ++step)
    typed = (*input)->tap(XK_Page_Down);
  auto released = (*input)->release_all();
  if (!typed) return typed;
  return released;
}

Status activate_chrome_tab_by_url(const std::string& window_title, const std::string& url, uint16_t port) {
  auto windows = chrome_windows_now();
  auto titled = window_titled(windows, window_title);
  if (auto tabs = fetch_tabs_now(port)) {
    std::optional<TabInfo> chosen;
    for (const auto& tab : *tabs) {
      if (tab.url != url) continue;
      if (!chosen) chosen = tab;
      // One in the titled window is the one asked for.
      if (titled) {
        auto window = window_of_tab(windows, tab, port);
        if (window && window->id == titled->id) {
          chosen = tab;
          break;
        }
      }
    }
    if (chosen) {
      activate_and_raise(windows, *chosen, port);
      return {};
    }
  }
  if (titled) (void)bring_forward(titled->id);
  return {};
}

std::optional<int> singleton_lock_pid(const std::string& lock_target, const std::string& host) {
  size_t dash = lock_target.rfind('-');
  if (dash == std::string::npos || lock_target.substr(0, dash) != host) return std::nullopt;
  std::string_view digits = std::string_view(lock_target).substr(dash + 1);
  int pid = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  if (error != std::errc() || end != digits.data() + digits.size() || pid <= 1) return std::nullopt;
  return pid;
}

namespace {

struct ChromeProgram {
  std::string path;
  std::string process_name;  // as pgrep -x matches it
  std::string profile;       // the folder under ~/.config
};

std::optional<ChromeProgram> find_chrome() {
  if (auto path = find_on_path("google-chrome")) return ChromeProgram{*path, "chrome", "google-chrome"};
  if (auto path = find_on_path("chromium")) return ChromeProgram{*path, "chromium", "chromium"};
  return std::nullopt;
}

// The running browser's pid, from its profile's lock, when that process is the browser.
std::optional<int> running_browser(const ChromeProgram& program) {
  auto home = profile_dir();
  if (!home) return std::nullopt;
  std::error_code error;
  auto target = std::filesystem::read_symlink(*home / ".config" / program.profile / "SingletonLock", error);
  if (error) return std::nullopt;
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) != 0) return std::nullopt;
  auto pid = singleton_lock_pid(target.string(), host);
  if (!pid) return std::nullopt;
  // A stale lock can name a pid that now belongs to another program: end only the browser.
  std::ifstream comm("/proc/" + std::to_string(*pid) + "/comm");
  std::string name;
  if (!std::getline(comm, name) || name != program.process_name) return std::nullopt;
  return pid;
}

// Whether pgrep still lists the browser; false also when pgrep cannot run.
bool browser_still_runs(const std::string& process_name) {
  auto path = find_on_path("pgrep");
  if (!path) return false;
  ChildLaunch launch;
  launch.program = *path;
  launch.args = {"-x", process_name};
  launch.cwd = ".";
  launch.env = Environment::current();
  auto run = run_child(std::move(launch));
  return run && !run->out.empty();
}

}  // namespace

Status relaunch_chrome_with_cdp(const RelaunchTiming& timing) {
  auto program = find_chrome();
  if (!program) return fail("open Chrome: " + errno_text(ENOENT));
  // A running browser would take the new start over as a window of its own and keep
  // its port closed: it ends first.
  if (auto pid = running_browser(*program); pid && ::kill(*pid, SIGTERM) == 0) {
    for (int check = 0; check < timing.checks; ++check) {
      std::this_thread::sleep_for(timing.check_interval);
      if (!browser_still_runs(program->process_name)) break;
    }
  }
  ChildLaunch launch;
  launch.program = program->path;
  launch.args = {"--remote-debugging-port=" + std::to_string(cdp_port), "--restore-last-session"};
  launch.cwd = ".";
  launch.env = Environment::current();
  // Chrome outlives us: a group of its own, so a signal to ours does not reach it.
  launch.new_process_group = true;
  auto child = start_child(launch);
  if (!child) return fail("open Chrome: " + child.error());
  reap_in_background(*child);
  for (int check = 0; check < timing.checks; ++check) {
    std::this_thread::sleep_for(timing.check_interval);
    if (browser_socket_url_now(timing.port)) return {};
  }
  return fail("open Chrome: its DevTools port " + std::to_string(timing.port) + " did not open");
}

}  // namespace korvane
