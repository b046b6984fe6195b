#include "VocoraMCPKit/service/VocoraMCPService.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "VocoraMCPKit/common/Errors.h"
#include "VocoraMCPKit/history/Timestamp.h"
#include "tests/testing/DataHome.h"
#include "tests/testing/HistoryFixture.h"

namespace vocora {
namespace {

using nlohmann::json;

const double kNow = *parseTimestamp("2025-03-01T23:59:59.999Z");

class VocoraMCPServiceTest : public ::testing::Test {
 protected:
  VocoraMCPService service(const testing::IssuedCredential& credential) {
    return VocoraMCPService(home_.paths(), credential.clientId, credential.token, [] { return kNow; });
  }
  void writeApp(const std::string& app, const std::string& bundle, int records) {
    json array = json::array();
    for (int n = 0; n < records; ++n) array.push_back(testing::makeRecord(app, "2024-05-01", n, 100 + n, bundle));
    testing::writeDayFile(home_.paths().transcriptRoot, app, "2024-05-01",
                          testing::makeDayFile(app, "2024-05-01", array, bundle));
  }
  json lastEvent() const { return json::parse(home_.auditLines().back()); }

  testing::DataHome home_;
};

TEST_F(VocoraMCPServiceTest, AuditsEachOutcomeAsItsEventSays) {
  const auto credential = home_.issue();
  writeApp("A", "com.a", 2);
  writeApp("B", "com.b", 5);
  writeApp("C", "com.c", 1);
  VocoraMCPService s = service(credential);

  s.validateServerStart();
  EXPECT_EQ(home_.auditLines().back(), R"({"clientId":")" + credential.clientId +
                                           R"(","occurredAt":"2025-03-01T23:59:59.999Z","result":"allowed","tool":"server_start"})");
  EXPECT_EQ(s.listApplications().applications.size(), 3u);
  EXPECT_EQ(lastEvent(), json::parse(R"({"clientId":")" + credential.clientId +
                                     R"(","occurredAt":"2025-03-01T23:59:59.999Z","result":"allowed","returnedRecordCount":8,"tool":"list_transcript_apps"})"));
  VocoraMCPTranscriptQuery q;
  q.limit = 3;
  EXPECT_EQ(s.query(q).records.size(), 3u);
  EXPECT_EQ(lastEvent(), json::parse(R"({"bundleIdentifierCount":0,"clientId":")" + credential.clientId +
                                     R"(","occurredAt":"2025-03-01T23:59:59.999Z","result":"allowed","returnedRecordCount":3,"tool":"query_transcripts"})"));
  q.startedAtOrAfter = "not a date";
  q.bundleIdentifiers = std::vector<std::string>{"com.a", "com.b"};
  EXPECT_THROW(s.query(q), VocoraMCPHistoryError);
  EXPECT_EQ(lastEvent(), json::parse(R"({"bundleIdentifierCount":2,"clientId":")" + credential.clientId +
                                     R"(","occurredAt":"2025-03-01T23:59:59.999Z","reasonCode":"request_failed","result":"error","startedAtOrAfter":"not a date","tool":"query_transcripts"})"));
  // The day file follows the event's UTC date.
  EXPECT_TRUE(std::filesystem::exists(home_.auditDirectory() / "2025-03-01.ndjson"));
}

TEST_F(VocoraMCPServiceTest, RefusalsAreAuditedAsDenied) {
  const auto credential = home_.issue();
  home_.setEnabled(false);
  VocoraMCPService s = service(credential);
  try {
    s.validateServerStart();
    ADD_FAILURE() << "expected a refusal";
  } catch (const VocoraMCPAccessDeniedError& e) {
    EXPECT_EQ(e, VocoraMCPAccessDeniedError::accessDisabled());
  }
  EXPECT_EQ(lastEvent()["result"], "denied");
  EXPECT_EQ(lastEvent()["reasonCode"], "access_disabled");
  EXPECT_THROW(s.listApplications(), VocoraMCPAccessDeniedError);
  EXPECT_EQ(lastEvent()["result"], "denied");
  EXPECT_EQ(home_.auditLines().size(), 2u);
}

TEST_F(VocoraMCPServiceTest, ReleasesNothingWhenTheAuditCannotBeWritten) {
  const auto credential = home_.issue();
  writeApp("A", "com.a", 2);
  // A regular file where the audit directory belongs: every append fails.
  testing::writeFile(home_.auditDirectory(), "in the way");
  VocoraMCPService s = service(credential);
  EXPECT_ANY_THROW(s.validateServerStart());
  EXPECT_ANY_THROW(s.listApplications());
  try {
    s.query({});
    ADD_FAILURE() << "a page left the service without its audit event";
  } catch (const VocoraMCPAccessDeniedError&) {
    ADD_FAILURE() << "the audit failure is not a refusal";
  } catch (const std::exception& e) {
    EXPECT_EQ(VocoraMCPService::errorCode(e), "request_failed");
  }
  EXPECT_EQ(testing::readFile(home_.auditDirectory()), "in the way");
}

TEST(ErrorCode, MapsRefusalsToTheirCodeAndAllElseToRequestFailed) {
  EXPECT_EQ(VocoraMCPService::errorCode(VocoraMCPAccessDeniedError::invalidCredentials()), "invalid_credentials");
  EXPECT_EQ(VocoraMCPService::errorCode(VocoraMCPStorageError(VocoraMCPStorageError::invalidAccessState)),
            "request_failed");
  EXPECT_EQ(VocoraMCPService::errorCode(VocoraMCPHistoryError(VocoraMCPHistoryError::invalidLimit)), "request_failed");
  EXPECT_EQ(VocoraMCPService::errorCode(std::make_exception_ptr(42)), "request_failed");
  EXPECT_EQ(VocoraMCPService::errorCode(std::make_exception_ptr(VocoraMCPAccessDeniedError::accessDisabled())),
            "access_disabled");
}

}  // namespace
}  // namespace vocora
