// What the JSON and TOML editors both ask of a configuration file's text: whether it holds anything
// at all, and which line end it uses, so that what they add ends its lines the same way.
//
// Pure functions of their arguments. Safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace vocora::access {

// Whether `text` holds nothing but blanks, tabs and line ends (an empty text included).
bool isBlank(std::string_view text);

// "\r\n" when `text` ends any line that way, else "\n".
std::string_view lineEndOf(std::string_view text);

// `text` with each line feed written as `lineEnd` (which may carry the next line's indentation).
std::string withLineEnds(std::string_view text, std::string_view lineEnd);

}  // namespace vocora::access
