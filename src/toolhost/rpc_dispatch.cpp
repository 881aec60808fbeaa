/*
 * Turns one decoded request into one reply and renders replies as JSON text. dispatch_rpc visits
 * the request variant with a Dispatcher, whose overload for the held type emits a page event,
 * calls a session function or drives the desktop operations; Ping is answered on the spot. Errors
 * come back as failed replies rather than exceptions, and rpc_response_text then writes the
 * envelope of ok, error and data.
 */
#include "toolhost/rpc_dispatch.hpp"

#include "session/agentui.hpp"
#include "session/state_handle.hpp"
#include "socket_info/socket_info.hpp"
#include "session/page_requests.hpp"
#include "util/json_write.hpp"

namespace korvane {
namespace {

RpcResponse passed_through(Result<nlohmann::json> outcome) {
  if (!outcome) return RpcResponse::failure(outcome.error());
  return RpcResponse::success(std::move(*outcome));
}

// For events whose reply carries no data. Success says only that the event was emitted, not that
// the page has acted on it.
template <class Request>
RpcResponse emitted(const StateHandle& app, PageEvent<Request> event, const Request& payload) {
  if (auto sent = emit_page_event(app.sink, event, payload); !sent) return RpcResponse::failure(sent.error());
  return RpcResponse::success();
}

// Holds references to the arguments of dispatch_rpc, so it must not outlive that call. std::visit
// needs an overload for each alternative of the request variant: a new request type without one
// does not compile.
struct Dispatcher {
  const StateHandlePtr& app;
  const DispatchSettings& settings;

  // Handlers that use this need settings.desktop to point at a live object.
  DesktopOps& desktop() const { return *settings.desktop; }

  RpcResponse operator()(const rpc::OpenMarkdown& r) const {
    return emitted(*app, open_markdown_event, MarkdownRequest{r.path, r.session_id});
  }

  RpcResponse operator()(const rpc::OpenCanvas& r) const {
    return emitted(*app, open_canvas_event, CanvasRequest{r.layout, r.path, r.session_id});
  }

  RpcResponse operator()(const rpc::OpenDevPreview& r) const {
    return emitted(*app, open_dev_preview_event, PreviewRequest{r.layout, r.session_id, r.url});
  }

  RpcResponse operator()(const rpc::Notify& r) const {
    // The page shows it on the desktop (through `notify_native`); a second notification
    // from here would show each one twice.
    (void)emit_page_event(app->sink, notify_event, NotifyRequest{r.body, r.title});
    // The emit result is discarded above, so a notification that could not be sent still answers
    // ok.
    return RpcResponse::success();
  }

  // A refusal is a successful reply: ok stays true and the decision sits in data, for example
  // {"ok":true,"data":{"behavior":"deny","message":"..."}}. An allowed call gets its input back
  // unchanged as updatedInput.
  RpcResponse operator()(const rpc::ApprovalPrompt& r) const {
    ApprovalAnswer answer =
        approval_prompt(*app, app->agentui, r.tool_name, r.input, settings.approval_timeout_secs);
    nlohmann::json decision;
    if (answer.allow) {
      decision["behavior"] = "allow";
      decision["updatedInput"] = r.input;
    } else {
      decision["behavior"] = "deny";
      decision["message"] = answer.message.value_or("ユーザーが許可しませんでした");
    }
    return RpcResponse::success(std::move(decision));
  }

  RpcResponse operator()(const rpc::Ping&) const {
    nlohmann::json pong;
    pong["pong"] = true;
    return RpcResponse::success(std::move(pong));
  }

  RpcResponse operator()(const rpc::SessionsList& r) const {
    return RpcResponse::success(sessions_list(*app, r.session_id));
  }

  RpcResponse operator()(const rpc::SessionRead& r) const { return passed_through(session_read(*app, r.id)); }

  // An absent submit counts as true; a caller must send false to turn it off.
  RpcResponse operator()(const rpc::SessionSend& r) const {
    return passed_through(
        session_send(*app, r.id, r.text, r.submit.value_or(true), r.session_id, settings.orchestrate));
  }

  RpcResponse operator()(const rpc::SessionSpawn& r) const {
    std::optional<std::string> cwd = r.cwd;
    // An explicit cwd wins; otherwise the calling session's directory is used, and with neither a
    // cwd nor a session_id the event goes out without one.
    if (!cwd && r.session_id) cwd = session_cwd(*app, *r.session_id);
    SpawnRequest payload{r.agent, r.codex_full_access, cwd, r.label, r.session_id};
    if (auto sent = emit_page_event(app->sink, spawn_session_event, payload); !sent) {
      return RpcResponse::failure(sent.error());
    }
    nlohmann::json data;
    // The event yields no session id, so the note tells the agent to look it up with
    // sessions_list.
    data["note"] = "起動を要求しました。id は sessions_list で確認してください。";
    data["spawned"] = true;
    return RpcResponse::success(std::move(data));
  }

  // Without timeout_secs the wait is given 120 seconds.
  RpcResponse operator()(const rpc::SessionWait& r) const {
    return passed_through(
        session_wait(app, r.id, r.timeout_secs.value_or(120), r.session_id, settings.orchestrate));
  }

  RpcResponse operator()(const rpc::SessionKill& r) const {
    // The self-kill check compares the target with the calling session, so it applies only when
    // the request carries session_id. It must come before the event is emitted.
    if (r.session_id && same_session_id(*r.session_id, r.id)) {
      return RpcResponse::failure("自分自身は kill できません");
    }
    if (auto sent = emit_page_event(app->sink, kill_session_event, KillRequest{r.id}); !sent) {
      return RpcResponse::failure(sent.error());
    }
    nlohmann::json data;
    data["id"] = r.id;
    // Set once the kill event has been emitted; the handler does not wait for the session to end.
    data["killed"] = true;
    return RpcResponse::success(std::move(data));
  }

  RpcResponse operator()(const rpc::Screenshot&) const {
    // Passes a full file path, with a fixed name, so successive screenshots share one path; the
    // other screen operations receive just the directory.
    return passed_through(desktop().screenshot(tmp_dir() + "/korvane_screenshot.png"));
  }

  RpcResponse operator()(const rpc::ScreenOcr&) const {
    return passed_through(desktop().screen_ocr(tmp_dir()));
  }

  RpcResponse operator()(const rpc::ScreenFindText& r) const {
    return passed_through(desktop().screen_find_text(tmp_dir(), r.query));
  }

  RpcResponse operator()(const rpc::ScreenFindLearned& r) const {
    return passed_through(desktop().screen_find_learned(tmp_dir(), r.name));
  }

  RpcResponse operator()(const rpc::ScreenLearn& r) const {
    return passed_through(desktop().screen_learn(tmp_dir(), r.name, r.x, r.y, r.w, r.h));
  }

  RpcResponse operator()(const rpc::ListLearned&) const {
    return passed_through(desktop().vision_list_learned());
  }

  RpcResponse operator()(const rpc::Click& r) const {
    return passed_through(desktop().click(r.x, r.y, r.button.value_or("left")));
  }

  RpcResponse operator()(const rpc::DoubleClick& r) const {
    return passed_through(desktop().double_click(r.x, r.y));
  }

  RpcResponse operator()(const rpc::MoveMouse& r) const {
    return passed_through(desktop().move_mouse(r.x, r.y));
  }

  RpcResponse operator()(const rpc::Drag& r) const {
    return passed_through(desktop().drag(r.x1, r.y1, r.x2, r.y2, r.button.value_or("left")));
  }

  RpcResponse operator()(const rpc::TypeText& r) const { return passed_through(desktop().type_text(r.text)); }

  RpcResponse operator()(const rpc::KeyCombo& r) const {
    return passed_through(desktop().key_combo(r.combo));
  }

  RpcResponse operator()(const rpc::Scroll& r) const {
    return passed_through(desktop().scroll(r.x, r.y, r.dx, r.dy));
  }
};

}  // namespace

// Absent members are left out rather than written as null: a bare success is {"ok":true}, and a
// failure with the text "bad token" is {"ok":false,"error":"bad token"}.
std::string rpc_response_text(const RpcResponse& response) {
  try {
    std::string text = response.ok ? R"({"ok":true)" : R"({"ok":false)";
    if (response.error) text += R"(,"error":)" + json_quoted(*response.error);
    if (response.data) text += R"(,"data":)" + to_compact_text(*response.data);
    text += '}';
    return text;
  } catch (const std::exception&) {
    // Quoting or serializing may throw; the caller then still gets a valid JSON object to send,
    // though one without ok.
    return "{}";
  }
}

RpcResponse dispatch_rpc(const RpcRequest& request, const StateHandlePtr& app,
                         const DispatchSettings& settings) {
  try {
    return std::visit(Dispatcher{app, settings}, request);
  } catch (const std::exception& error) {
    // A thrown allocation or encoding failure becomes a failed reply, not a lost thread.
    return RpcResponse::failure(error.what());
  }
}

}  // namespace korvane
