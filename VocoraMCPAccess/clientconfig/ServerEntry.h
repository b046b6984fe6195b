// A server's entry as an agent client's configuration file holds it, whatever the file's format:
// what ClientConfigEdit.h reads back from a JSON file or a Codex config.toml. A plain value.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace vocora::access {

// A server's command, arguments and environment as a client's file holds them; members the file
// lacks, or holds with other types, are left empty.
struct ServerEntry {
  std::string command;
  std::vector<std::string> arguments;
  std::map<std::string, std::string> environment;
};

}  // namespace vocora::access
