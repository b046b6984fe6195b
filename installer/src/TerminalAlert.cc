#include "installer/src/TerminalAlert.h"

#include <string>

namespace fennic {
namespace {

std::string trimmed(std::string line) {
  const auto first = line.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return line.substr(first, line.find_last_not_of(" \t\r\n") - first + 1);
}

bool readLine(std::FILE* in, std::string& line) {
  line.clear();
  int c = 0;
  while ((c = std::fgetc(in)) != EOF) {
    if (c == '\n') return true;
    line += static_cast<char>(c);
  }
  return !line.empty();
}

}  // namespace

ModalResponse terminalAlert(std::FILE* in, std::FILE* out, const Alert& alert) {
  std::string text = "\n" + alert.title + "\n" + alert.message + "\n";
  for (std::size_t i = 0; i < alert.buttons.size(); ++i) {
    text += (i == 0 ? "" : "  ") + std::string("[") + std::to_string(i + 1) + "] " + alert.buttons[i];
  }
  text += "\n";
  std::fputs(text.c_str(), out);
  std::fflush(out);
  if (in == nullptr) return kNoAnswer;

  std::string line;
  for (;;) {
    std::fputs("> ", out);
    std::fflush(out);
    if (!readLine(in, line)) return kNoAnswer;
    line = trimmed(line);
    if (line.empty() && alert.buttons.size() == 1) return kFirstButtonResponse;
    for (std::size_t i = 0; i < alert.buttons.size(); ++i) {
      if (line == std::to_string(i + 1) || line == alert.buttons[i]) {
        return kFirstButtonResponse + static_cast<ModalResponse>(i);
      }
    }
  }
}

}  // namespace fennic
