// korvane: the desktop workbench's main program.

#include <cstring>
#include <memory>
#include <vector>

#include "app/asset_protocol.hpp"
#include "app/command_call.hpp"
#include "app/commands.hpp"
#include "app/setup.hpp"
#include "app/shell_commands.hpp"
#include "app/window_commands.hpp"
#include "files/pdf_pages.hpp"
#include "platform/gtk/web_shell.hpp"
#include "platform/process.hpp"
#include "util/log.hpp"
#include "util/runtime.hpp"
#include "window/app_context.hpp"
#include "window/interface_permissions.hpp"
#include "window/page_bridge.hpp"
#include "window/window_icons.hpp"

namespace korvane {
namespace {

WindowSettings window_settings(const AppConfig& app) {
  const WindowConfig& config = app.main_window;
  return {.title = config.title,
          .url = config.url,
          .width = config.width,
          .height = config.height,
          .min_width = config.min_width,
          .min_height = config.min_height,
          .resizable = config.resizable,
          .decorations = config.decorations,
          .maximized = config.maximized,
          .fullscreen = config.fullscreen,
          .drag_drop_enabled = config.drag_drop_enabled,
          .icons = window_icon_images(app.icons)};
}

// What the program puts behind its window.
struct Program {
  std::shared_ptr<Runtime> runtime;
  CommandDispatcher dispatcher;
  std::vector<SetupStep> setup_steps;
  // The configuration the page's framework services use; the built one unless the
  // program was started for automation.
  const AppConfig* config = nullptr;
};

// Binds the shell to the page bridge, the embedded interface, the command table and
// the setup steps.
ShellHooks bind_shell(const ShellParts& parts, const Program& program) {
  ApplicationContext context = build_application_context(embedded_assets());
  auto app = std::make_shared<StateHandle>(parts.sink, program.runtime);
  app->child_views = parts.child_views;

  auto app_command = [app, dispatcher = program.dispatcher, window = native_window_control(parts.with_window),
                      open = parts.open_channel](std::string name, std::string args_text,
                                                 CommandResponder respond) {
    CommandCall call{name, JsonArgs{std::move(args_text)},
                     CallingView{std::string(main_label), std::string(main_label), window},
                     std::move(respond),
                     [open](std::string_view reference) -> Result<std::shared_ptr<OutputChannel>> {
                       auto id = parse_channel_reference(reference);
                       if (!id) return fail(id.error());
                       return open(*id);
                     }};
    if (!dispatcher(call, app)) call.respond(CommandAnswer::error("Command " + name + " not found"));
  };
  const AppConfig& config = program.config ? *program.config : *context.config;
  auto bridge = std::make_shared<PageBridge>(config, parts.window, parts.sink,
                                             PageBridge::Links{parts.reply, app_command});

  ShellHooks hooks;
  hooks.window = window_settings(*context.config);
  hooks.version = context.config->version;
  hooks.serve_file = [assets = context.assets](std::string_view path) -> std::optional<ServedFile> {
    auto body = assets->get(path);
    if (!body) return std::nullopt;
    return ServedFile{std::move(*body), std::string(asset_mime_type(asset_path_of(path)))};
  };
  hooks.serve_local_file = [app](std::string_view url, std::string_view range) {
    return answer_asset_request(url, range, asset_folders(*app));
  };
  hooks.frame_may_show = frame_may_show;
  hooks.page_message = [bridge](std::string_view message) { bridge->receive(message); };
  // A child view's picker sends without waiting, so its calls go unanswered.
  hooks.child_message = [app, dispatcher = program.dispatcher](std::string_view label,
                                                               std::string_view text) {
    auto handed = receive_child_message(label, text, [&](PageMessage message) {
      CommandCall call{std::move(message.name), JsonArgs{std::move(message.args_text)},
                       CallingView{std::string(main_label), std::string(label), nullptr},
                       [](CommandAnswer) {},
                       [](std::string_view) -> Result<std::shared_ptr<OutputChannel>> {
                         return fail("no channels from this view");
                       }};
      (void)dispatcher(call, app);
    });
    if (!handed) log_line("[" + std::string(label) + "]", handed.error());
  };
  hooks.listeners_of = [bridge](std::string_view event) { return bridge->listeners_of(event); };
  // No dev preview outlives the page that opened it. The destroy is queued here, on the
  // window's thread as the new document commits and before any of its scripts run, so
  // it comes before every call of the new page. The page used to send it itself once
  // started, and then closed a preview that it had opened in the meantime.
  hooks.page_replaced = [bridge, app, dispatcher = program.dispatcher] {
    bridge->page_replaced();
    CommandCall destroy{"devview_destroy", JsonArgs{"{}"},
                        CallingView{std::string(main_label), std::string(main_label), nullptr},
                        [](CommandAnswer) {},
                        [](std::string_view) -> Result<std::shared_ptr<OutputChannel>> {
                          return fail("no channels for this call");
                        }};
    (void)dispatcher(destroy, app);
  };
  hooks.window_created = [app, steps = program.setup_steps] { setup_app(app, steps); };
  return hooks;
}

}  // namespace
}  // namespace korvane

int main(int argc, char** argv) {
  using namespace korvane;
  // The PDF page renderer's child: nothing else of the program starts.
  if (auto status = run_pdf_renderer(argc, argv)) return *status;
  ShellOptions options;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--automation") == 0) options.automation = true;
  }
  options.accelerated = gpu_render_node();
  // The program's one async runtime lives until the process ends.
  Program program{std::make_shared<Runtime>(),
                  command_dispatcher(std::make_shared<CommandDispatch>(command_table())), setup_steps()};
  if (options.automation) {
    static const AppConfig automated = automation_config(app_config());
    program.config = &automated;
  }
  options.bind = [program](const ShellParts& parts) { return bind_shell(parts, program); };
  // The process ends with its last window; sessions, forwarders and services are not
  // stopped one by one.
  end_program(run(std::move(options)));
}
