// Prints the menu bar of the window whose title is the argument as the accessibility
// bus shows it to a screen reader: one line a menu, its title and then its items,
// separated by tabs, a separator as "-". Waits up to ten seconds for the window to
// appear on the bus.
// Usage: menu_bar_items <title>

#include <atspi/atspi.h>

#include <chrono>
#include <cstdio>
#include <deque>
#include <string>
#include <thread>
#include <utility>

namespace {

std::string name_of(AtspiAccessible* node) {
  gchar* name = atspi_accessible_get_name(node, nullptr);
  std::string text = name ? name : "";
  g_free(name);
  return text;
}

// The children of `node`, each to be released with g_object_unref.
template <class Fn>
void each_child(AtspiAccessible* node, Fn fn) {
  gint count = atspi_accessible_get_child_count(node, nullptr);
  for (gint i = 0; i < count; ++i) {
    if (AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, nullptr)) fn(child);
  }
}

// The menu bar nearest the top of `frame`; the page's own tree lies deeper and is not
// searched.
AtspiAccessible* menu_bar_in(AtspiAccessible* frame) {
  std::deque<std::pair<AtspiAccessible*, int>> queue{{static_cast<AtspiAccessible*>(g_object_ref(frame)), 0}};
  AtspiAccessible* found = nullptr;
  while (!queue.empty()) {
    auto [node, depth] = queue.front();
    queue.pop_front();
    if (!found && atspi_accessible_get_role(node, nullptr) == ATSPI_ROLE_MENU_BAR) {
      found = node;
      continue;
    }
    if (!found && depth < 4) each_child(node, [&](AtspiAccessible* child) { queue.emplace_back(child, depth + 1); });
    g_object_unref(node);
  }
  return found;
}

AtspiAccessible* find_menu_bar(const std::string& title) {
  AtspiAccessible* desktop = atspi_get_desktop(0);
  AtspiAccessible* found = nullptr;
  each_child(desktop, [&](AtspiAccessible* app) {
    each_child(app, [&](AtspiAccessible* window) {
      if (!found && name_of(window) == title) found = menu_bar_in(window);
      g_object_unref(window);
    });
    g_object_unref(app);
  });
  g_object_unref(desktop);
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: menu_bar_items <title>\n");
    return 2;
  }
  if (atspi_init() > 1) {
    std::fprintf(stderr, "menu_bar_items: no accessibility bus\n");
    return 1;
  }
  AtspiAccessible* bar = nullptr;
  for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
       !(bar = find_menu_bar(argv[1])) && std::chrono::steady_clock::now() < end;)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  if (!bar) {
    std::fprintf(stderr, "menu_bar_items: no menu bar in a window titled %s\n", argv[1]);
    return 1;
  }
  each_child(bar, [](AtspiAccessible* menu) {
    std::string line = name_of(menu);
    each_child(menu, [&](AtspiAccessible* item) {
      line += '\t';
      line += atspi_accessible_get_role(item, nullptr) == ATSPI_ROLE_SEPARATOR ? "-" : name_of(item);
      g_object_unref(item);
    });
    std::printf("%s\n", line.c_str());
    g_object_unref(menu);
  });
  g_object_unref(bar);
  return 0;
}
