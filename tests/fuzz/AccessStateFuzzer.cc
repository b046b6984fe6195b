// The access.json loader over arbitrary bytes: decoding and validation. A state that loads must
// encode to a file that loads again and encodes to the same bytes; every failure must be a decoding
// error the store turns into invalidAccessState.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "VocoraMCPKit/authorization/AccessState.h"
#include "VocoraMCPKit/common/Errors.h"
#include "VocoraMCPKit/history/TimestampJson.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  vocora::AccessState state;
  try {
    state = vocora::decodeAccessState(bytes);
    vocora::validateAccessState(state);
  } catch (const nlohmann::json::exception&) {
    return 0;
  } catch (const vocora::JsonDataCorruptedError&) {
    return 0;
  } catch (const vocora::VocoraMCPStorageError& error) {
    require(error.value() == vocora::VocoraMCPStorageError::invalidAccessState);
    return 0;
  }
  const std::string encoded = vocora::encodeAccessState(state);
  const vocora::AccessState reloaded = vocora::decodeAccessState(encoded);
  vocora::validateAccessState(reloaded);
  require(reloaded.enabled == state.enabled && reloaded.authorizations.size() == state.authorizations.size());
  require(vocora::encodeAccessState(reloaded) == encoded);
  return 0;
}
