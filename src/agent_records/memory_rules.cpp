#include "agent_records/memory_hub.hpp"

#include <cerrno>
#include <filesystem>

#include "platform/io.hpp"
#include "agent_records/memory_files.hpp"
#include "util/text.hpp"

namespace korvane {

namespace fs = std::filesystem;

const std::string_view default_memory_rules =
    "# 記憶の運用ルール (auto-save policy)\n"
    "\n"
    "このファイルは「何を自動で覚えるか」を決める。korvane を入れた全セッションが\n"
    "起動時にこれを読み、**指示されなくても**該当する学びを記憶に保存する。\n"
    "\n"
    "## 自動で覚える (指示不要)\n"
    "- ユーザーの好み・こだわり・作業の進め方 (feedback)\n"
    "- 確定した方針・設計判断とその理由 (project)\n"
    "- ハマった罠・非自明な原因と回避策 (project / reference)\n"
    "- 外部リソースの場所 (URL / ID / ダッシュボード) (reference)\n"
    "- 人物: 役割・呼び方・関係。本人が話した事実のみ (person)\n"
    "\n"
    "## 確認してから覚える\n"
    "- 個人の機微・第三者に関する推測\n"
    "- まだ揺れている・一時的な判断\n"
    "\n"
    "## 覚えない\n"
    "- コード構造・git 履歴など、コードを見れば分かること\n"
    "- 秘密情報 (トークン・パスワード・鍵)\n"
    "- そのセッションでしか意味のない作業ログ\n"
    "\n"
    "## 粒度\n"
    "- 1 ファイル 1 事実。既存と重複させず、古くなったら更新 / 削除。\n"
    "- ~/dev 配下なら共有ストア、それ以外はそのプロジェクトの memory へ。\n";

namespace {

const std::string_view rules_block_body =
    "\n## 記憶の自動運用 (korvane)\n"
    "どのディレクトリでも作業中、`~/.claude/memory-hub/RULES.md` "
    "の運用ルールに従い、**指示されなくても**該当する学びを記憶に保存する。"
    "「覚えない」に該当するものは保存しない。判断に迷うものだけ確認する。\n";

std::optional<fs::path> rules_path() {
  auto claude = claude_folder();
  if (!claude) return std::nullopt;
  return *claude / "memory-hub" / "RULES.md";
}

// The text without a rules block whose start marker stands before its end marker, its
// end normalised to one line feed; any other text as it is.
std::string without_rules_block(const std::string& text) {
  size_t start = text.find(memory_rules_start);
  size_t end = text.find(memory_rules_end);
  if (start == std::string::npos || end == std::string::npos || start > end) return text;
  std::string rest = text.substr(0, start) + text.substr(end + memory_rules_end.size());
  return std::string(trim_white_space_end(rest)) + "\n";
}

}  // namespace

Result<std::string> memory_rules_read() {
  auto path = rules_path();
  if (!path) return fail("no home");
  if (!exists_at(*path)) {
    if (auto made = make_folders(path->parent_path()); !made) return fail(made.error());
    if (auto written = write_md_atomically(*path, default_memory_rules, AtName::refuse_link); !written)
      return fail(written.error());
  }
  auto text = read_text_if_exists(*path);
  if (!text) return fail("read: " + text.error());
  if (!*text) return fail("read: " + errno_text(ENOENT));
  return std::move(**text);
}

Status memory_rules_write(std::string_view content) {
  auto path = rules_path();
  if (!path) return fail("no home");
  if (auto made = make_folders(path->parent_path()); !made) return made;
  return write_md_atomically(*path, content, AtName::refuse_link);
}

Result<bool> memory_rules_status() {
  auto claude = claude_folder();
  if (!claude) return fail("no home");
  // The agents' own file, often a link into a dotfiles folder: followed.
  auto text = read_text_if_exists(*claude / "CLAUDE.md", AtName::follow_link);
  return text && *text && (*text)->find(memory_rules_start) != std::string::npos;
}

// Only a missing CLAUDE.md reads as empty: one that exists but cannot be read, or is
// not UTF-8, is left as it is rather than replaced by the block alone.
Result<bool> memory_rules_apply(bool enable) {
  auto claude = claude_folder();
  if (!claude) return fail("no home");
  fs::path file = *claude / "CLAUDE.md";
  auto read = read_text_if_exists(file, AtName::follow_link);
  if (!read) return fail("read: " + read.error());
  std::string text = without_rules_block(read->value_or(""));
  if (enable) {
    (void)memory_rules_read();
    if (text.empty() || !text.ends_with('\n')) text += '\n';
    text += '\n';
    text += memory_rules_start;
    text += rules_block_body;
    text += memory_rules_end;
    text += '\n';
  }
  if (auto written = write_md_atomically(file, text); !written) return fail(written.error());
  return enable;
}

}  // namespace korvane
