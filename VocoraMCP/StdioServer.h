// The JSON-RPC 2.0 session of the MCP server: one JSON text per line in, one response line per
// request out, until the input ends.
//
// It speaks both eras of the protocol (ProtocolEras.h): a legacy client opens with `initialize`
// and may `ping`; a modern request names its version in `params._meta`, may ask `server/discover`,
// and gets results marked complete and signed with the server's name. Both eras list the tools and
// hand `tools/call` to callTool, so a tool call is checked, audited and answered alike in either.
// Requests are handled strictly one at a time, in input order: a line is read, handled completely
// (file access included), its response written, and only then is the next line read. Nothing but
// responses is ever written to the output, and nothing to standard error.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "VocoraMCP/ProtocolEras.h"
#include "VocoraMCP/ToolCalls.h"
#include "VocoraMCPKit/service/VocoraMCPService.h"

namespace vocora::server {

class VocoraMCPStdioServer {
 public:
  // The deepest nesting of arrays and objects a line may hold, the message object itself counted.
  // A deeper line is answered as unparseable: copying, encoding and destroying a JSON value
  // recurse once per level, and no real request comes near this.
  static constexpr std::size_t kMaxNestingDepth = 512;

  explicit VocoraMCPStdioServer(VocoraMCPService& service, ToolCallSettings toolSettings = {})
      : service_(service), toolSettings_(std::move(toolSettings)) {}

  // Reads lines from `inputFd` until end of file and writes responses to `outputFd`. Lines may be
  // of any length; invalid UTF-8 is replaced by U+FFFD; a carriage return before the line feed is
  // dropped; a last line without a line feed is still answered. Descriptors in non-blocking mode
  // are waited on, never taken as ended. Never throws for anything the input holds; write failures
  // are ignored.
  void run(int inputFd = 0, int outputFd = 1);

  // The response to one input line (without its line end) as the line to write (without its line
  // end), or nullopt when the line gets none (empty, or a notification). A line nested deeper than
  // kMaxNestingDepth gets the Parse error response. Throws nlohmann::json::exception when a
  // response cannot be encoded.
  std::optional<std::string> respond(std::string_view line);
  // The same response decoded, for callers that look inside it.
  std::optional<nlohmann::json> handleLine(std::string_view line);

  // The version the legacy handshake agreed on; modern requests neither read nor change it.
  const std::string& negotiatedProtocolVersion() const noexcept { return negotiatedProtocolVersion_; }

 private:
  std::string handleRequest(const nlohmann::json& message);

  VocoraMCPService& service_;
  ToolCallSettings toolSettings_;
  std::string negotiatedProtocolVersion_{kDefaultProtocolVersion};
};

// Writes all of `bytes` directly to the descriptor, unbuffered, retrying after partial writes and
// interruptions, and waiting for room when a non-blocking descriptor is full; a failure ends the
// attempt silently.
void tryWriteAll(int fd, std::string_view bytes);

// Compact JSON with sorted keys and "/" unescaped, as every message on the wire is written. Throws
// nlohmann::json::exception when the value cannot be encoded.
std::string encodeMessage(const nlohmann::json& message);

}  // namespace vocora::server
