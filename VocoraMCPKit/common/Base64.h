// Base64 of RFC 4648: the standard alphabet with padding, and the URL- and file-name-safe alphabet
// without padding. Pure functions, safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vocora::base64 {

// Standard alphabet, padded with "=", no line breaks.
std::string encode(std::string_view bytes);

// The URL-safe form: standard base64 with "+" as "-", "/" as "_" and every "=" removed.
std::string encodeUrlUnpadded(std::string_view bytes);

// Strict decoding of standard, padded base64: the length must be a multiple of four, every
// character must come from the alphabet, and "=" may appear only as one or two final characters.
// Anything else answers nullopt.
std::optional<std::string> decodeStrict(std::string_view text);

}  // namespace vocora::base64
