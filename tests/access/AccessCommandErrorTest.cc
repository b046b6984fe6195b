// The sentence each kind of failure states, as the access command shows it: safe for a terminal
// whatever path or text it carries.
#include "VocoraMCPAccess/AccessCommandError.h"

#include <gtest/gtest.h>

#include <exception>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>

#include "VocoraMCPKit/common/Errors.h"

namespace vocora::access {
namespace {

TEST(AccessCommandErrorTest, SentenceOfEachFailureIsPrintable) {
  const struct {
    const char* name;
    std::exception_ptr error;
    std::string sentence;
  } cases[] = {
      {"the command's own", std::make_exception_ptr(AccessCommandError("Done badly.")), "Done badly."},
      {"a kit error naming a path",
       std::make_exception_ptr(VocoraMCPAuditEntryError("/home/u/\x1b[31mred/audit/2025-03-01.ndjson")),
       "Something other than a plain folder or file, such as a symbolic link, is at "
       "\"/home/u/?[31mred/audit/2025-03-01.ndjson\", so the audit log was not read; move it away and try again."},
      {"a failed system call",
       std::make_exception_ptr(std::system_error(EIO, std::generic_category(), "fsync")),
       "The system call fsync failed: Input/output error."},
      {"out of memory", std::make_exception_ptr(std::bad_alloc()), "The program ran out of memory."},
      {"anything else", std::make_exception_ptr(std::runtime_error("odd\x07 \xff")),
       "The operation failed unexpectedly: odd? \xef\xbf\xbd."},
      {"not an exception", std::make_exception_ptr(42), "The operation failed unexpectedly."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sentenceOf(c.error), c.sentence);
  }
}

}  // namespace
}  // namespace vocora::access
