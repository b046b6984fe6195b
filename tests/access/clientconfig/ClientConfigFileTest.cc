#include "VocoraMCPAccess/clientconfig/ClientConfigFile.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "VocoraMCPKit/common/FileSystem.h"
#include "tests/testing/CrashStates.h"
#include "tests/testing/TempDir.h"
#include "tests/testing/Thrown.h"

namespace vocora::access {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& item : fs::directory_iterator(folder)) names.push_back(item.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

mode_t modeOf(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0);
  return status.st_mode & 07777;
}

TEST(ClientConfigFileTest, ReplacesWholeKeepingTheModeOrMakingItPrivate) {
  testing::TempDir dir;
  const fs::path file = dir / "settings.json";
  EXPECT_EQ(readClientFile(dir / "missing" / "settings.json"), std::nullopt);
  EXPECT_EQ(readClientFile(file), std::nullopt);

  EXPECT_TRUE(editClientFile(file, [](const auto& current) {
    EXPECT_EQ(current, std::nullopt);
    return std::optional<std::string>("new");
  }));
  EXPECT_EQ(testing::readFile(file), "new");
  EXPECT_EQ(modeOf(file), 0600u);

  fs::permissions(file, fs::perms(0644));
  EXPECT_TRUE(editClientFile(file, [](const auto& current) { return std::optional<std::string>(*current + "er"); }));
  EXPECT_EQ(testing::readFile(file), "newer");
  EXPECT_EQ(modeOf(file), 0644u);

  EXPECT_FALSE(editClientFile(file, [](const auto&) { return std::optional<std::string>(); }));
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"settings.json"});

  // Missing folders are created private, and can be taken back while they are empty.
  const fs::path deep = dir / "a" / "b" / "mcp.json";
  std::vector<fs::path> created;
  createClientFolder(deep, created);
  EXPECT_EQ(created, (std::vector<fs::path>{dir / "a", dir / "a" / "b"}));
  EXPECT_EQ(modeOf(dir / "a"), 0700u);
  EXPECT_EQ(modeOf(dir / "a" / "b"), 0700u);
  testing::writeFile(dir / "a" / "kept", "");
  removeCreatedFolders(created);
  EXPECT_FALSE(fs::exists(dir / "a" / "b"));
  EXPECT_TRUE(fs::exists(dir / "a" / "kept"));
  testing::writeFile(dir / "plain", "");
  created.clear();
  EXPECT_EQ(testing::thrownBy([&] { createClientFolder(dir / "plain" / "x" / "mcp.json", created); }), "errno:ENOTDIR");
  EXPECT_TRUE(created.empty());
}

// A client that rewrites its file while we edit it (Claude Code does while it runs) keeps its
// change: the edit starts over on the new bytes.
TEST(ClientConfigFileTest, StartsOverWhenTheClientWritesMeanwhile) {
  testing::TempDir dir;
  const fs::path file = dir / ".claude.json";
  testing::writeFile(file, "v1");
  std::vector<std::string> seen;
  EXPECT_TRUE(editClientFile(file, [&](const auto& current) {
    seen.push_back(*current);
    if (seen.size() == 1) testing::writeFile(file, "v2 by the client");
    return std::optional<std::string>(*current + " + ours");
  }));
  EXPECT_EQ(seen, (std::vector<std::string>{"v1", "v2 by the client"}));
  EXPECT_EQ(testing::readFile(file), "v2 by the client + ours");
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{".claude.json"});

  // A file that never holds still is left to its writer.
  int round = 0;
  EXPECT_EQ(testing::thrownBy([&] {
              editClientFile(file, [&](const auto&) {
                testing::writeFile(file, "client " + std::to_string(++round));
                return std::optional<std::string>("ours");
              });
            }),
            "other:The file \"" + file.string() +
                "\" kept changing while it was being edited, so it was left unchanged; close the client and try again.");
  EXPECT_EQ(testing::readFile(file), "client 3");
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{".claude.json"});
}

TEST(ClientConfigFileTest, NeverReadsOrWritesThroughALink) {
  testing::TempDir dir;
  testing::writeFile(dir / "target.json", "{}");
  const struct {
    const char* label;
    fs::path link;
  } cases[] = {{"to a file", dir / "linked.json"}, {"dangling", dir / "dangling.json"}};
  fs::create_symlink(dir / "target.json", dir / "linked.json");
  fs::create_symlink(dir / "nowhere.json", dir / "dangling.json");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string refusal = "other:The file \"" + c.link.string() +
                                "\" is a symbolic link, and this command never writes through one, so it was left "
                                "unchanged; add the entry by hand, or put the file itself in the link's place.";
    EXPECT_EQ(testing::thrownBy([&] { readClientFile(c.link); }), refusal);
    EXPECT_EQ(testing::thrownBy([&] { editClientFile(c.link, [](const auto&) { return std::optional<std::string>("x"); }); }),
              refusal);
    EXPECT_TRUE(fs::is_symlink(c.link));
  }
  EXPECT_EQ(testing::readFile(dir / "target.json"), "{}");
  EXPECT_FALSE(fs::exists(dir / "nowhere.json"));
}

// A file whose owner took away every write permission is not written, as an editor would not: the
// rename could replace it, but the person said no.
TEST(ClientConfigFileTest, RefusesAReadOnlyFile) {
  testing::TempDir dir;
  const fs::path file = dir / "settings.json";
  testing::writeFile(file, "{}");
  fs::permissions(file, fs::perms(0444));
  EXPECT_EQ(testing::thrownBy([&] {
              editClientFile(file, [](const auto&) { return std::optional<std::string>("{\"a\": 1}"); });
            }),
            "other:The file \"" + file.string() +
                "\" is read-only, so it was left unchanged; make it writable first if it should take the entry.");
  EXPECT_EQ(testing::readFile(file), "{}");
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"settings.json"});
}

// When the folder cannot be synced after the rename, the caller learns what was replaced, to take
// it back.
TEST(ClientConfigFileTest, AFolderThatCannotBeSyncedStillReportsTheReplacement) {
  testing::TempDir dir;
  const fs::path file = dir / "mcp.json";
  ASSERT_TRUE(editClientFile(file, [](const auto&) { return std::optional<std::string>("new"); }));
  bool renamed = false;
  const fs_seam::ScopedHook hook([&](fs_seam::Call call, int, const char*) {
    if (call == fs_seam::Call::renameat) renamed = true;
    return call == fs_seam::Call::fsync && renamed ? EIO : 0;
  });
  std::optional<ClientFileReplacement> replacement;
  EXPECT_EQ(testing::thrownBy([&] {
              editClientFile(file, [](const auto&) { return std::optional<std::string>("newer"); }, &replacement);
            }),
            "errno:EIO");
  ASSERT_TRUE(replacement.has_value());
  EXPECT_EQ(replacement->earlier, "new");
  EXPECT_EQ(replacement->written, "newer");
}

// The folders made for a client's file, and the file, last through a power cut once the edit
// returned: each new folder is synced into its parent.
TEST(ClientConfigFileTest, AFileInNewFoldersSurvivesAPowerCut) {
  testing::TempDir home;
  const fs::path file = home / ".config" / "zed" / "settings.json";
  testing::CrashRecorder recorder({{"home", home.path()}});
  std::vector<fs::path> created;
  createClientFolder(file, created);
  ASSERT_TRUE(editClientFile(file, [](const auto&) { return std::optional<std::string>("{}"); }));
  recorder.stop();
  for (const testing::CrashState& state : recorder.powerCutsAfter()) {
    SCOPED_TRACE(state.label);
    EXPECT_EQ(state.image.file(file), "{}");
  }
}

// Taking a replacement back: the earlier bytes and mode, or no file; when the client wrote after
// us, its bytes are handed to the fallback instead of being overwritten.
TEST(ClientConfigFileTest, TakesAReplacementBack) {
  testing::TempDir dir;
  const fs::path file = dir / "settings.json";
  const auto replaceWith = [&](const std::string& bytes) {
    std::optional<ClientFileReplacement> replacement;
    EXPECT_TRUE(editClientFile(file, [&](const auto&) { return std::optional<std::string>(bytes); }, &replacement));
    return replacement.value_or(ClientFileReplacement{});
  };
  std::vector<std::optional<std::string>> fallbackSaw;
  const ClientFileChange fallback = [&](const std::optional<std::string>& now) {
    fallbackSaw.push_back(now);
    return std::optional<std::string>(now.value_or("") + " without ours");
  };

  ClientFileReplacement created = replaceWith("ours");
  EXPECT_EQ(created.earlier, std::nullopt);
  restoreClientFile(file, created, fallback);
  EXPECT_FALSE(fs::exists(file));

  testing::writeFile(file, "theirs");
  fs::permissions(file, fs::perms(0640));
  const ClientFileReplacement changed = replaceWith("theirs + ours");
  EXPECT_EQ(changed.earlier, "theirs");
  restoreClientFile(file, changed, fallback);
  EXPECT_EQ(testing::readFile(file), "theirs");
  EXPECT_EQ(modeOf(file), 0640u);
  EXPECT_TRUE(fallbackSaw.empty());

  const ClientFileReplacement overtaken = replaceWith("theirs + ours");
  testing::writeFile(file, "theirs + ours + more of theirs");
  restoreClientFile(file, overtaken, fallback);
  EXPECT_EQ(testing::readFile(file), "theirs + ours + more of theirs without ours");
  EXPECT_EQ(fallbackSaw, (std::vector<std::optional<std::string>>{"theirs + ours + more of theirs"}));
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"settings.json"});
}

}  // namespace
}  // namespace vocora::access
