// Child processes with real programs: text on standard input, standard error kept apart, and a child
// that does not read its input.
#include <gtest/gtest.h>

#include "installer/src/InstallFailure.h"
#include "installer/src/Subprocess.h"
#include "tests/installer/RecordingPlatform.h"

namespace fennic {
namespace {

using testing::outcomeOf;

SpawnOptions withInput(std::string text, SpawnOptions::Errors errors) {
  return {SpawnOptions::Input::text, std::move(text), errors};
}

TEST(InstallerSubprocessTest, InputAndSeparateStreams) {
  const std::string big(300000, 'x');  // more than a pipe holds, both ways
  struct Case {
    const char* name;
    std::vector<std::string> argv;
    SpawnOptions options;
    SpawnResult expected;
  } cases[] = {
      {"input reaches the child", {"/bin/cat"}, withInput("a \"b\" \\c\n", SpawnOptions::Errors::captured),
       {0, "a \"b\" \\c\n", ""}},
      {"large input and output at once", {"/bin/cat"}, withInput(big, SpawnOptions::Errors::captured), {0, big, ""}},
      {"standard error apart", {"/bin/sh", "-c", "echo out; echo err >&2; exit 3"},
       withInput("", SpawnOptions::Errors::captured), {3, "out\n", "err\n"}},
      {"standard error joined", {"/bin/sh", "-c", "echo out; echo err >&2"}, {}, {0, "out\nerr\n", ""}},
      {"a child that reads nothing", {"/bin/sh", "-c", "echo done"},
       withInput(big, SpawnOptions::Errors::captured), {0, "done\n", ""}},
      {"a child ended by a signal", {"/bin/sh", "-c", "kill -TERM $$"}, {}, {143, "", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SpawnResult result = spawnAndCollect(c.argv[0], c.argv, c.options);
    EXPECT_EQ(result.status, c.expected.status);
    EXPECT_EQ(result.output, c.expected.output);
    EXPECT_EQ(result.errors, c.expected.errors);
  }
}

TEST(InstallerSubprocessTest, AProgramThatCannotStart) {
  EXPECT_EQ(outcomeOf([] { spawnAndCollect("/nonexistent/osascript", {"/nonexistent/osascript"}); }),
            "system_error 2: No such file or directory");
}

}  // namespace
}  // namespace fennic
