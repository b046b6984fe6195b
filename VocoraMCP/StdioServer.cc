#include "VocoraMCP/StdioServer.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "VocoraMCP/ProtocolEras.h"
#include "VocoraMCP/ToolCalls.h"
#include "VocoraMCP/ToolCatalogue.h"
#include "VocoraMCPKit/common/Text.h"

namespace vocora::server {
namespace {

using nlohmann::json;

json parseError() {
  return {{"error", {{"code", -32700}, {"message", "Parse error"}}}, {"id", nullptr}, {"jsonrpc", "2.0"}};
}

json errorResponse(const json& id, json error) { return {{"error", std::move(error)}, {"id", id}, {"jsonrpc", "2.0"}}; }

json methodNotFound(const json& id) { return errorResponse(id, {{"code", -32601}, {"message", "Method not found"}}); }

// The response line, written once: the result's encoded members are copied in as they are. Room
// is left for the line feed that ends it on the wire.
std::string success(const json& id, const EncodedObject& result) {
  const std::string head = "{\"id\":" + id.dump() + ",\"jsonrpc\":\"2.0\",\"result\":";
  std::string line;
  line.reserve(head.size() + result.encodedSize() + 2);
  line += head;
  result.appendTo(line);
  line += '}';
  return line;
}

const json& serverInfo() {
  static const json info = {{"name", "vocora-remote-mic-history"}, {"version", "1.0.0"}};
  return info;
}

const json& serverCapabilities() {
  static const json capabilities = {{"tools", {{"listChanged", false}}}};
  return capabilities;
}

// A modern result says that it is complete and names the server, so that a client needs no earlier
// response to know whom it talks to.
std::string modernSuccess(const json& id, EncodedObject result) {
  result.set("resultType", "complete");
  result.set("_meta", {{"io.modelcontextprotocol/serverInfo", serverInfo()}});
  return success(id, result);
}

// How long a client may keep the catalogue and the discovery result. Both are fixed for the life of
// the program and the same for every client and credential, so any cache may share them.
constexpr int kCatalogueTtlMs = 60 * 60 * 1000;

json cacheable(json result) {
  result["ttlMs"] = kCatalogueTtlMs;
  result["cacheScope"] = "public";
  return result;
}

// True when arrays and objects in `text` nest deeper than `limit`. Brackets inside strings are not
// counted. Exact for valid JSON; for anything else the parser gives the same answer either way.
bool nestsDeeperThan(std::string_view text, std::size_t limit) noexcept {
  std::size_t depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

// A client may hand over descriptors in non-blocking mode. After EAGAIN this waits until `fd` is
// ready for `events`; answers false when waiting failed.
bool waitUntilReady(int fd, short events) noexcept {
  pollfd entry{fd, events, 0};
  for (;;) {
    if (::poll(&entry, 1, -1) >= 0) return true;
    if (errno != EINTR) return false;
  }
}

bool wouldBlock(int err) noexcept { return err == EAGAIN || err == EWOULDBLOCK; }

}  // namespace

void tryWriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && wouldBlock(errno) && waitUntilReady(fd, POLLOUT)) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string encodeMessage(const json& message) { return message.dump(); }

std::optional<std::string> VocoraMCPStdioServer::respond(std::string_view line) {
  if (line.empty()) return std::nullopt;
  const std::string text = text::replaceInvalidUtf8(line);
  if (nestsDeeperThan(text, kMaxNestingDepth)) return encodeMessage(parseError());
  const json message = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (message.is_discarded() || !message.is_object()) return encodeMessage(parseError());
  const auto jsonrpc = message.find("jsonrpc");
  const auto method = message.find("method");
  if (jsonrpc == message.end() || *jsonrpc != "2.0" || method == message.end() || !method->is_string()) {
    return encodeMessage(parseError());  // raised as invalidRequest, answered as a parse error
  }
  if (!message.contains("id")) return std::nullopt;
  return handleRequest(message);
}

std::optional<json> VocoraMCPStdioServer::handleLine(std::string_view line) {
  const std::optional<std::string> response = respond(line);
  if (!response) return std::nullopt;
  return json::parse(*response);
}

std::string VocoraMCPStdioServer::handleRequest(const json& message) {
  const json& id = message["id"];
  const std::string& name = message["method"].get_ref<const std::string&>();
  static const json kNoParams = json::object();
  const auto paramsIt = message.find("params");
  const json& params = paramsIt != message.end() && paramsIt->is_object() ? *paramsIt : kNoParams;

  const ProtocolEra era = requestEra(name, params);
  if (era == ProtocolEra::modern) {
    if (std::optional<json> error = modernMetadataError(params)) return encodeMessage(errorResponse(id, std::move(*error)));
  }
  const std::optional<SessionMethod> method = sessionMethod(era, name);
  if (!method) return encodeMessage(methodNotFound(id));
  const auto answer = [&](EncodedObject result) {
    return era == ProtocolEra::modern ? modernSuccess(id, std::move(result)) : success(id, result);
  };
  switch (*method) {
    case SessionMethod::initialize:
      if (const auto version = params.find("protocolVersion");
          version != params.end() && version->is_string() &&
          supportedProtocolVersions().contains(version->get_ref<const std::string&>())) {
        negotiatedProtocolVersion_ = version->get<std::string>();
      }
      return answer(EncodedObject::of({{"capabilities", serverCapabilities()},
                                       {"protocolVersion", negotiatedProtocolVersion_},
                                       {"serverInfo", serverInfo()}}));
    case SessionMethod::ping:
      return answer({});
    case SessionMethod::discover:
      return answer(EncodedObject::of(
          cacheable({{"supportedVersions", perRequestProtocolVersions()}, {"capabilities", serverCapabilities()}})));
    case SessionMethod::listTools:
      return answer(EncodedObject::of(era == ProtocolEra::modern ? cacheable({{"tools", toolDescriptors()}})
                                                                 : json{{"tools", toolDescriptors()}}));
    case SessionMethod::callTool:
      return answer(callTool(params, service_, toolSettings_));
  }
  return encodeMessage(methodNotFound(id));
}

void VocoraMCPStdioServer::run(int inputFd, int outputFd) {
  std::string pending;      // bytes read but not yet handled start at `begin`
  std::size_t begin = 0;
  std::size_t scanned = 0;  // bytes from `begin` known to hold no line feed
  bool atEnd = false;
  char chunk[1 << 16];
  for (;;) {
    const std::size_t newline = pending.find('\n', begin + scanned);
    if (newline == std::string::npos && !atEnd) {
      scanned = pending.size() - begin;
      if (begin > 0) {
        pending.erase(0, begin);
        begin = 0;
      }
      const ssize_t n = ::read(inputFd, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && wouldBlock(errno) && waitUntilReady(inputFd, POLLIN)) continue;
      if (n <= 0) {
        atEnd = true;
      } else {
        pending.append(chunk, static_cast<std::size_t>(n));
      }
      continue;
    }
    if (newline == std::string::npos && begin == pending.size()) break;  // end of input
    const std::size_t end = newline == std::string::npos ? pending.size() : newline;
    std::string_view line(pending.data() + begin, end - begin);
    if (newline != std::string::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::optional<std::string> response;
    try {
      response = respond(line);
    } catch (...) {
      response.reset();  // nothing this system produces should get here; the session goes on
    }
    begin = newline == std::string::npos ? pending.size() : newline + 1;
    scanned = 0;
    if (!response) continue;
    std::string& bytes = *response;
    bytes += '\n';
    tryWriteAll(outputFd, bytes);
  }
}

}  // namespace vocora::server
