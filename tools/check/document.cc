// The run's document: the checker's JSON form, whose members the manual
// page and doc/check.md describe, and SARIF 2.1.0, with the rules of the
// report (report.h) as the driver's rules and each diagnostic a result.

#include "tools/check/document.h"

#include <unistd.h>

#include "tools/check/text.h"

namespace check {

namespace {

// Builds the run's output by appending to one string, in the form that Document picks. Both forms
// walk the reports in the order given and pass their variable strings through Json. The checker's
// own form keeps diagnostics grouped by file, through JsonReport. SARIF instead flattens them into
// one result list, ties each to its file by a FileUri location, and carries what it has no member
// for in property bags. OutOfMemoryDocument stands apart: it returns literals, so it needs no
// allocation.
constexpr const char* kVersion = HIXUTIL_VERSION;

std::string JsonDocument(const Options& options, int status, const std::vector<FileReport>& reports,
                         const std::string& error) {
  std::string out = "{\"daemon\": " + Json(options.daemon) +
                    ", \"strict\": " + (options.strict ? "true" : "false") +
                    ", \"status\": " + std::to_string(status) +
                    ", \"error\": " + (error.empty() ? "null" : Json(Escape(error))) +
                    ",\n \"files\": [\n";
  // The comma goes after each report but the last, since JSON allows no trailing one; without
  // reports the array is just empty.
  for (size_t i = 0; i < reports.size(); ++i)
    out += JsonReport(reports[i]) + (i + 1 < reports.size() ? ",\n" : "\n");
  return out + " ]}\n";
}

// The result of one diagnostic of `report`.
std::string SarifResult(const FileReport& report, const Diagnostic& d) {
  std::string location = "{\"uri\": " + Json(FileUri(report.path));
  // A relative path is resolved against the working directory that SarifDocument gives as
  // %SRCROOT%; an absolute one needs no base.
  if (report.path[0] != '/') location += ", \"uriBaseId\": \"%SRCROOT%\"";
  location += "}";
  std::string physical = "{\"artifactLocation\": " + location;
  if (d.line > 0) physical += ", \"region\": {\"startLine\": " + std::to_string(d.line) + "}";
  physical += "}";
  // ruleIndex is the enum value of the rule, so the order of Rules() must match that of the Rule
  // enum, or results point at the wrong rule.
  return "      {\"ruleId\": " + Json(Describe(d.rule).id) +
         ", \"ruleIndex\": " + std::to_string(static_cast<size_t>(d.rule)) +
         ", \"level\": " + Json(d.error ? "error" : "warning") +
         ",\n       \"message\": {\"text\": " + Json(d.text) +
         "},\n       \"locations\": [{\"physicalLocation\": " + physical +
         "}],\n       \"properties\": {\"key\": " + (d.key.empty() ? "null" : Json(d.key)) +
         ", \"expected\": " + JsonOrNull(d.expected) + ", \"actual\": " + JsonOrNull(d.actual) +
         ", \"stops\": " + (d.stops ? "true" : "false") + "}}";
}

std::string SarifDocument(const Options& options, int status,
                          const std::vector<FileReport>& reports, const std::string& error) {
  std::string out =
      "{\"version\": \"2.1.0\",\n \"runs\": [{\n  \"tool\": {\"driver\": {\"name\": " +
      Json(kProg) + ", \"version\": " + Json(kVersion) + ", \"rules\": [";
  const char* sep = "\n";
  for (const RuleInfo& rule : Rules()) {
    out += sep;
    out += "    {\"id\": " + Json(rule.id) +
           ", \"shortDescription\": {\"text\": " + Json(rule.description) + "}}";
    sep = ",\n";
  }
  out += "]}},\n";
  char cwd[4096];
  // When getcwd fails, the base is left out and the rest of the document is still written.
  if (getcwd(cwd, sizeof(cwd)) != nullptr) {
    std::string dir = cwd;
    if (dir.back() != '/') dir += '/';
    out += "  \"originalUriBaseIds\": {\"%SRCROOT%\": {\"uri\": " + Json(FileUri(dir)) + "}},\n";
  }
  // A run that could not go on did not execute successfully; one that
  // found invalid files did.
  out += "  \"invocations\": [{\"executionSuccessful\": " +
         std::string(status == 2 ? "false" : "true") + ", \"exitCode\": " + std::to_string(status);
  if (!error.empty()) {
    out += ", \"toolExecutionNotifications\": [{\"level\": \"error\", \"message\": {\"text\": " +
           Json(Escape(error)) + "}}]";
  }
  out += "}],\n  \"results\": [";
  // The separator is shared by both loops, so a report without diagnostics leaves no stray comma.
  sep = "\n";
  for (const FileReport& report : reports) {
    for (const Diagnostic& d : report.diagnostics) {
      out += sep + SarifResult(report, d);
      sep = ",\n";
    }
  }
  out += "],\n  \"properties\": {\"daemon\": " + Json(options.daemon) +
         ", \"strict\": " + (options.strict ? "true" : "false") +
         ", \"status\": " + std::to_string(status) + ", \"files\": [";
  sep = "\n";
  // Files without diagnostics have no result above, so this list is where their verdicts appear.
  for (const FileReport& report : reports) {
    out += sep;
    out += "    {\"uri\": " + Json(FileUri(report.path)) + ", \"file\": " + Json(report.path) +
           ", \"role\": " + Json(report.role) + ", \"verdict\": " + Json(report.verdict) + "}";
    sep = ",\n";
  }
  return out + "]}\n }]}\n";
}

}  // namespace

std::string Document(const Options& options, int status, const std::vector<FileReport>& reports,
                     const std::string& error) {
  return options.format == Format::kSarif ? SarifDocument(options, status, reports, error)
                                          : JsonDocument(options, status, reports, error);
}

// The text has static storage, so the caller must not free it.
const char* OutOfMemoryDocument(Format format) {
  if (format == Format::kSarif) {
    return "{\"version\": \"2.1.0\",\n \"runs\": [{\n"
           "  \"tool\": {\"driver\": {\"name\": \"hixutil-check\"}},\n"
           "  \"invocations\": [{\"executionSuccessful\": false, \"exitCode\": 2,"
           " \"toolExecutionNotifications\": [{\"level\": \"error\","
           " \"message\": {\"text\": \"out of memory\"}}]}],\n"
           "  \"results\": []\n }]}\n";
  }
  return "{\"daemon\": null, \"strict\": false, \"status\": 2, \"error\": \"out of memory\",\n"
         " \"files\": [\n ]}\n";
}

std::string FileUri(const std::string& path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out = !path.empty() && path[0] == '/' ? "file://" : "";
  for (const char c : path) {
    // Where char is signed, a byte above 0x7F would be negative and index kHex out of bounds; as
    // unsigned, 0xC3 gives "%C3".
    const auto b = static_cast<unsigned char>(c);
    if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~' || c == '/') {
      out += c;
    } else {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0xf];
    }
  }
  return out;
}

}  // namespace check
