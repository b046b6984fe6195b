// The session in both protocol eras: legacy requests (after `initialize`, or with no per-request
// metadata) and modern ones, which name the 2026-07-28 revision in `params._meta`.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "VocoraMCP/StdioServer.h"
#include "VocoraMCP/ToolCatalogue.h"
#include "tests/testing/DataHome.h"
#include "tests/testing/HistoryFixture.h"

namespace vocora::server {
namespace {

using nlohmann::json;

// The per-request metadata of a modern client, as a `params` member.
const std::string kModernMeta =
    R"("_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":{},)"
    R"("io.modelcontextprotocol/clientInfo":{"name":"someone-else","version":"9"}})";
const std::string kServerInfoMeta =
    R"("_meta":{"io.modelcontextprotocol/serverInfo":{"name":"vocora-remote-mic-history","version":"1.0.0"}})";
const std::string kSupported = R"(["2026-07-28"])";

std::string request(const std::string& id, const std::string& method, const std::string& params) {
  return R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":")" + method + R"(","params":{)" + params + "}}";
}

std::string modernRequest(const std::string& id, const std::string& method, const std::string& params = "") {
  return request(id, method, params.empty() ? kModernMeta : params + "," + kModernMeta);
}

class ProtocolErasTest : public ::testing::Test {
 protected:
  ProtocolErasTest() : credential_(home_.issue()), service_(home_.paths(), credential_.clientId, credential_.token) {
    testing::writeDayFile(home_.paths().transcriptRoot, "Notes", "2024-05-01",
                          testing::makeDayFile("Notes", "2024-05-01",
                                               json::array({testing::makeRecord("Notes", "2024-05-01", 1, 100),
                                                            testing::makeRecord("Notes", "2024-05-01", 2, 200)})));
  }

  std::string respond(std::string_view line) {
    const std::optional<json> response = server_.handleLine(line);
    return response ? encodeMessage(*response) : "";
  }

  testing::DataHome home_;
  testing::IssuedCredential credential_;
  VocoraMCPService service_;
  VocoraMCPStdioServer server_{service_};
};

TEST_F(ProtocolErasTest, DiscoveryNamesVersionsCapabilitiesAndServer) {
  EXPECT_EQ(respond(modernRequest(R"("d")", "server/discover")),
            R"({"id":"d","jsonrpc":"2.0","result":{)" + kServerInfoMeta +
                R"(,"cacheScope":"public","capabilities":{"tools":{"listChanged":false}},"resultType":"complete",)"
                R"("supportedVersions":)" + kSupported + R"(,"ttlMs":3600000}})");
}

// A client picks a version from what discovery lists, or retries with one the error lists, and
// names it in its next request's metadata: each must then be served, or the client goes round in
// circles. The legacy revisions are each reached through `initialize` instead.
TEST_F(ProtocolErasTest, ServesEveryVersionItTellsAClientToUse) {
  auto metadata = [](const std::string& version) {
    return R"("_meta":{"io.modelcontextprotocol/protocolVersion":")" + version +
           R"(","io.modelcontextprotocol/clientCapabilities":{}})";
  };
  std::vector<std::pair<std::string, json>> offers;  // where the list came from, the list
  offers.emplace_back("server/discover", json::parse(respond(modernRequest("1", "server/discover")))["result"]["supportedVersions"]);
  for (const std::string requested : {"2025-11-25", "2024-10-07", "1900-01-01", "2026-07-29"}) {
    const json error = json::parse(respond(request("1", "tools/list", metadata(requested))))["error"];
    ASSERT_EQ(error["code"], -32022) << requested;
    EXPECT_EQ(error["data"]["requested"], requested);
    offers.emplace_back("-32022 for " + requested, error["data"]["supported"]);
  }
  for (const auto& [source, versions] : offers) {
    SCOPED_TRACE(source);
    ASSERT_TRUE(versions.is_array() && !versions.empty());
    for (const json& version : versions) {
      SCOPED_TRACE(version.dump());
      const json answer = json::parse(respond(request("2", "tools/list", metadata(version.get<std::string>()))));
      EXPECT_EQ(answer.value("/result/resultType"_json_pointer, json()), "complete") << answer.dump();
    }
  }
  for (const std::string& legacy : supportedProtocolVersions()) {
    SCOPED_TRACE(legacy);
    EXPECT_EQ(json::parse(respond(request("3", "initialize", R"("protocolVersion":")" + legacy + R"(")")))["result"]["protocolVersion"],
              legacy);
  }
}

TEST_F(ProtocolErasTest, RefusesModernRequestsItCannotServe) {
  const std::string noVersion =
      R"({"error":{"code":-32602,"message":"Invalid params: _meta must name the protocol version in io.modelcontextprotocol/protocolVersion"},"id":1,"jsonrpc":"2.0"})";
  const std::string noCapabilities =
      R"({"error":{"code":-32602,"message":"Invalid params: _meta must carry the client's capabilities in io.modelcontextprotocol/clientCapabilities"},"id":1,"jsonrpc":"2.0"})";
  auto unsupported = [&](const std::string& requested) {
    return R"({"error":{"code":-32022,"data":{"requested":)" + requested + R"(,"supported":)" + kSupported +
           R"(},"message":"Unsupported protocol version"},"id":1,"jsonrpc":"2.0"})";
  };
  const std::string methodNotFound = R"({"error":{"code":-32601,"message":"Method not found"},"id":1,"jsonrpc":"2.0"})";
  struct Case {
    std::string line;
    std::string response;
  } cases[] = {
      // Discovery exists only in the modern era, so without its metadata it is a malformed modern request.
      {R"({"jsonrpc":"2.0","id":1,"method":"server/discover"})", noVersion},
      {request("1", "server/discover", R"("_meta":{})"), noVersion},
      {request("1", "server/discover", R"("_meta":5)"), noVersion},
      {request("1", "tools/list", R"("_meta":{"io.modelcontextprotocol/clientInfo":{"name":"c","version":"1"}})"), noVersion},
      {request("1", "tools/list", R"("_meta":{"io.modelcontextprotocol/protocolVersion":20260728,"io.modelcontextprotocol/clientCapabilities":{}})"),
       noVersion},
      {request("1", "tools/call", R"("name":"list_transcript_apps","_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28"})"),
       noCapabilities},
      {request("1", "tools/list", R"("_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":[]})"),
       noCapabilities},
      {request("1", "server/discover", R"("_meta":{"io.modelcontextprotocol/protocolVersion":"2027-01-01","io.modelcontextprotocol/clientCapabilities":{}})"),
       unsupported(R"("2027-01-01")")},
      // The legacy revisions are reached through `initialize`, never named per request.
      {request("1", "tools/call", R"("name":"query_transcripts","_meta":{"io.modelcontextprotocol/protocolVersion":"2025-11-25","io.modelcontextprotocol/clientCapabilities":{}})"),
       unsupported(R"("2025-11-25")")},
      // The version decides which keys a request needs, so it is judged first.
      {request("1", "tools/list", R"("_meta":{"io.modelcontextprotocol/protocolVersion":""})"), unsupported(R"("")")},
      // Methods the modern era does not have.
      {modernRequest("1", "initialize", R"("protocolVersion":"2025-11-25")"), methodNotFound},
      {modernRequest("1", "ping"), methodNotFound},
      {modernRequest("1", "logging/setLevel", R"("level":"info")"), methodNotFound},
      {modernRequest("1", "subscriptions/listen", R"("notifications":{"toolsListChanged":true})"), methodNotFound},
      // Notifications get no answer, whatever they carry.
      {R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1,)" + kModernMeta + "}}", ""},
      {R"({"jsonrpc":"2.0","method":"server/discover"})", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(respond(c.line), c.response);
  }
  EXPECT_EQ(server_.negotiatedProtocolVersion(), "2025-11-25");
  EXPECT_TRUE(home_.auditLines().empty());  // no refused request reached the service
}

TEST_F(ProtocolErasTest, ListsTheSameCatalogueInBothEras) {
  const std::string catalogue = toolDescriptors().dump();
  EXPECT_EQ(respond(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})"),
            R"({"id":1,"jsonrpc":"2.0","result":{"tools":)" + catalogue + "}}");
  EXPECT_EQ(respond(modernRequest("2", "tools/list", R"("cursor":"x")")),
            R"({"id":2,"jsonrpc":"2.0","result":{)" + kServerInfoMeta +
                R"(,"cacheScope":"public","resultType":"complete","tools":)" + catalogue + R"(,"ttlMs":3600000}})");
}

TEST_F(ProtocolErasTest, ToolCallsAnswerAndAuditAlikeInBothEras) {
  struct Case {
    const char* params;
    bool reachesTheService;
  } cases[] = {
      {R"("name":"list_transcript_apps")", true},
      {R"("name":"query_transcripts","arguments":{"limit":1})", true},
      {R"("name":"query_transcripts","arguments":{"startedAtOrAfter":"yesterday"})", true},
      {R"("name":"query_transcripts","arguments":{"limit":"1"})", false},
      {R"("name":"Query_Transcripts")", false},
      {R"("arguments":{})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    const std::size_t auditedBefore = home_.auditLines().size();
    json legacy = json::parse(respond(request("1", "tools/call", c.params)))["result"];
    const json modern = json::parse(respond(modernRequest("1", "tools/call", c.params)))["result"];
    legacy["resultType"] = "complete";
    legacy["_meta"] = json::parse("{" + kServerInfoMeta + "}")["_meta"];
    EXPECT_EQ(modern, legacy);
    const auto audit = home_.auditLines();
    ASSERT_EQ(audit.size(), auditedBefore + (c.reachesTheService ? 2 : 0));
    if (!c.reachesTheService) continue;
    json first = json::parse(audit[auditedBefore]);
    json second = json::parse(audit[auditedBefore + 1]);
    first.erase("occurredAt");
    second.erase("occurredAt");
    EXPECT_EQ(second, first);
    EXPECT_EQ(second["clientId"], credential_.clientId);
  }
}

// The identity a modern request names is the client's own claim: the credential the server was
// started with decides, and the refusal reads as it does today.
TEST_F(ProtocolErasTest, AModernCallWhileAccessIsOffIsRefusedAndAudited) {
  home_.setEnabled(false);
  EXPECT_EQ(respond(modernRequest("7", "tools/call", R"("name":"query_transcripts","arguments":{"bundleIdentifiers":["a"]})")),
            R"({"id":7,"jsonrpc":"2.0","result":{)" + kServerInfoMeta +
                R"(,"content":[{"text":"{\"code\":\"access_disabled\",\"message\":\"Local Agent access is disabled.\"}","type":"text"}],)"
                R"("isError":true,"resultType":"complete"}})");
  const json event = json::parse(home_.auditLines().back());
  EXPECT_EQ(event["clientId"], credential_.clientId);
  EXPECT_EQ(event["tool"], "query_transcripts");
  EXPECT_EQ(event["result"], "denied");
  EXPECT_EQ(event["reasonCode"], "access_disabled");
  EXPECT_EQ(event["bundleIdentifierCount"], 1);
}

// Modern requests are served on their own: they neither need nor disturb a legacy handshake on the
// same stream, and a handshake after them starts as on a fresh stream.
TEST_F(ProtocolErasTest, BothErasShareOneStream) {
  const std::string catalogue = toolDescriptors().dump();
  const std::string legacyList = R"({"id":3,"jsonrpc":"2.0","result":{"tools":)" + catalogue + "}}";
  auto initialize = [&](const std::string& version) {
    return json::parse(respond(request("1", "initialize", R"("protocolVersion":")" + version + "\"")))["result"]["protocolVersion"];
  };

  // A modern stream, then a handshake: it negotiates as if nothing came before.
  EXPECT_EQ(json::parse(respond(modernRequest("1", "server/discover")))["result"]["resultType"], "complete");
  EXPECT_EQ(respond(request("3", "tools/list", "")), legacyList);  // no metadata: a legacy request
  EXPECT_EQ(initialize("1999-01-01"), "2025-11-25");
  EXPECT_EQ(initialize("2024-11-05"), "2024-11-05");

  // After the handshake, modern requests are still served as modern, and leave the legacy session as it was.
  const json modern = json::parse(respond(modernRequest("2", "tools/call", R"("name":"list_transcript_apps")")));
  EXPECT_EQ(modern["result"]["resultType"], "complete");
  EXPECT_EQ(modern["result"]["structuredContent"]["applications"][0]["recordCount"], 2);
  EXPECT_EQ(json::parse(respond(modernRequest("2", "initialize", R"("protocolVersion":"2025-06-18")")))["error"]["code"], -32601);
  EXPECT_EQ(server_.negotiatedProtocolVersion(), "2024-11-05");
  EXPECT_EQ(initialize("1999-01-01"), "2024-11-05");
  EXPECT_EQ(respond(request("3", "tools/list", "")), legacyList);
  EXPECT_EQ(respond(R"({"jsonrpc":"2.0","id":4,"method":"ping"})"), R"({"id":4,"jsonrpc":"2.0","result":{}})");
  // Metadata without the per-request protocol keys belongs to a legacy request.
  EXPECT_EQ(respond(request("5", "ping", R"("_meta":{"progressToken":1})")), R"({"id":5,"jsonrpc":"2.0","result":{}})");
}

}  // namespace
}  // namespace vocora::server
