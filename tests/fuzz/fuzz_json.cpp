// Every input gives a value or a message: the tree reader, the request decoder and the
// record reader must never crash, hang or leave a message without its position.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "toolhost/rpc_request.hpp"
#include "util/json_reader.hpp"

namespace {

struct Record {
  std::string name;
  std::optional<uint16_t> port;
  std::vector<std::string> list;
  korvane::JsonValue any;
  static constexpr auto json_fields() {
    return std::tuple{korvane::json_field("name", &Record::name),
                      korvane::json_field("port", &Record::port),
                      korvane::json_field_or_default("list", &Record::list),
                      korvane::json_field_or_default("any", &Record::any)};
  }
};

void require_position(const std::string& message) {
  if (message.find(" at line ") == std::string::npos) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  auto value = korvane::parse_json(text);
  if (value) {
    (void)korvane::to_nlohmann(*value).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    (void)korvane::decode_struct<Record>(std::move(*value), "Record");
  } else {
    require_position(value.error());
  }

  auto request = korvane::decode_rpc_request(text);
  if (!request) require_position(request.error());

  korvane::JsonReader reader(text);
  Record record;
  auto status = reader.read_struct(record, "Record");
  if (status) status = reader.finish();
  if (!status) require_position(status.error());
  return 0;
}
