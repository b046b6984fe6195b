// Text helpers of the installer: lossy UTF-8 decoding and trimming.
#pragma once

#include <string>
#include <string_view>

namespace fennic {

// `bytes` read as UTF-8, each invalid sequence replaced by U+FFFD (one per maximal invalid subpart),
// with white space and line breaks removed from both ends (Unicode White_Space characters: tab, line
// feed to carriage return, space, U+0085, U+00A0, U+1680, U+2000–U+200A, U+2028, U+2029, U+202F,
// U+205F, U+3000). Returns valid UTF-8.
std::string decodeAndTrim(std::string_view bytes);

}  // namespace fennic
