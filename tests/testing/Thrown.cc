#include "tests/testing/Thrown.h"

#include <cstring>
#include <exception>
#include <system_error>

#include "VocoraMCPKit/common/Errors.h"

namespace vocora::testing {

std::string thrownBy(const std::function<void()>& body) {
  try {
    body();
  } catch (const VocoraMCPStorageError& e) {
    return std::string("storage:") + e.what();
  } catch (const VocoraMCPAuthorizationError& e) {
    return std::string("authorization:") + e.what();
  } catch (const VocoraMCPAccessDeniedError& e) {
    return "denied:" + e.code();
  } catch (const std::system_error& e) {
    if (e.code().category() != std::generic_category()) return std::string("system:") + e.what();
    const char* name = ::strerrorname_np(e.code().value());
    return std::string("errno:") + (name != nullptr ? name : std::to_string(e.code().value()));
  } catch (const std::exception& e) {
    return std::string("other:") + e.what();
  }
  return "nothing";
}

}  // namespace vocora::testing
