// The two canvas templates, written into the canvases folder at start-up. Agents copy
// one, replace its sample content and open the copy; the program itself reads only the
// title element (through the title rule of canvas_save). Both pages are self-contained:
// no outside scripts, styles, fonts or images. They share the palette and the component
// styles (templates/components.css), written out in each page where the page's
// template holds the marker below.

#include <string>
#include <string_view>

#include "canvas/canvas.hpp"
#include "canvas/template_files.hpp"

namespace korvane {

namespace {

constexpr std::string_view kComponentsMarker = "/*components*/";

std::string_view template_file(std::string_view name) {
  for (const auto& file : canvas_template_files())
    if (file.name == name) return file.bytes;
  return {};
}

std::string with_styles(std::string_view page) {
  std::string out(page);
  auto at = out.find(kComponentsMarker);
  if (at != std::string::npos) out.replace(at, kComponentsMarker.size(), template_file("components.css"));
  return out;
}

}  // namespace

const std::string& canvas_slides_template() {
  static const std::string page = with_styles(template_file("slides.html"));
  return page;
}

const std::string& canvas_one_page_template() {
  static const std::string page = with_styles(template_file("one_page.html"));
  return page;
}

}  // namespace korvane
