#pragma once

// The page's side of the bridge, written out as TypeScript from the command table and
// the record descriptions: every command's argument keys and types and its result,
// every event's payload, and the records they name. The interface compiles against
// the generated file (ui/src/bridge/generated/contract.ts), so a key or a status
// spelled differently on the two sides no longer builds.

#include <string>
#include <string_view>
#include <vector>

#include "app/commands.hpp"

namespace korvane {

// Where the generated file lives, from the repository's root.
inline constexpr std::string_view page_contract_path = "ui/src/bridge/generated/contract.ts";

struct PageEventShape {
  std::string_view name;
  TsTypeOf payload;
};

// The events that the back end sends to the page, with their payloads.
const std::vector<PageEventShape>& page_events();

// The whole generated file. Names declared twice with different shapes are written as
// a comment that does not compile, so the mistake cannot pass unseen.
std::string page_contract_text(const CommandTable& table);

}  // namespace korvane
