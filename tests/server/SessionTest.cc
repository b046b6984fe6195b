#include "VocoraMCP/StdioServer.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tests/testing/DataHome.h"
#include "tests/testing/HistoryFixture.h"

namespace vocora::server {
namespace {

using nlohmann::json;

class SessionTest : public ::testing::Test {
 protected:
  SessionTest() : credential_(home_.issue()), service_(home_.paths(), credential_.clientId, credential_.token) {}

  // The line the session writes for one input line, or "" when it writes none.
  std::string respond(VocoraMCPStdioServer& server, std::string_view line) {
    const std::optional<json> response = server.handleLine(line);
    return response ? encodeMessage(*response) : "";
  }

  // Everything the session writes for `input`, run over real file descriptors.
  std::string session(const std::string& input) {
    const auto in = home_.path() / "input";
    const auto out = home_.path() / "output";
    testing::writeFile(in, input);
    const int inFd = ::open(in.c_str(), O_RDONLY | O_CLOEXEC);
    const int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    VocoraMCPStdioServer server(service_);
    server.run(inFd, outFd);
    ::close(inFd);
    ::close(outFd);
    return testing::readFile(out);
  }

  testing::DataHome home_;
  testing::IssuedCredential credential_;
  VocoraMCPService service_;
};

TEST_F(SessionTest, AnswersEachKindOfLineExactly) {
  const std::string parseError = R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})";
  struct Case {
    const char* line;
    std::string response;
  } cases[] = {
      {"", ""},
      {" ", parseError},
      {"[]", parseError},
      {R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", parseError},
      {"\"ping\"", parseError},
      {"42", parseError},
      {"null", parseError},
      {"{", parseError},
      {R"({"jsonrpc":"1.0","id":7,"method":"ping"})", parseError},
      {R"({"jsonrpc":2.0,"id":7,"method":"ping"})", parseError},
      {R"({"jsonrpc":"2.0","id":1})", parseError},
      {R"({"jsonrpc":"2.0","id":1,"method":5})", parseError},
      {R"({"jsonrpc":"2.0","method":"ping"})", ""},
      {R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"query_transcripts"}})", ""},
      {R"({"jsonrpc":"2.0","id":1,"method":"ping"})", R"({"id":1,"jsonrpc":"2.0","result":{}})"},
      {R"({"jsonrpc":"2.0","id":"abc","method":"ping"})", R"({"id":"abc","jsonrpc":"2.0","result":{}})"},
      {R"({"jsonrpc":"2.0","id":null,"method":"ping"})", R"({"id":null,"jsonrpc":"2.0","result":{}})"},
      {R"({"jsonrpc":"2.0","id":{"z":1,"a":[true,"x/y"]},"method":"ping"})",
       R"({"id":{"a":[true,"x/y"],"z":1},"jsonrpc":"2.0","result":{}})"},
      {R"({"jsonrpc":"2.0","id":2,"method":"Ping"})",
       R"({"error":{"code":-32601,"message":"Method not found"},"id":2,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":3,"method":"notifications/initialized"})",
       R"({"error":{"code":-32601,"message":"Method not found"},"id":3,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":5}})",
       R"({"id":4,"jsonrpc":"2.0","result":{"content":[{"text":"{\"code\":\"invalid_request\",\"message\":\"Tool name is required.\"}","type":"text"}],"isError":true}})"},
  };
  VocoraMCPStdioServer server(service_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(respond(server, c.line), c.response);
  }
}

TEST_F(SessionTest, NegotiatesTheProtocolVersionOncePerSession) {
  VocoraMCPStdioServer server(service_);
  auto initialize = [&](const std::string& params) {
    return json::parse(respond(server, R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":)" + params + "}"));
  };
  const json first = initialize("[1,2]");
  EXPECT_EQ(first["result"], json::parse(R"({"capabilities":{"tools":{"listChanged":false}},"protocolVersion":"2025-11-25",
                                             "serverInfo":{"name":"vocora-remote-mic-history","version":"1.0.0"}})"));
  EXPECT_EQ(initialize(R"({"protocolVersion":"2024-11-05"})")["result"]["protocolVersion"], "2024-11-05");
  EXPECT_EQ(initialize(R"({"protocolVersion":"1999-01-01"})")["result"]["protocolVersion"], "2024-11-05");
  EXPECT_EQ(initialize(R"({"protocolVersion":20241105})")["result"]["protocolVersion"], "2024-11-05");
  EXPECT_EQ(initialize(R"({"protocolVersion":"2025-06-18","capabilities":{"x":1}})")["result"]["protocolVersion"],
            "2025-06-18");
}

TEST_F(SessionTest, ListsTheSameCatalogueEveryTime) {
  VocoraMCPStdioServer server(service_);
  const std::string first = respond(server, R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":{"cursor":"x"}})");
  EXPECT_EQ(respond(server, R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})"), first);
  const json tools = json::parse(first)["result"]["tools"];
  ASSERT_EQ(tools.size(), 2u);
  EXPECT_EQ(tools[0]["name"], "list_transcript_apps");
  EXPECT_EQ(json::parse(first)["result"].size(), 1u);  // no cursor key
}

TEST_F(SessionTest, FramesLinesOverRealDescriptors) {
  const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
  const std::string pong = R"({"id":1,"jsonrpc":"2.0","result":{}})";
  // CRLF line ends, an empty line, invalid UTF-8 in a string, and a last line without a line feed.
  const std::string input = ping + "\r\n\n" + R"({"jsonrpc":"2.0","id":"a)" + "\xFF" + R"(b","method":"ping"})" + "\n" +
                            std::string(200000, ' ') + ping;
  EXPECT_EQ(session(input), pong + "\n" + R"({"id":"a)" + "\uFFFD" + R"(b","jsonrpc":"2.0","result":{}})" + "\n" + pong + "\n");
  EXPECT_EQ(session(""), "");
}

// A client may hand the server non-blocking pipes: an empty input is then no end of input, and a full
// output is no reason to drop a response.
TEST_F(SessionTest, KeepsEveryResponseOnNonBlockingPipes) {
  int in[2], out[2];
  ASSERT_EQ(::pipe2(in, O_NONBLOCK | O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(out, O_NONBLOCK | O_CLOEXEC), 0);
  // The test's own ends block; the server's ends stay non-blocking.
  ASSERT_EQ(::fcntl(in[1], F_SETFL, 0), 0);
  ASSERT_EQ(::fcntl(out[0], F_SETFL, 0), 0);
  // Room for the whole input, so that sending never waits on the server; the output keeps the
  // default 64 KiB.
  ASSERT_GE(::fcntl(in[1], F_SETPIPE_SZ, 1 << 20), 1 << 20);
  std::atomic<bool> serverDone = false;
  std::thread serverThread([&] {
    VocoraMCPStdioServer server(service_);
    server.run(in[0], out[1]);
    ::close(out[1]);
    serverDone = true;
  });
  auto send = [&](const std::string& line) { ASSERT_EQ(::write(in[1], line.data(), line.size()), ssize_t(line.size())); };
  std::string received;
  auto receiveLine = [&] {
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') received += c;
    received += '\n';
  };

  send(R"({"jsonrpc":"2.0","id":1,"method":"ping"})" "\n");
  receiveLine();
  // The server now finds its input empty, and the next response is several times the pipe's size.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const std::string longId(300'000, 'x');
  send(R"({"jsonrpc":"2.0","id":")" + longId + R"(","method":"ping"})" "\n");
  ::close(in[1]);
  // Drain only once the output pipe is full, so that the server surely met a full pipe.
  const int capacity = ::fcntl(out[0], F_GETPIPE_SZ);
  for (int queued = 0; !serverDone && queued < capacity;) {
    ASSERT_EQ(::ioctl(out[0], FIONREAD, &queued), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  char chunk[4096];
  for (ssize_t n; (n = ::read(out[0], chunk, sizeof chunk)) > 0;) received.append(chunk, std::size_t(n));
  serverThread.join();
  ::close(in[0]);
  ::close(out[0]);
  EXPECT_EQ(received, R"({"id":1,"jsonrpc":"2.0","result":{}})" "\n"
                      R"({"id":")" + longId + R"(","jsonrpc":"2.0","result":{}})" "\n");
}

}  // namespace
}  // namespace vocora::server
