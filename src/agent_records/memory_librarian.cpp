/*
 * Runs the claude program as a child process inside the .claude folder, either to answer a
 * question about the notes or to write a first set of them. Both paths build an argument list,
 * start the child with two pipes, hand each pipe to a reader thread and poll for exit against a
 * time limit. A question expects one JSON reply at the end. The initial run reads a stream of JSON
 * events, reports progress as they arrive and records it in a shared state, so that a run that
 * times out can still answer with the notes made so far.
 */
#include "agent_records/memory_librarian.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <future>
#include <thread>
#include <type_traits>

#include "platform/fd.hpp"
#include "platform/io.hpp"
#include "platform/line_reader.hpp"
#include "platform/process.hpp"
#include "agent_records/memory_files.hpp"
#include "util/text.hpp"
#include "session/agent.hpp"
#include "util/ids.hpp"
#include "util/log.hpp"
#include "util/utf8.hpp"

namespace korvane {

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

// Goes along as the appended system prompt in both kinds of run. Its rule to edit on request alone
// is an instruction to the model; the tools it may use are set by the argument lists below.
const std::string_view librarian_prompt =
    "あなたはユーザーの記憶(メモリ)の司書です。記憶は ~/.claude/dev-memory/*.md ・ ~/.claude/projects/*/memory/*.md ・ ~/.claude/memory-hub/global/*.md に「1ファイル1事実」の Markdown で入っています(frontmatter に name/description/type、本文に [[slug]] リンク)。"
    "ユーザーの質問には Grep/Read で関連する記憶を探し、どの記憶か(**name とファイルパス**)を必ず示してください。"
    "本文中の [[リンク]] を辿って関連する記憶も拾ってください。書き換え・追記・修正を頼まれた時だけ、該当ファイルを Edit してください(頼まれていないのに勝手に書き換えない)。"
    "記憶に無いことは憶測で答えず「記憶には無い」と述べること。**回答はまず結論を1〜3文で簡潔に**。"
    "長い箇条書きや詳細の羅列は避け、深掘りを求められた時だけ詳しく述べる。"
    "出典(記憶の name とファイルパス)は必ず示す。Markdown で書いてよい(見出し・**太字**・箇条書き・`コード`)。"
    "日本語で。";

// Added to questions, not to the initial run. The leading line breaks separate it from
// librarian_prompt, which ends without one. The token it asks for on the first line has to agree
// with spawn_marker, which decode_ask_reply looks for.
const std::string_view session_judge_prompt =
    "\n"
    "\n"
    "【作業セッションの判定】ユーザーのメッセージが『実際に手を動かす作業の依頼』(コードの修正・機能の実装・調査して変更する・複数ステップの仕事など)だと判断したら、記憶ハブ内では実行せず、専用の作業セッションを用意する方針です。"
    "その場合は**回答の最初の行を厳密に `@@SPAWN@@` の1トークンだけ**にし、次の行から1〜2文で『どんな作業をするセッションを用意するか』を日本語で述べてください(作業自体はここではしない)。"
    "逆に、記憶についての質問・その場で答えられること・記憶の追記/修正で済むことは、`@@SPAWN@@` を付けず通常どおり答えてください(=即答できる依頼はセッションを作らない)。";

// The caps on lookups, minutes and notes are requests to the model. The hard stop is
// limits.initial in memory_generate_initial, which keeps whatever was created by then.
const std::string_view initial_prompt =
    "これは記憶ハブの初回セットアップです。今のマシンの状態から、記憶ハブに残す価値のある「現在の状況」を **3〜6件だけ** 新規の記憶として作成してください。\n"
    "\n"
    "【作業量の上限 — 必ず守る】\n"
    "- 探索 (Read/Grep/Glob) は **合計10回程度まで**。"
    "**2分以内**に調査を終え、残り時間は作成に使う。\n"
    "- 迷ったら「調べる」より **「作る」を優先**。完璧な重複排除より、3〜6件を**作り切る**ことを優先する。\n"
    "- 記憶は数百件ありうる。**個々の記憶ファイルを Read してはいけない。"
    "**\n"
    "\n"
    "手順:\n"
    "1. 既存記憶の把握は **name / description だけ**でよい (全文は読まない)。"
    "次の1〜2回で済ませる:\n"
    "Grep で `^description:` を `~/.claude/dev-memory` から取得 (output_mode=content, -h 相当)。\n"
    "必要なら Glob で `~/.claude/projects/*/memory/*.md` のファイル名一覧を1回取るだけでよい\n"
    "(ファイル名 = 記憶の name なので、重複チェックはこれで足りる)。\n"
    "2. 今取り組んでいるプロジェクトの把握は、`~/.claude/projects/` の\n"
    "**最近更新された上位5〜8ディレクトリだけ**を見る (全32個を舐めない)。\n"
    "ディレクトリ名から対象リポジトリが分かるので、深掘りはせず軽い確認に留める。\n"
    "3. まだ記憶に無い重要な事実だけを1ファイル1事実で、dev-memory または該当プロジェクトの\n"
    "memory に **Write で作成**する。frontmatter(name/description/metadata.type)を付け、\n"
    "description 先頭に [プロジェクト名] タグ。\n"
    "\n"
    "憶測や些末な作業ログは作らない。最後に、作成した記憶の name を箇条書きで簡潔に報告して。";

// A question that starts with "-" would read as an option where the question usually
// stands; it goes last, after "--", which ends the options.
std::vector<std::string> memory_ask_args(const std::string& question,
                                         const std::optional<std::string>& resume,
                                         const std::string& folder) {
  // For "hi" the list starts "-p", "hi"; for "-v?" it starts "-p", "--output-format" and ends
  // "--", "-v?".
  bool dashed = question.starts_with('-');
  std::vector<std::string> args = {"-p"};
  if (!dashed) args.push_back(question);
  // Edit is on the list but Write is not: a question may change existing notes, while the tool for
  // creating files is granted to the initial run.
  args.insert(args.end(),
              {"--output-format", "json", "--append-system-prompt",
               std::string(librarian_prompt) + std::string(session_judge_prompt), "--allowedTools", "Read",
               "Grep", "Glob", "Edit", "--permission-mode", "acceptEdits", "--add-dir", folder});
  // The resume option has to come before "--", since what follows that mark is no longer read as
  // an option.
  if (resume) args.insert(args.end(), {"--resume", *resume});
  if (dashed) args.insert(args.end(), {"--", question});
  return args;
}

// Asks for stream-json, one event per line, which read_librarian_stream consumes while the run
// goes on; the claude command wants --verbose with that format under -p. Write is allowed here
// because the run creates new notes.
std::vector<std::string> memory_initial_args(const std::string& folder) {
  return {"-p",
          std::string(initial_prompt),
          "--output-format",
          "stream-json",
          "--verbose",
          "--append-system-prompt",
          std::string(librarian_prompt),
          "--allowedTools",
          "Read",
          "Grep",
          "Glob",
          "Write",
          "Edit",
          "--permission-mode",
          "acceptEdits",
          "--add-dir",
          folder};
}

std::string stderr_tail(std::string_view stderr_text) {
  std::string_view text = trim_white_space(stderr_text);
  // Nothing is added for blank output, so callers can append the result to a message without
  // testing it.
  if (text.empty()) return "";
  // Keeps the last 500 bytes: a text of 1200 starts at 700. If that byte continues a UTF-8
  // character, the loop below moves forward to the next character's start, so the tail may be
  // slightly shorter than 500.
  size_t start = text.size() > 500 ? text.size() - 500 : 0;
  while (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) ++start;
  return "\n[stderr] " + std::string(text.substr(start));
}

namespace {

// Owns the read ends of both pipes, but dropping it neither kills nor reaps the process. Whoever
// holds it must see that end_group runs, through await_librarian or the failure path of
// start_readers.
struct LibrarianChild {
  pid_t pid = -1;
  Fd out;
  Fd err;
  SteadyClock::time_point start;
};

Result<LibrarianChild> start_librarian(std::vector<std::string> args, const fs::path& folder) {
  const std::string failed = "claude 起動失敗: ";
  auto out = make_pipe();
  if (!out) return fail(failed + out.error());
  auto err = make_pipe();
  if (!err) return fail(failed + err.error());
  ChildLaunch launch;
  launch.program = agent_program(AgentKind::claude);
  launch.args = std::move(args);
  launch.cwd = folder.native();
  launch.env = Environment::current();
  // The child gets the write ends while this function's own copies close on return. If the parent
  // kept one open, the readers would not see the end of the output after the child is gone.
  launch.stdout_fd = out->write_end.get();
  launch.stderr_fd = err->write_end.get();
  // A group of its own lets end_group signal the child together with its helpers without hitting
  // this program.
  launch.new_process_group = true;
  auto pid = start_child(launch);
  if (!pid) return fail(failed + pid.error());
  return LibrarianChild{*pid, std::move(out->read_end), std::move(err->read_end), SteadyClock::now()};
}

// Kills what is left of the run's process group and reaps the child. Called while the
// child is not yet reaped, so its pid still names the group; the child itself is killed
// by its pid as well, in case it moved to another group.
void end_group(pid_t pid) {
  ::kill(-pid, SIGKILL);
  (void)kill_child(pid);
}

enum class RunEnd { exited, timed_out };

// Polls the child until it exits or `limit` has passed since its start (exactly the
// limit is still in time). The exit is seen without reaping (WNOWAIT), so that the
// processes it left behind can be ended by the group's id before that id is free.
Result<RunEnd> await_librarian(const LibrarianChild& child, std::chrono::milliseconds limit,
                               std::chrono::milliseconds poll) {
  for (;;) {
    // Cleared on each round because waitid with WNOHANG succeeds even when nothing has exited,
    // leaving si_pid at 0. Comparing si_pid with the child's pid is how an exit is told apart.
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(child.pid), &info, WEXITED | WNOHANG | WNOWAIT) < 0) {
      if (errno == EINTR) continue;
      // Saved first, because the calls inside end_group can overwrite errno.
      int error = errno;
      end_group(child.pid);
      return fail("wait: " + errno_text(error));
    }
    if (info.si_pid == child.pid) {
      // Each way out of this loop goes through end_group, so the child is reaped when this
      // function returns and the caller must not signal its pid afterwards.
      end_group(child.pid);
      return RunEnd::exited;
    }
    // The exit test comes first, so a child found finished counts as exited even past the limit.
    // As the clock is read once per round, the stop can come about one poll interval late.
    if (SteadyClock::now() - child.start > limit) {
      end_group(child.pid);
      return RunEnd::timed_out;
    }
    std::this_thread::sleep_for(poll);
  }
}

// A pipe's reader on a thread of its own. `take` joins it and answers its value, or
// T{} when it ended abnormally; a reader neither taken nor joined is left to end on
// its own once its pipe closes.
template <class T>
class ReaderThread {
 public:
  template <class Work>
  explicit ReaderThread(Work work) {
    // The packaged task catches what the work throws and keeps it in the future; an exception
    // escaping a bare thread would end the whole program.
    std::packaged_task<T()> task(std::move(work));
    // The future has to be taken before the task is moved into the thread.
    result_ = task.get_future();
    thread_ = std::thread(std::move(task));
  }
  // Deleting the copy operations also leaves the class without moves, which is why start_readers
  // hands out readers through unique_ptr.
  ReaderThread(const ReaderThread&) = delete;
  ReaderThread& operator=(const ReaderThread&) = delete;
  ~ReaderThread() {
    // Destroying a joinable thread would terminate the program, and joining here could block on a
    // pipe that is still open.
    if (thread_.joinable()) thread_.detach();
  }

  // May be called once: it joins the thread and uses up the future. It blocks until the pipe ends,
  // so callers first let await_librarian end the process group.
  T take() {
    thread_.join();
    try {
      return result_.get();
    } catch (...) {
      return T{};
    }
  }

 private:
  std::future<T> result_;
  std::thread thread_;
};

// The whole pipe as text; what was read before a failed read counts, output that is
// not UTF-8 counts as nothing.
std::string read_pipe_text(const Fd& fd) {
  std::string text;
  (void)read_to_end(fd.get(), text);
  return is_valid_utf8(text) ? text : std::string();
}

// Starts the readers of both pipes: `read_out` reads the standard output's descriptor
// on its thread, the standard error is read as text. When a thread cannot be started
// the run is ended before the failure goes on.
template <class ReadOut>
auto start_readers(LibrarianChild& child, ReadOut read_out) {
  using OutReader = ReaderThread<std::invoke_result_t<ReadOut&, const Fd&>>;
  try {
    // The descriptor moves into the thread's closure, so a reader left running keeps it open after
    // the LibrarianChild is gone. If the second thread fails to start, the first is detached
    // during unwinding and finishes once the group is killed.
    auto out =
        std::make_unique<OutReader>([fd = std::move(child.out), read_out]() mutable { return read_out(fd); });
    auto err = std::make_unique<ReaderThread<std::string>>(
        [fd = std::move(child.err)] { return read_pipe_text(fd); });
    return std::pair{std::move(out), std::move(err)};
  } catch (...) {
    end_group(child.pid);
    throw;
  }
}

MemoryAnswer decode_ask_reply(const JsonValue& reply) {
  MemoryAnswer answer;
  std::string result = string_member(reply, "result");
  answer.session_id = string_member(reply, "session_id");
  answer.is_error = bool_member(reply, "is_error");
  // The marker counts only at the start, after white space. A reply of the marker, a line break
  // and "Fix the build" gives the answer "Fix the build" with needs_session set; a marker further
  // down stays in the text.
  std::string_view probe = trim_white_space_start(result);
  if (probe.starts_with(spawn_marker)) {
    probe.remove_prefix(spawn_marker.size());
    while (!probe.empty() && (probe.front() == ' ' || probe.front() == '\r' || probe.front() == '\n'))
      probe.remove_prefix(1);
    answer.answer = probe;
    answer.needs_session = true;
  } else {
    // An ordinary reply is passed on untrimmed; the trimmed view served the marker test alone.
    answer.answer = std::move(result);
  }
  return answer;
}

// The name of a written note: its file name without the last extension, or the whole
// text when the path ends in no file name.
std::string created_note_name(const std::string& path) {
  std::string_view text = path;
  while (text.size() > 1 && text.back() == '/') text.remove_suffix(1);
  // Trailing slashes are gone by now, since a path ending in one has an empty filename.
  // "/a/b.c.md" gives "b.c", and "/" falls through to the whole text.
  fs::path last = fs::path(text).filename();
  if (last.empty() || last == "." || last == "..") return path;
  return last.stem().native();
}

}  // namespace

Result<MemoryAnswer> memory_ask(const std::string& question, const std::optional<std::string>& session_id,
                                const LibrarianLimits& limits) {
  auto folder = claude_folder();
  if (!folder) return fail("no home dir");
  std::optional<std::string> resume;
  // An empty session id means the same as none and starts a new conversation.
  if (session_id && !session_id->empty()) {
    auto id = Uuid::parse(*session_id);
    if (!id) return fail("sessionId が不正です: " + uuid_failure_reason(*session_id));
    // The id goes onto the command line in its parsed and reprinted form, so no raw caller text
    // lands there and it cannot be taken for an option.
    resume = id->to_string();
  }
  // Program arguments are C strings, so a NUL would cut the question off without notice.
  if (question.find('\0') != std::string::npos) return fail("質問に NUL 文字は使えません");
  auto child = start_librarian(memory_ask_args(question, resume, folder->native()), *folder);
  if (!child) return fail(child.error());
  // The readers must be running before the wait: a child that fills a pipe blocks on writing and
  // would not exit until its time ran out.
  auto [out, err] = start_readers(*child, read_pipe_text);
  auto end = await_librarian(*child, limits.ask, limits.poll);
  // Both readers are joined before the outcome is examined, so the error text is complete for the
  // timeout and parse failures below.
  std::string out_text = out->take();
  std::string err_text = err->take();
  if (!end) return fail(end.error());
  if (*end == RunEnd::timed_out) return fail("応答がありませんでした (タイムアウト)" + stderr_tail(err_text));
  auto reply = parse_json(trim_white_space(out_text));
  if (!reply)
    return fail("claude 出力の解析失敗: " + reply.error() + stderr_tail(err_text) + "\n" + out_text);
  return decode_ask_reply(*reply);
}

// Runs on a reader thread while memory_generate_initial waits. What it puts into the shared run is
// visible there even when the final event does not come, and its return value is that final event
// or nothing.
std::optional<JsonValue> read_librarian_stream(int fd, EventSink* sink, std::shared_ptr<SharedInitialRun> run,
                                               SteadyClock::time_point start) {
  ProgressTracker tracker;
  tracker.shared = std::move(run);
  // A first report goes out before any output arrives, so the listener has something to show while
  // the child starts up.
  emit_memory_progress(tracker, sink, start);
  std::optional<JsonValue> result;
  LineReader reader(fd);
  for (;;) {
    auto line = reader.read_line_trimmed();
    auto* text = std::get_if<std::string>(&line);
    if (text == nullptr) break;
    std::string_view trimmed = trim_white_space(*text);
    if (trimmed.empty()) continue;
    auto event = parse_json(trimmed);
    // A line that is not JSON is skipped instead of ending the stream, so stray output does not
    // lose the result that follows.
    if (!event) continue;
    std::string type = string_member(*event, "type");
    if (type == "system") {
      // Recorded early, because a run that times out has no result event from which to take the
      // session id.
      if (tracker.shared) store_first_bytes(*tracker.shared, string_member(*event, "session_id"));
    } else if (type == "result") {
      tracker.phase = 4;
      tracker.detail = "完了";
      emit_memory_progress(tracker, sink, start);
      // Reading goes on to the end of the pipe, so if several result events arrive the last one is
      // returned.
      result = std::move(*event);
    } else if (type == "assistant") {
      const JsonValue* message = event->find("message");
      const JsonValue* content = message != nullptr ? message->find("content") : nullptr;
      // Content may also be a plain string or missing; such messages have no elements to examine.
      if (content == nullptr || content->kind() != JsonValue::Kind::array) continue;
      for (const JsonValue& element : content->array()) {
        memory_progress_from_event(tracker, element);
        emit_memory_progress(tracker, sink, start);
      }
    }
  }
  return result;
}

Result<MemoryAnswer> memory_generate_initial(std::shared_ptr<EventSink> sink, const LibrarianLimits& limits) {
  auto folder = claude_folder();
  if (!folder) return fail("no home dir");
  auto child = start_librarian(memory_initial_args(folder->native()), *folder);
  if (!child) return fail(child.error());
  auto run = std::make_shared<SharedInitialRun>();
  // The closure holds its own shared references to the sink and the run. After a timeout this
  // function returns without joining the reader, which may go on using both for a while.
  auto [out, err] = start_readers(*child, [sink, run, start = child->start](const Fd& fd) {
    return read_librarian_stream(fd.get(), sink.get(), run, start);
  });
  auto end = await_librarian(*child, limits.initial, limits.poll);
  if (!end) return fail(end.error());
  if (*end == RunEnd::exited) {
    // Joining first means the reader has finished with the shared run before it is copied.
    auto result = out->take();
    std::string err_text = err->take();
    auto state = run->copy();
    if (!result) return fail("claude の結果が取得できませんでした" + stderr_tail(err_text));
    MemoryAnswer answer;
    answer.answer = string_member(*result, "result");
    const JsonValue* id = result->find("session_id");
    // The result event's session id takes precedence; the one recorded from the stream fills in
    // when that is missing or not a string.
    answer.session_id =
        id != nullptr && id->kind() == JsonValue::Kind::string ? id->string() : state.session_id.value_or("");
    answer.is_error = bool_member(*result, "is_error");
    return answer;
  }

  // Reached on a timeout, with the readers not joined. The copy is a snapshot, so a note the
  // reader records afterwards is absent from the answer.
  auto state = run->copy();
  log_line("[korvane]",
           "memory generate: タイムアウト (" +
               std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limits.initial).count()) +
               "s) — 作成済み " + std::to_string(state.created.size()) + " 件を部分成功として返す");
  // With no note created the timeout is an error; from one note on it is reported as a partial
  // success.
  if (state.created.empty())
    return fail(
        "初期記憶づくりが時間切れになりました (まだ記憶は作成されていません)。"
        "あとで記憶ハブの「きく」から作れます。");
  // Paths become one bullet per line with no trailing line break: "/x/a.md" and "/x/b.md" give "-
  // **a**" and "- **b**".
  std::string list;
  for (const auto& path : state.created) {
    if (!list.empty()) list += '\n';
    list += "- **" + created_note_name(path) + "**";
  }
  MemoryAnswer answer;
  answer.answer = "時間切れで途中終了しましたが、**" + std::to_string(state.created.size()) +
                  "件**の記憶を作成しました:\n\n" + list +
                  "\n\n続きは記憶ハブの「きく」からいつでも作れます。";
  answer.session_id = state.session_id.value_or("");
  return answer;
}

}  // namespace korvane
