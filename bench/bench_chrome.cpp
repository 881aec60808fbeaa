// The Chrome captures against real peers.
//
// `cdp_capture_tab` against Debian's headless chromium, beside a bare Beast WebSocket
// client that sends the same Page.captureScreenshot on one kept connection and reads
// its reply (no tab list, no decoding): milliseconds per capture, the median of each
// process's captures. A run through a counting TCP relay checks that repeated captures
// keep one WebSocket (one upgrade) and add one list request each.
//
// `capture_chrome_window` of a 1920x1080 window of class Google-chrome on the X
// display (bench/chrome.sh runs Xvfb): milliseconds per capture.
//
// Each configuration runs in a process of its own, round by round, alternating; the
// summary gives the median of the rounds and their range.
//
//   bench_chrome [rounds]          (the orchestrator; needs DISPLAY and /usr/bin/chromium)

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/detached.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include "browser/cdp.hpp"
#include "browser/cdp_client.hpp"
#include "browser/chrome_windows.hpp"
#include "browser/records.hpp"
#include "image/image.hpp"
#include "platform/x11/windows.hpp"
#include "headless_chromium.hpp"
#include "platform/paths.hpp"
#include "support.hpp"
#include "util/runtime.hpp"
// Last: Xlib's macros would rename names above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#undef Status

namespace korvane {
namespace {

namespace fs = std::filesystem;
namespace net = boost::asio;
namespace websocket = boost::beast::websocket;
using Clock = std::chrono::steady_clock;

// Each measuring process makes 3 + 40 = 43 captures, and the first 3 are timed but not recorded.
constexpr int captures_per_process = 40;
constexpr int warm_up_captures = 3;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) { return bench::summarise(std::move(values)).median; }

// Runs the task and hands its result to the thread waiting in run_on. The coroutine holds its own
// shared pointer because the waiter can wake and drop its copy while set_value is still finishing.
template <class T>
net::awaitable<void> fulfil(std::shared_ptr<std::promise<T>> promise, net::awaitable<T> task) {
  promise->set_value(co_await std::move(task));
}

// Blocks the calling thread until the task has run on the runtime's executor. Call it from outside
// the runtime, as the main thread does here: a runtime thread waiting here could hold up the very
// task it waits for.
template <class T>
T run_on(Runtime& runtime, net::awaitable<T> task) {
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  net::co_spawn(runtime.executor(), fulfil(promise, std::move(task)), net::detached);
  return future.get();
}

// Skips targets that are not pages and pages without a WebSocket address. measure_bare
// dereferences that address without a check and relies on this.
Result<TabInfo> first_page(Runtime& runtime, uint16_t port) {
  auto tabs = run_on(runtime, cdp_fetch_tabs(port));
  if (!tabs) return fail(tabs.error());
  for (auto& tab : *tabs)
    if (tab.type == "page" && tab.web_socket_debugger_url) return tab;
  return fail("no page");
}

// One CdpConnections serves all the captures, so its kept WebSocket is reused and the cost of
// opening it falls in the warm-up. The time includes the hop to the runtime and back.
int measure_korvane(uint16_t port) {
  Runtime runtime;
  auto tab = first_page(runtime, port);
  if (!tab) return std::fprintf(stderr, "%s\n", tab.error().c_str()), 1;
  CdpConnections connections;
  std::vector<double> times;
  for (int i = 0; i < warm_up_captures + captures_per_process; ++i) {
    auto start = Clock::now();
    auto answer = run_on(runtime, cdp_capture_tab(connections, port, tab->id));
    double ms = ms_since(start);
    if (!answer) return std::fprintf(stderr, "%s\n", answer.error().c_str()), 1;
    if (i >= warm_up_captures) times.push_back(ms);
  }
  bench::print_metrics({{"capture_tab_ms", median(times)}});
  return 0;
}

// The reference: one WebSocket, the same request, the reply read whole.
int measure_bare(uint16_t port) {
  Runtime runtime;
  auto tab = first_page(runtime, port);
  if (!tab) return std::fprintf(stderr, "%s\n", tab.error().c_str()), 1;
  std::string url = *tab->web_socket_debugger_url;
  std::string rest = url.substr(std::string("ws://").size());
  std::string host = rest.substr(0, rest.find('/')), target = rest.substr(rest.find('/'));
  // Never run: the calls on this socket are the synchronous ones, which do their work on the
  // calling thread.
  net::io_context io;
  websocket::stream<net::ip::tcp::socket> ws(io);
  ws.next_layer().connect({net::ip::make_address("127.0.0.1"), port});
  ws.handshake(host, target);
  boost::beast::flat_buffer buffer;
  std::vector<double> times;
  // Ids start at 1 because 0 stands for "no id" in the reply loop. Ids 1 to 3 are the warm-up and
  // 4 to 43 are recorded.
  for (int64_t id = 1; id <= warm_up_captures + captures_per_process; ++id) {
    auto start = Clock::now();
    nlohmann::ordered_json request;
    request["id"] = id;
    request["method"] = "Page.captureScreenshot";
    request["params"] = {{"captureBeyondViewport", false}, {"format", "jpeg"}, {"quality", 70}};
    ws.text(true);
    ws.write(net::buffer(request.dump()));
    // Chromium can send events on the same socket, and these carry no id. They read as 0, match no
    // request and are passed over. The buffer is cleared each time because read appends to what it
    // holds.
    for (;;) {
      buffer.clear();
      ws.read(buffer);
      auto reply = nlohmann::json::parse(boost::beast::buffers_to_string(buffer.data()));
      if (reply.value("id", int64_t(0)) == id) break;
    }
    // The time covers building the request and parsing the reply's JSON, but the picture inside it
    // stays base64 text.
    if (id > warm_up_captures) times.push_back(ms_since(start));
  }
  bench::print_metrics({{"bare_ws_ms", median(times)}});
  return 0;
}

// The earlier path, for comparison: a connection per call and the screen's pixels
// over the window.
Result<RecordText<ImageSnapshot>> capture_on_screen() {
  auto display = X11Display::open();
  if (!display) return fail(display.error());
  auto windows = chrome_desktop_windows(**display);
  if (!windows || windows->empty()) return fail("Chrome window not found");
  auto state = read_window_state(**display, windows->front().id);
  if (!state) return fail("gone");
  auto image = capture_window(**display, *state);
  if (!image) return fail(image.error());
  // The target size comes from the captured size. The resized picture then replaces the capture,
  // so the size reported at the end belongs to the JPEG and not to the window.
  auto [width, height] = chrome_picture_size(image->width, image->height);
  *image = resize_triangle(*image, width, height);
  auto jpeg = encode_jpeg(*image, chrome_picture_quality);
  if (!jpeg) return fail(jpeg.error());
  return jpeg_snapshot_json(*jpeg, image->width, image->height);
}

// Creates the window to be captured and keeps it mapped until the last capture. The window has its
// own display connection here, and this function handles no events on it.
int measure_window(bool on_screen) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return std::fprintf(stderr, "no X display\n"), 1;
  XSetWindowAttributes attributes{};
  // The server paints this background itself, so the window has content without any Expose
  // handling. Override-redirect keeps a window manager from moving, resizing or framing it, which
  // holds the picture at 1920x1080.
  attributes.background_pixel = 0x4477aa;
  attributes.override_redirect = True;
  Window window = XCreateWindow(display, DefaultRootWindow(display), 0, 0, 1920, 1080, 0, CopyFromParent,
                                InputOutput, CopyFromParent, CWBackPixel | CWOverrideRedirect, &attributes);
  // WM_CLASS is two strings, instance then class, each ended by a null. The array holds 13 + 1 +
  // 13 + 1 = 28 bytes, and sizeof counts both nulls, where strlen would stop after the instance
  // name.
  const char names[] = "google-chrome\0Google-chrome";
  XChangeProperty(display, window, XA_WM_CLASS, XA_STRING, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(names), sizeof names);
  XMapRaised(display, window);
  // Waits until the server has handled the requests above. A capture coming over another
  // connection could otherwise look for the window before it exists.
  XSync(display, False);
  std::vector<double> times, cpu;
  for (int i = 0; i < warm_up_captures + captures_per_process; ++i) {
    auto start = Clock::now();
    double cpu_start = bench::cpu_seconds();
    auto answer = on_screen ? capture_on_screen() : capture_chrome_window(std::nullopt);
    double ms = ms_since(start);
    if (!answer) return std::fprintf(stderr, "%s\n", answer.error().c_str()), 1;
    if (i >= warm_up_captures) {
      times.push_back(ms);
      // Seconds become milliseconds, to stand beside the wall time.
      cpu.push_back((bench::cpu_seconds() - cpu_start) * 1000);
    }
  }
  XDestroyWindow(display, window);
  XCloseDisplay(display);
  // The processor time of our side as well: on a loaded machine it moves less than the
  // wall time (the X server's copy is not in it).
  std::string name = on_screen ? "capture_on_screen" : "capture_window";
  // The name keeps the two window modes apart in the orchestrator's table, for example
  // capture_window_cpu_ms and capture_on_screen_cpu_ms.
  bench::print_metrics({{name + "_ms", median(times)}, {name + "_cpu_ms", median(cpu)}});
  return 0;
}

// A TCP relay in front of chromium that counts connections and WebSocket upgrades.
// Chromium writes the WebSocket addresses of its list from the request's Host, so the
// captures' WebSockets come through the relay too.
class CountingRelay {
 public:
  // Port 0 lets the system choose a free port, which port() reads back. The thread starts in the
  // constructor's body, when all members exist, because the counters are declared after thread_
  // and the thread uses them.
  explicit CountingRelay(uint16_t target)
      : target_(target), acceptor_(io_, {net::ip::make_address("127.0.0.1"), 0}) {
    thread_ = std::thread([this] { accept(); });
  }
  // The shutdown makes the blocked accept return with an error, which ends the accept loop.
  // Without it the join would wait for a connection that may never come.
  ~CountingRelay() {
    ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
    thread_.join();
  }
  uint16_t port() const { return acceptor_.local_endpoint().port(); }
  int connections() const { return connections_; }
  int upgrades() const { return upgrades_; }

 private:
  // Each accepted client gets a connection to chromium and two threads, one per direction. The
  // sockets are shared between the two pumps and close when the last one lets go. A client is
  // counted before the connection to chromium is tried, and is dropped if that fails.
  void accept() {
    for (;;) {
      auto client = std::make_shared<net::ip::tcp::socket>(io_);
      boost::system::error_code error;
      acceptor_.accept(*client, error);
      if (error) return;
      ++connections_;
      auto server = std::make_shared<net::ip::tcp::socket>(io_);
      server->connect({net::ip::make_address("127.0.0.1"), target_}, error);
      if (error) continue;
      std::thread([this, client, server] { pump(client, server, true); }).detach();
      std::thread([this, client, server] { pump(server, client, false); }).detach();
    }
  }
  // Copies bytes one way until the source ends or an error comes up. Only the pump from the client
  // passes true for request, so replies are not searched for upgrades.
  void pump(std::shared_ptr<net::ip::tcp::socket> from, std::shared_ptr<net::ip::tcp::socket> to,
            bool request) {
    char buffer[65536];
    bool first = request;
    for (;;) {
      boost::system::error_code error;
      size_t n = from->read_some(net::buffer(buffer), error);
      if (error) break;
      // Looks only at the first chunk the client sends, where the head of an upgrade request
      // stands, so a connection adds at most one upgrade and later picture or frame data cannot
      // add more.
      if (first && std::string_view(buffer, n).find("Upgrade: websocket") != std::string_view::npos)
        ++upgrades_;
      first = false;
      net::write(*to, net::buffer(buffer, n), error);
      if (error) break;
    }
    // Passes the end of the stream on by closing only the sending side, so the other pump can
    // still carry what is left in its direction.
    boost::system::error_code ignored;
    to->shutdown(net::ip::tcp::socket::shutdown_send, ignored);
  }

  uint16_t target_;
  net::io_context io_;
  net::ip::tcp::acceptor acceptor_;
  std::thread thread_;
  // Atomic because the accept thread and the pumps write them while the main thread reads them.
  std::atomic<int> connections_{0}, upgrades_{0};
};

int check_connections(uint16_t port) {
  CountingRelay relay(port);
  Runtime runtime;
  auto tab = first_page(runtime, relay.port());
  if (!tab) return std::fprintf(stderr, "%s\n", tab.error().c_str()), 1;
  // Taken after first_page, whose own list request has already used a connection through the
  // relay.
  int before = relay.connections();
  CdpConnections connections;
  constexpr int captures = 5;
  for (int i = 0; i < captures; ++i) {
    auto answer = run_on(runtime, cdp_capture_tab(connections, relay.port(), tab->id));
    if (!answer) return std::fprintf(stderr, "%s\n", answer.error().c_str()), 1;
  }
  std::printf(
      "connection check: %d captures opened %d connections (%d list requests), %d WebSocket upgrade(s)\n",
      captures, relay.connections() - before, captures, relay.upgrades());
  // Five captures should add six connections: five list requests and one WebSocket. Upgrades need
  // no starting value, since asking for the list makes none. A WebSocket opened per capture would
  // give ten connections and five upgrades.
  return relay.upgrades() == 1 && relay.connections() - before == captures + 1 ? 0 : 1;
}

// A headless chromium showing a painted page, in a profile folder removed at the end.
class Chromium {
 public:
  // The browser goes first, so that it is not still using the profile while the folder is removed.
  // The error code overload keeps a failed removal from throwing out of the destructor.
  ~Chromium() {
    chromium_.reset();
    std::error_code ignored;
    fs::remove_all(profile_, ignored);
  }
  std::optional<uint16_t> port() const { return chromium_->port(); }

 private:
  // Declared before chromium_, whose initialiser reads it; members are built in the order of their
  // declaration.
  fs::path profile_ = system_temp_dir() / ("korvane-bench-chromium-" + std::to_string(::getpid()));
  // In the page's address %23 stands for the # of a colour. A bare # would start the fragment and
  // cut the page off there.
  std::unique_ptr<testing::HeadlessChromium> chromium_ = std::make_unique<testing::HeadlessChromium>(
      profile_,
      "data:text/html,<body style='background:linear-gradient(90deg,%23fed,%23abc)'><h1>Korvane</h1>"
      "<p style='font:20px serif'>The tab an agent drives, captured every three seconds.</p></body>",
      std::vector<std::string>{"--window-size=1280,800"});
};

// The result of the connection check is kept to the end, so a failed check still lets the timings
// print but makes the exit code 1. A failed measurement stops the run at once.
int orchestrate(const std::string& self, int rounds) {
  Chromium chromium;
  auto port = chromium.port();
  if (!port) return std::fprintf(stderr, "chromium did not open its DevTools endpoint\n"), 1;
  std::this_thread::sleep_for(std::chrono::seconds(1));  // let the page paint
  int checked = check_connections(*port);

  std::map<std::string, std::vector<double>> figures;
  for (int round = 0; round < rounds; ++round) {
    for (const char* mode : {"korvane", "bare", "window", "window_on_screen"}) {
      // The port goes to every mode, although the window modes do not use it, because main takes
      // the measuring path only with at least four arguments.
      auto run = bench::run_measurement(self, {"--measure", mode, std::to_string(*port)});
      if (!run.ok) {
        std::fprintf(stderr, "%s failed: %s\n", mode, run.log.c_str());
        return 1;
      }
      for (const auto& [key, value] : run.metrics) figures[key].push_back(value);
    }
  }
  std::printf("over %d rounds, %d captures per process (median per process; median of rounds [range]):\n",
              rounds, captures_per_process);
  for (const auto& [key, values] : figures)
    std::printf("  %-18s %s ms\n", key.c_str(), bench::format(bench::summarise(values), "%.2f").c_str());
  // Divides round by round: both lists grow by one per round, so equal indexes belong to the same
  // round. With 12 ms beside 10 ms the ratio is 1.2. Slow drift of the machine hits both sides of
  // a pair and largely cancels, which a ratio of two overall medians would not give.
  std::vector<double> ratios;
  for (size_t i = 0; i < figures["capture_tab_ms"].size(); ++i)
    ratios.push_back(figures["capture_tab_ms"][i] / figures["bare_ws_ms"][i]);
  std::printf("  %-18s %s (target at most 1.2)\n", "tab / bare",
              bench::format(bench::summarise(ratios), "%.3f").c_str());
  return checked;
}

}  // namespace
}  // namespace korvane

int main(int argc, char** argv) {
  using namespace korvane;
  // The program's real path, so the children run this same binary whatever argv[0] or the working
  // directory says.
  std::string self = fs::canonical("/proc/self/exe").string();
  if (argc >= 4 && std::string(argv[1]) == "--measure") {
    std::string mode = argv[2];
    uint16_t port = static_cast<uint16_t>(std::stoul(argv[3]));
    if (mode == "korvane") return measure_korvane(port);
    if (mode == "bare") return measure_bare(port);
    if (mode == "window") return measure_window(false);
    if (mode == "window_on_screen") return measure_window(true);
    return 2;
  }
  int rounds = argc >= 2 ? std::atoi(argv[1]) : 7;
  return orchestrate(self, rounds);
}
