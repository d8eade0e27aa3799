// A file's report: its diagnostics, bounded by kind, and its text and JSON
// forms.
#ifndef HIXUTIL_TOOLS_CHECK_REPORT_H_
#define HIXUTIL_TOOLS_CHECK_REPORT_H_

#include <stddef.h>
#include <stdint.h>

#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tools/check/log_capture.h"

namespace check {

// The check that a diagnostic comes from. Each has a stable id, which the
// JSON and SARIF forms name, and a line that says what it finds.
enum class Rule : uint8_t {
  kUnreadable,
  kDaemonName,
  kNotWritable,
  kIgnoredLine,
  kEmptyKey,
  kUnknownKey,
  kNotKeyLine,
  kNoValue,
  kUnclosedValue,
  kValueTooLong,
  kKeywordCase,
  kNulByte,
  kDuplicateKey,
  kFailedLine,
  kParseRejected,
  kNumberNotAsWritten,
  kEntryNotAsWritten,
  kListItemNotAsWritten,
  kCountAboveLimit,
  kNegativeCount,
  kCountWithoutEntries,
  kEntryBeyondCount,
  kDuplicatePort,
  kNoFormFactorKeys,
  kNotAFormFactor,
  kValidation,
  kValueList,
  kMissingKey,
  kLinkFile,
  kLinkPath,
  kPattern,
  kDataDir,
};

struct RuleInfo {
  const char* id;           // "unknown-key"
  const char* description;  // one sentence
};

// Every rule, in the order of the enum.
struct RuleTableView {
  const RuleInfo* begin_;
  const RuleInfo* end_;
  const RuleInfo* begin() const { return begin_; }
  const RuleInfo* end() const { return end_; }
  size_t size() const { return static_cast<size_t>(end_ - begin_); }
};
RuleTableView Rules();
const RuleInfo& Describe(Rule rule);

// What a diagnostic ends with where start-up stops.
constexpr const char* kStopsHere = "; start-up stops here";

struct Diagnostic {
  Rule rule = Rule::kValidation;
  int line = 0;         // 0 where no line applies
  bool at_end = false;  // a diagnostic of the whole file that follows the line ones
  bool error = false;
  std::string key;  // empty where no key applies
  std::string text;
  // What the rule expects and what start-up has, as texts, where the rule
  // tells them; none where it does not.
  std::optional<std::string> expected, actual;
  // Start-up stops here: the text ends in kStopsHere, which FileReport::Keep
  // puts there.
  bool stops = false;
};

// A diagnostic of one line (0: of the whole file, where it has no line).
Diagnostic At(Rule rule, int line, bool error, const std::string& key, const std::string& text);
// A diagnostic of the whole file that follows those of its lines.
Diagnostic AtEnd(Rule rule, bool error, const std::string& key, const std::string& text);

// Diagnostics of one kind share their wording once the key, the numbers and
// the quoted values are taken out: "unknown key x; start-up skips it" and
// "unknown key y; start-up skips it" are of one kind.
std::string DiagnosticKind(const Diagnostic& d);

struct FileReport {
  // At most `max_per_kind` diagnostics of one kind are kept (0: all); the
  // rest are counted.
  FileReport(std::string file, const char* file_role, size_t max_per_kind)
      : path(std::move(file)), role(file_role), max_kind(max_per_kind) {}

  std::string path;
  const char* role;  // "configuration" or "form factor"
  const char* verdict = "valid";
  std::vector<Diagnostic> diagnostics;
  std::vector<LogLine> log;
  bool unreadable = false;
  size_t max_kind;
  struct Omitted {
    Diagnostic first;  // the first not kept
    size_t count;
    int last_line;
  };
  std::unordered_map<std::string, size_t> kinds;  // diagnostics seen of each kind
  std::unordered_map<std::string, Omitted> omitted;

  void Add(Rule rule, int line, bool error, const std::string& key, const std::string& text) {
    Keep(At(rule, line, error, key, text));
  }
  void AddAtEnd(Rule rule, bool error, const std::string& key, const std::string& text) {
    Keep(AtEnd(rule, error, key, text));
  }
  void Keep(Diagnostic d) {
    if (d.stops) d.text += kStopsHere;
    if (max_kind > 0) {
      std::string kind = DiagnosticKind(d);
      if (++kinds[kind] > max_kind) {
        auto it = omitted.find(kind);
        if (it == omitted.end()) {
          const int at = d.line;
          omitted.emplace(std::move(kind), Omitted{std::move(d), 1, at});
        } else {
          ++it->second.count;
          it->second.last_line = d.line;
        }
        return;
      }
    }
    diagnostics.push_back(std::move(d));
  }
  bool HasWarning() const {
    for (const Diagnostic& d : diagnostics) {
      if (!d.error) return true;
    }
    return false;
  }
};

// Diagnostics of the whole file first, then in line order, then those about
// what the file lacks; the order of the pass is kept among equals. Each kind
// with diagnostics not kept gets one in their place, at the first of them,
// that counts them.
void SortDiagnostics(FileReport* report);

// Prints the report's diagnostics to standard error (after the caught log
// lines, with `with_log`).
void PrintText(const FileReport& report, bool with_log);

// The report as one element of the JSON document's "files".
std::string JsonReport(const FileReport& report);

}  // namespace check

#endif  // HIXUTIL_TOOLS_CHECK_REPORT_H_
