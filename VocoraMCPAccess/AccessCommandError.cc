#include "VocoraMCPAccess/AccessCommandError.h"

#include "VocoraMCPKit/common/Text.h"

namespace vocora::access {

std::string printable(std::string_view raw) {
  const std::string valid = text::replaceInvalidUtf8(raw);
  std::string out;
  for (std::size_t i = 0; i < valid.size(); ++i) {
    const auto byte = static_cast<unsigned char>(valid[i]);
    if (byte < 0x20 || byte == 0x7f) {
      out += '?';
    } else if (byte == 0xc2 && i + 1 < valid.size() && static_cast<unsigned char>(valid[i + 1]) < 0xa0) {
      out += '?';
      ++i;
    } else {
      out += valid[i];
    }
  }
  return out;
}

std::string inQuotes(std::string_view raw) { return "\"" + printable(raw) + "\""; }

AccessCommandError fileLeftUnchanged(const std::filesystem::path& file, std::string_view why,
                                     std::string_view advice) {
  return AccessCommandError("The file " + inQuotes(file.string()) + " " + std::string(why) +
                            ", so it was left unchanged; " + std::string(advice) + ".");
}

}  // namespace vocora::access
