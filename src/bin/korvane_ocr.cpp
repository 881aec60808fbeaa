// korvane-ocr: reads the text lines of one image with Tesseract (Japanese and English)
// and prints one JSON object whose only member, "ocr", holds
//   {"height", "lines": [{"h", "text", "w", "x", "y"}, ...], "width"}
// with boxes in pixels of the image as stored. The one argument is always the image's
// path, even when it begins with "-".
//
// Lines rather than words: Tesseract splits Japanese into one "word" per character.
// Within a line it also sets blanks between Japanese characters, which a reader does
// not see; those are removed, blanks between Latin words stay.

#include <leptonica/allheaders.h>
#include <omp.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/uscript.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "image/image.hpp"
#include "platform/confined.hpp"

namespace {

bool is_japanese(UChar32 c) {
  UErrorCode status = U_ZERO_ERROR;
  UScriptCode script = uscript_getScript(c, &status);
  if (U_FAILURE(status)) return false;
  if (script == USCRIPT_HAN || script == USCRIPT_HIRAGANA || script == USCRIPT_KATAKANA) return true;
  // The long vowel mark, the ideographic full stop and comma, full-width forms.
  return c == 0x30FC || (c >= 0x3000 && c <= 0x303F) || (c >= 0xFF00 && c <= 0xFFEF);
}

std::string tidy_line(const char* raw) {
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(raw);
  while (text.length() > 0 && (text.endsWith(u"\n") || text.endsWith(u"\r")))
    text.truncate(text.length() - 1);
  icu::UnicodeString out;
  for (int32_t i = 0; i < text.length();) {
    UChar32 c = text.char32At(i);
    int32_t next = text.moveIndex32(i, 1);
    if (c == ' ' && out.length() > 0 && next < text.length()) {
      UChar32 before = out.char32At(out.length() - 1);
      UChar32 after = text.char32At(next);
      if (is_japanese(before) || is_japanese(after)) {
        i = next;
        continue;
      }
    }
    out.append(c);
    i = next;
  }
  std::string utf8;
  out.toUTF8String(utf8);
  return utf8;
}

int fail(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return fail("使い方: korvane-ocr <画像ファイル>");
  const std::string path = argv[1];

  // Tesseract's OpenMP teams spin while they wait: on a busy machine one image then
  // takes tens of seconds instead of one. Every parallel region runs on this thread.
  omp_set_max_active_levels(0);
  setMsgSeverity(L_SEVERITY_NONE);
  // Within the desktop decoder's limits, checked before anything is decoded: a small
  // file can declare a picture of gigabytes, and a FIFO or device never ends.
  const korvane::ImageLimits limits;
  auto file = korvane::read_regular_file(path, limits.max_file_bytes, korvane::AtName::follow_link);
  if (!file) return fail("画像を読み込めません: " + path + " (" + file.text + ")");
  const auto* data = reinterpret_cast<const l_uint8*>(file.bytes.data());
  l_int32 format = 0, width = 0, height = 0, bps = 0, spp = 0, colormap = 0;
  if (pixReadHeaderMem(data, file.bytes.size(), &format, &width, &height, &bps, &spp, &colormap) != 0)
    return fail("画像を読み込めません: " + path);
  if (width <= 0 || height <= 0 || static_cast<uint32_t>(width) > limits.max_side ||
      static_cast<uint32_t>(height) > limits.max_side ||
      uint64_t(width) * uint64_t(height) > limits.max_pixels)
    return fail("画像が大きすぎます: " + path + " (" + std::to_string(width) + "x" + std::to_string(height) +
                ")");
  Pix* raw = pixReadMem(data, file.bytes.size());
  if (raw == nullptr) return fail("画像を読み込めません: " + path);
  std::unique_ptr<Pix, void (*)(Pix*)> image(raw, [](Pix* p) { pixDestroy(&p); });

  tesseract::TessBaseAPI api;
  if (api.Init(nullptr, "jpn+eng", tesseract::OEM_LSTM_ONLY) != 0)
    return fail("Tesseract の初期化に失敗しました (jpn+eng の言語データを確認してください)");
  // Screens have no inverted text worth a second pass over every line.
  api.SetVariable("tessedit_do_invert", "0");
  api.SetPageSegMode(tesseract::PSM_AUTO);
  api.SetImage(image.get());
  if (api.Recognize(nullptr) != 0) return fail("文字認識に失敗しました: " + path);

  auto lines = nlohmann::json::array();
  std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
  constexpr auto level = tesseract::RIL_TEXTLINE;
  if (it != nullptr && !it->Empty(level)) {
    do {
      std::unique_ptr<char[]> text(it->GetUTF8Text(level));
      if (text == nullptr) continue;
      std::string line = tidy_line(text.get());
      if (line.find_first_not_of(" \t") == std::string::npos) continue;
      int left = 0, top = 0, right = 0, bottom = 0;
      if (!it->BoundingBox(level, &left, &top, &right, &bottom)) continue;
      lines.push_back({{"h", bottom - top}, {"text", line}, {"w", right - left}, {"x", left}, {"y", top}});
    } while (it->Next(level));
  }
  nlohmann::json output;
  output["height"] = pixGetHeight(image.get());
  output["lines"] = std::move(lines);
  output["width"] = pixGetWidth(image.get());
  std::string text = nlohmann::json{{"ocr", std::move(output)}}.dump(
      -1, ' ', false, nlohmann::json::error_handler_t::replace);
  text += '\n';
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0)
    return fail("出力に失敗しました");
  return 0;
}
