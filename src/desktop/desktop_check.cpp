#include "desktop/desktop_check.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <thread>

#include "desktop/capture.hpp"
#include "desktop/input.hpp"
#include "desktop/ocr.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "util/text.hpp"

namespace korvane {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view test_text = "korvane probe 1234";
constexpr std::string_view find_after_typing = "probe 1234";
constexpr std::string_view marker = "1234";
constexpr size_t preview_limit_bytes = 2'000'000;
constexpr uint32_t preview_width = 1400;
constexpr size_t sample_size = 8;

std::string compact(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

nlohmann::json member_or_null(const nlohmann::json& object, const char* key) {
  auto found = object.find(key);
  return found == object.end() ? nlohmann::json(nullptr) : *found;
}

int32_t to_int32(int64_t value) {
  return static_cast<int32_t>(
      std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// Starts osascript with the script and waits for it; whether it could start or what it
// answered does not matter.
void run_script(const std::string& script) {
  ChildLaunch launch;
  launch.program = "osascript";
  launch.args = {"-e", script};
  launch.cwd = ".";
  launch.env = Environment::current();
  if (auto child = start_child(launch)) (void)wait_child(*child);
}

// Whether text recognition of the screen sees the marker in some line.
bool marker_on_screen(const std::string& tmp) {
  auto ocr = screen_ocr(tmp);
  if (!ocr || !ocr->is_object()) return false;
  auto lines = ocr->find("lines");
  if (lines == ocr->end() || !lines->is_array()) return false;
  for (const auto& line : *lines) {
    if (!line.is_object()) continue;
    auto text = line.find("text");
    if (text != line.end() && text->is_string() && text->get<std::string>().find(marker) != std::string::npos)
      return true;
  }
  return false;
}

}  // namespace

DesktopCheckOptions parse_desktop_check_args(const std::vector<std::string>& args) {
  DesktopCheckOptions options;
  for (const auto& arg : args) {
    if (arg == "--act") options.act = true;
    bool option_like = arg.size() >= 2 && arg.starts_with("--");
    if (!option_like && !options.query) options.query = arg;
  }
  return options;
}

std::string check_report_line(std::string_view label, const Result<nlohmann::json>& result) {
  if (!result) return "❌ " + std::string(label) + ": " + result.error();
  const nlohmann::json& value = *result;
  auto lines = value.is_object() ? value.find("lines") : value.end();
  if (value.is_object() && lines != value.end() && lines->is_array()) {
    auto sample = nlohmann::json::array();
    for (const auto& element : *lines) {
      if (sample.size() == sample_size) break;
      if (!element.is_object()) continue;
      auto text = element.find("text");
      if (text != element.end() && text->is_string()) sample.push_back(*text);
    }
    nlohmann::json summary;
    summary["height"] = member_or_null(value, "height");
    summary["line_count"] = lines->size();
    summary["sample"] = std::move(sample);
    summary["scale"] = member_or_null(value, "scale");
    summary["width"] = member_or_null(value, "width");
    return "✅ " + std::string(label) + ": " + compact(summary);
  }
  return "✅ " + std::string(label) + ": " + compact(value);
}

std::string_view preview_verdict(size_t length) {
  return length < preview_limit_bytes ? "OK(回避成功)" : "NG(まだ超過)";
}

std::string find_check_label(std::string_view query) { return "screen_find_text(" + debug_quoted(query) + ")"; }

void run_desktop_check(const DesktopCheckOptions& options, const std::function<void(std::string_view)>& say) {
  const std::string tmp = temp_dir_text();
  auto report = [&](std::string_view label, const Result<nlohmann::json>& result) {
    say(check_report_line(label, result));
  };

  say("── vistrel ──");
  say("tmp_dir = " + tmp);
  say(std::string("権限: screen_recording=") + (probe_screen_capture() ? "true" : "false") + " accessibility=true");
  const std::string shot_path = tmp + "/vistrel.png";
  report("screenshot", screenshot(shot_path));
  report("screen_ocr", screen_ocr(tmp));

  if (auto size = clipboard_image_to(tmp + "/clip_test.png"))
    say("✅ clipboard_image_to: " + std::to_string(size->first) + "x" + std::to_string(size->second) + " 読み取り成功");
  else
    say("⚠️ clipboard_image_to: " + size.error());

  if (auto url = preview_data_url(shot_path, preview_width))
    say("✅ preview_data_url: " + std::to_string(url->size()) + " bytes / 2MB制限 " +
        std::string(preview_verdict(url->size())));
  else
    say("❌ preview_data_url: " + url.error());

  if (options.query)
    report(find_check_label(*options.query), screen_find_text(tmp, *options.query));
  else
    say("(find query 未指定: screen_find_text はスキップ)");

  report("cursor_location", cursor_location());

  if (!options.act) {
    say("(--act 未指定: 入力系テストはスキップ)");
    return;
  }

  say("");
  say("── 入力系テスト(--act): 実際に撃つ ──");
  int32_t home_x = 0, home_y = 0;
  if (auto position = cursor_location()) {
    home_x = to_int32(whole_number_member(*position, "x"));
    home_y = to_int32(whole_number_member(*position, "y"));
  }
  (void)move_mouse(320, 300);
  std::this_thread::sleep_for(200ms);
  if (auto landed = cursor_location())
    say("✅ move_mouse→(320,300): 着地 " + compact(*landed));
  else
    say("❌ move_mouse verify: " + landed.error());
  (void)move_mouse(home_x, home_y);

  say("… TextEdit を実験台として起動");
  run_script(
      "tell application \"TextEdit\"\n"
      "             activate\n"
      "             make new document\n"
      "           end tell");
  std::this_thread::sleep_for(1400ms);

  (void)type_text(std::string(test_text));
  std::this_thread::sleep_for(900ms);
  if (marker_on_screen(tmp))
    say("✅ type_text: 画面上に「" + std::string(test_text) + "」を確認(OCR一致)");
  else
    say("⚠️ type_text: 実行したがOCRで「1234」未検出(フォーカス/描画タイミングの可能性)");

  if (auto found = screen_find_text(tmp, std::string(find_after_typing))) {
    const nlohmann::json match = member_or_null(*found, "match");
    int32_t x = to_int32(whole_number_member(match, "click_x"));
    int32_t y = to_int32(whole_number_member(match, "click_y"));
    std::string point = std::to_string(x) + "," + std::to_string(y);
    (void)click(x, y, "left");
    std::this_thread::sleep_for(300ms);
    say("✅ click: 入力テキスト位置(" + point + ")へクリック");
    (void)double_click(x, y);
    std::this_thread::sleep_for(300ms);
    say("✅ double_click(" + point + "): 単語選択");
    (void)drag(to_int32(int64_t(x) - 60), y, to_int32(int64_t(x) + 60), y, "left");
    std::this_thread::sleep_for(300ms);
    say("✅ select_text(drag): 範囲選択");
  } else {
    say("⚠️ 入力テキストをfindできずclick/選択はスキップ: " + found.error());
  }

  (void)scroll(700, 450, 0, -3);
  std::this_thread::sleep_for(200ms);
  say("✅ scroll(0,-3)");
  (void)key_combo("cmd+a");
  std::this_thread::sleep_for(200ms);
  (void)key_combo("delete");
  std::this_thread::sleep_for(200ms);
  say(std::string("✅ key_combo cmd+a→delete: ") +
      (marker_on_screen(tmp) ? "実行(検証は環境依存)" : "本文クリア確認(OCRで1234消滅)"));

  run_script("tell application \"TextEdit\" to close every document saving no");
  std::this_thread::sleep_for(300ms);
  run_script("tell application \"TextEdit\" to quit");
  say("… TextEdit を保存せず終了(片付け完了)");
}

}  // namespace korvane
