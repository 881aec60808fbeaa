/*
 * Binds the names of the file commands to the functions that carry them out, each with the
 * argument keys it reads, so a renamed key or command breaks its callers.
 */
#include "files/register.hpp"

#include "app/command_args.hpp"
#include "app/commands.hpp"
#include "files/file_access.hpp"
#include "files/pdf_pages.hpp"

namespace korvane {

void register_file_commands(CommandTable& table) {
  table.add_calling("read_text_file", read_text_file, arg<std::string>("path"));
  table.add_calling(
      "write_text_file",
      [](const std::string& path, const std::string& contents) { return write_text_file(path, contents); },
      arg<std::string>("path"), arg<std::string>("contents"));
  table.add_calling(
      "read_dir", [](const std::string& path) { return read_dir(path); }, arg<std::string>("path"));
  table.add_calling("create_dir", create_dir, arg<std::string>("path"));
  table.add_calling("read_image_data_url", read_image_data_url, arg<std::string>("path"));
  table.add_pool(
      "read_file_data_url", "join error: ",
      [](const std::string& path) -> Result<RecordText<FileDataUrl>> {
        auto file = read_file_data_url(path);
        if (!file) return fail(file.error());
        // Moved, not copied: the JSON text is built in place around a data URL that can run to
        // megabytes.
        return file_data_url_text(std::move(*file));
      },
      arg<std::string>("path"));
  table.add_pool(
      "read_pdf_pages", "join error: ",
      [](const std::string& path, std::optional<uint64_t> max_pages) {
        // Leaves `limits` at its defaults: an absent `maxPages` renders 60 pages, 500 is cut to
        // 200, and the call may block for up to 600 seconds.
        return read_pdf_pages(path, max_pages);
      },
      arg<std::string>("path"), arg<std::optional<uint64_t>>("maxPages"));
  // The lambda picks the one-argument overload; the bare name would be ambiguous.
  table.add_calling(
      "open_url", [](const std::string& url) { return open_url(url); }, arg<std::string>("url"));
}
}  // namespace korvane
