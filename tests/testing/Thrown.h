// Names the error a piece of code throws, so that tests can compare exact errors in tables:
//   "nothing"                          no exception
//   "storage:invalidPrivatePath"       VocoraMCPStorageError and its case
//   "authorization:encodingFailed"     VocoraMCPAuthorizationError and its case
//   "denied:access_disabled"           VocoraMCPAccessDeniedError and its code
//   "errno:ELOOP"                      std::system_error of the generic category and its errno name
//   "other:<what()>"                   anything else derived from std::exception
#pragma once

#include <functional>
#include <string>

namespace vocora::testing {

std::string thrownBy(const std::function<void()>& body);

}  // namespace vocora::testing
