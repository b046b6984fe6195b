// What the editors of configuration files all ask of a file's text: whether it holds anything at
// all, which line end it uses, so that what they add ends its lines the same way, and whether it
// starts with a byte-order mark, which readers skip.
//
// Pure functions of their arguments. Safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vocora::access {

// The length of the UTF-8 byte-order mark that `text` starts with: 3, or 0 without one.
std::size_t byteOrderMarkLength(std::string_view text);

// Whether `text` holds nothing but blanks, tabs and line ends (an empty text included).
bool isBlank(std::string_view text);

// "\r\n" when `text` ends any line that way, else "\n".
std::string_view lineEndOf(std::string_view text);

// `text` with each line feed written as `lineEnd` (which may carry the next line's indentation).
std::string withLineEnds(std::string_view text, std::string_view lineEnd);

}  // namespace vocora::access
