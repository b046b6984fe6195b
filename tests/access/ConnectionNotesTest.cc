// The notes of what connect added around its entries: each is taken only for its own client, file
// and credentials, a later one replaces an earlier, and a notes file that cannot be decoded counts
// as none and is replaced by the next note.
#include "VocoraMCPAccess/ConnectionNotes.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "tests/testing/TempDir.h"

namespace vocora::access {
namespace {

namespace fs = std::filesystem;

TEST(ConnectionNotesTest, ANoteCountsOnlyForItsClientFileAndCredentials) {
  const testing::TempDir root;
  const fs::path settings = "/home/u/.config/zed/settings.json";
  AddedWithEntry added;
  added.json = {1, "\n  "};
  keepConnectionNote(root.path(), "zed", {settings, {"id-1", "id-2"}, added});
  AddedWithEntry codex;
  codex.tomlSeparator = "";
  keepConnectionNote(root.path(), "codex", {"/home/u/.codex/config.toml", {"id-3"}, codex});

  const struct {
    const char* label;
    std::string client;
    fs::path file;
    std::string credential;
    std::optional<AddedWithEntry> expected;
  } cases[] = {
      {"its client, file and credential", "zed", settings, "id-2", added},
      {"the other credential it goes with", "zed", settings, "id-1", added},
      {"an empty separator is a known one", "codex", "/home/u/.codex/config.toml", "id-3", codex},
      {"another credential", "zed", settings, "id-3", std::nullopt},
      {"another file", "zed", "/elsewhere/settings.json", "id-1", std::nullopt},
      {"another client", "amp", settings, "id-1", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(connectionNote(root.path(), c.client, c.file, c.credential), c.expected);
  }

  keepConnectionNote(root.path(), "zed", {settings, {"id-4"}, {}});
  EXPECT_EQ(connectionNote(root.path(), "zed", settings, "id-1"), std::nullopt);
  EXPECT_EQ(connectionNote(root.path(), "zed", settings, "id-4"), AddedWithEntry{});
  EXPECT_EQ(connectionNote(root.path(), "codex", "/home/u/.codex/config.toml", "id-3"), codex);
  struct stat status {};
  ASSERT_EQ(::stat((root / "connections.json").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600u);
}

TEST(ConnectionNotesTest, NotesThatCannotBeDecodedCountAsNone) {
  const testing::TempDir root;
  const fs::path file = "/home/u/.cursor/mcp.json";
  EXPECT_EQ(connectionNote(root.path(), "cursor", file, "id-1"), std::nullopt);  // no notes file
  for (const std::string bytes :
       {"{", "[]", "{\"schemaVersion\": 2, \"clients\": {}}",
        "{\"schemaVersion\": 1, \"clients\": {\"cursor\": {\"file\": 3, \"credentials\": [\"id-1\"]}}}"}) {
    SCOPED_TRACE(bytes);
    testing::writeFile(root / "connections.json", bytes);
    EXPECT_EQ(connectionNote(root.path(), "cursor", file, "id-1"), std::nullopt);
  }
  keepConnectionNote(root.path(), "cursor", {file, {"id-1"}, {}});
  EXPECT_EQ(connectionNote(root.path(), "cursor", file, "id-1"), AddedWithEntry{});
}

}  // namespace
}  // namespace vocora::access
