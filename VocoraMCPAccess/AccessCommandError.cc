#include "VocoraMCPAccess/AccessCommandError.h"

#include <new>
#include <system_error>

#include "VocoraMCPKit/common/Errors.h"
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

std::string sentenceOf(const std::exception_ptr& error) noexcept {
  try {
    try {
      std::rethrow_exception(error);
    } catch (const AccessCommandError& e) {
      return e.what();
    } catch (const VocoraMCPAccessDeniedError& e) {
      return e.message();
    } catch (const VocoraMCPAuthorizationError& e) {
      return printable(e.description());
    } catch (const VocoraMCPStorageError& e) {
      return printable(e.description());
    } catch (const VocoraMCPPathsError& e) {
      return printable(e.description());
    } catch (const std::system_error& e) {
      return printable(systemErrorSentence(e));
    } catch (const std::bad_alloc&) {
      return "The program ran out of memory.";
    } catch (const std::exception& e) {
      return "The operation failed unexpectedly: " + printable(e.what()) + ".";
    }
  } catch (...) {
  }
  return "The operation failed unexpectedly.";
}

std::string inQuotes(std::string_view raw) { return "\"" + printable(raw) + "\""; }

AccessCommandError fileLeftUnchanged(const std::filesystem::path& file, std::string_view why,
                                     std::string_view advice) {
  AccessCommandError error("The file " + inQuotes(file.string()) + " " + std::string(why) +
                           ", so it was left unchanged; " + std::string(advice) + ".");
  error.fileFault_ = why;
  error.fileAdvice_ = advice;
  return error;
}

}  // namespace vocora::access
