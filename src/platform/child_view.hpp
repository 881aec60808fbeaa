#pragma once

// Web views of our own laid over the main window's page: the dev preview and the
// embedded browser. The GTK shell implements the host; tests put a recording host in
// its place. Every call may be made from any thread: the shell carries it over to the
// toolkit's thread and waits for it.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "util/result.hpp"

namespace korvane {

class ChildView {
 public:
  virtual ~ChildView() = default;
  // Position and size in the page's logical pixels, from the page's top-left corner.
  virtual Status set_position(double x, double y) = 0;
  virtual Status set_size(double width, double height) = 0;
  virtual Status navigate(const std::string& url) = 0;
  virtual Status show() = 0;
  virtual Status hide() = 0;
  // Takes the view out of the window; the label is free again afterwards.
  virtual Status close() = 0;
  // Runs a script of ours in the view without waiting for its result. Views with a
  // script world of their own run it there, out of the page's reach.
  virtual Status evaluate(const std::string& script) = 0;
};

struct ChildViewOptions {
  std::string label;
  std::string url;
  double x = 0, y = 0, width = 0, height = 0;
  // Runs at the start of every top-level document, in the view's own script world,
  // which holds the view's only message handler; none: the view has no world and no
  // handler, so its pages can reach nothing of ours.
  std::optional<std::string> script;
  // Each navigation the view is about to make, by its address; never holds it up.
  std::function<void(const std::string& url)> on_navigation;
};

// Where the page starts inside the main window's own X window: the window's id and
// the page's offset from its top-left corner, in device pixels.
struct PageArea {
  unsigned long window = 0;
  int x = 0;
  int y = 0;
};

class ChildViewHost {
 public:
  virtual ~ChildViewHost() = default;
  // "main window not found" while there is no main window; else the toolkit's text.
  virtual Result<std::shared_ptr<ChildView>> add_child(const ChildViewOptions& options) = 0;
  // None while there is no main window.
  virtual std::optional<PageArea> page_area() = 0;
  // Gives the keyboard back to the main window's page, for a view of the page that
  // opens for typing while a child view holds it.
  virtual Status focus_page() = 0;
};

}  // namespace korvane
