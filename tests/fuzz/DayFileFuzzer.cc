// The day-file decoder and validator over arbitrary bytes. An accepted file must hold only records
// that keep the format's rules.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "VocoraMCPKit/common/Text.h"
#include "VocoraMCPKit/history/DayFile.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static vocora::DayFileDecoder decoder;
  std::vector<vocora::StoredRecordView> records;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (!decoder.decode(bytes, "notes", "2025-03-01", records)) return 0;
  for (const vocora::StoredRecordView& r : records) {
    require(r.schemaVersion == 1 && r.captureMethodVersion >= 1);
    require(std::isfinite(r.startedAt) && std::isfinite(r.endedAt));
    require(!r.originalTranscript.empty() && !r.source.empty() && !r.timeZoneIdentifier.empty());
    require(vocora::text::isValidUtf8(r.originalTranscript) && vocora::text::isValidUtf8(r.applicationName));
    require(vocora::text::canonicallyEqual(r.applicationKey, "notes"));
    require(vocora::text::graphemeCountAtMost(r.originalTranscript, 8000));
  }
  return 0;
}
