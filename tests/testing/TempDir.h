// A fresh directory for one test, removed with everything inside when the object goes away.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vocora::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / std::string(name); }

 private:
  std::filesystem::path path_;
};

// Writes `bytes` to `path`, creating parent directories; throws on failure.
void writeFile(const std::filesystem::path& path, std::string_view bytes);
// The whole content of `path`; throws when it cannot be read.
std::string readFile(const std::filesystem::path& path);

}  // namespace vocora::testing
