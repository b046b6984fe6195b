#include "VocoraMCPAccess/AuditCommand.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <ostream>
#include <string_view>
#include <vector>

#include "VocoraMCPAccess/AccessCommandError.h"
#include "VocoraMCPKit/audit/VocoraMCPAuditSummary.h"
#include "VocoraMCPKit/common/Text.h"
#include "VocoraMCPKit/common/Uuid.h"
#include "VocoraMCPKit/history/Timestamp.h"

namespace vocora::access {
namespace {

// "yyyy-MM-dd HH:mm:ss" in the local time zone, the fraction of a second cut.
std::string localTime(double instant) {
  // Cut before the epochs are joined: the sum would round the last instant of a day up to the next.
  const auto seconds =
      static_cast<std::time_t>(std::floor(instant)) + static_cast<std::time_t>(kReferenceInstantUnixSeconds);
  std::tm local{};
  char text[32];
  if (::localtime_r(&seconds, &local) == nullptr ||
      std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local) == 0) {
    return formatTimestamp(instant);  // a year the C library cannot show: UTC, marked as such
  }
  return text;
}

// 1234567 as "1,234,567".
std::string withSeparators(std::int64_t count) {
  const std::string digits = std::to_string(count);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && digits[i - 1] != '-' && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// "query_transcripts (1,100), list_transcript_apps (104)": most used first.
std::string toolList(const VocoraMCPAuditClientSummary& client) {
  std::vector<std::pair<std::string, std::int64_t>> tools(client.tools.begin(), client.tools.end());
  std::stable_sort(tools.begin(), tools.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  std::string out;
  for (const auto& [tool, count] : tools) {
    out += (out.empty() ? "" : ", ") + printable(tool) + " (" + withSeparators(count) + ")";
  }
  return out;
}

void printTable(const VocoraMCPAuditSummary& summary, std::ostream& out) {
  out << "Audit log from " << localTime(summary.window.from) << " to " << localTime(summary.window.to)
      << " (local time)\n\n";
  if (summary.clients.empty()) {
    out << "No credential was used in this window.\n";
  } else {
    enum Alignment { left, right };
    const std::vector<std::pair<std::string, Alignment>> headers = {
        {"NAME", left},   {"STATE", left},  {"FIRST", left},    {"LAST", left},        {"ALLOWED", right},
        {"DENIED", right}, {"ERROR", right}, {"RETURNED", right}, {"SUMMARISED", right}, {"SEARCHES", right},
        {"TOOLS", left}};
    std::vector<std::vector<std::string>> rows = {{}};
    for (const auto& [header, alignment] : headers) rows[0].push_back(header);
    for (const VocoraMCPAuditClientSummary& c : summary.clients) {
      rows.push_back({c.displayName ? printable(*c.displayName) : c.clientId.lowerText(),
                      std::string(credentialStateName(c.state)), localTime(c.firstAt), localTime(c.lastAt),
                      withSeparators(c.allowed), withSeparators(c.denied), withSeparators(c.error),
                      withSeparators(c.recordsReturned), withSeparators(c.recordsSummarised),
                      withSeparators(c.searchCalls()), toolList(c)});
    }
    // Widths in user-perceived characters, so that names with accents line up.
    std::vector<std::size_t> widths(headers.size(), 0);
    for (const auto& row : rows) {
      for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], text::graphemeCount(row[i]));
    }
    for (const auto& row : rows) {
      std::string line;
      for (std::size_t i = 0; i < row.size(); ++i) {
        const std::string padding(widths[i] - text::graphemeCount(row[i]), ' ');
        const bool last = i + 1 == row.size();
        line += headers[i].second == right ? padding + row[i] : row[i] + (last ? "" : padding);
        if (!last) line += "  ";
      }
      out << line << '\n';
    }
    out << "\nRETURNED: transcript records that query_transcripts handed out. SUMMARISED: records that "
           "list_transcript_apps\ncounted without handing them out. SEARCHES: query_transcripts calls with a search "
           "text (--json lists them).\n";
  }
  if (summary.unknownClientEvents > 0) {
    out << "Events without a known credential: " << withSeparators(summary.unknownClientEvents)
        << " (starts and calls with an identifier that no credential has).\n";
  }
  if (summary.skippedLines > 0) {
    out << "Damaged lines skipped: " << withSeparators(summary.skippedLines) << ".\n";
  }
}

VocoraMCPAuditWindow windowOf(const Invocation& invocation, double now) {
  try {
    return VocoraMCPAuditWindow::parse(invocation.option("--since"), invocation.option("--until"), now);
  } catch (const VocoraMCPAuditWindowError& e) {
    throw UsageError{e.description(), invocation.command().name};
  }
}

int auditCommand(const Invocation& invocation) {
  const VocoraMCPAuditWindow window = windowOf(invocation, invocation.environment().clock());
  std::optional<Uuid> client;
  if (const std::optional<std::string> given = invocation.option("--client")) client = clientIdArgument(*given, invocation);
  const VocoraMCPAuditSummary summary = summarizeAuditLog(invocation.paths().accessRoot, window, client);
  if (invocation.flag("--json")) {
    invocation.out() << auditSummaryJson(summary) << '\n';
  } else {
    ::tzset();  // the time zone as it is now, not as an earlier call of this process found it
    printTable(summary, invocation.out());
  }
  return 0;
}

}  // namespace

const std::vector<Command>& auditCommands() {
  static const std::vector<Command> table = {
      {"audit", "[--since DURATION|DATE] [--until DATE] [--client CLIENT_ID] [--json]",
       {"--since", "--until", "--client"}, {"--json"}, {}, auditCommand, 0,
       "Show what the agents did, from the audit log: per credential, calls allowed,\n"
       "denied and failed, transcript records returned, searches, tools used. --since\n"
       "takes 7d, 36h, 2w, a date (2025-03-01) or a date and time (default 7d); --until\n"
       "a date or a date and time (default now). Times are local. --json prints one\n"
       "JSON document, with what each credential searched for."},
  };
  return table;
}

}  // namespace vocora::access
