#pragma once

// Trimming Unicode white space (the White_Space property) off UTF-8 text, as the note
// format and the librarian's outputs are read. Bytes that are not valid UTF-8 are not
// white space and stop the trim.

#include <string_view>

namespace korvane {

std::string_view trim_white_space_start(std::string_view text);
std::string_view trim_white_space_end(std::string_view text);
std::string_view trim_white_space(std::string_view text);

}  // namespace korvane
