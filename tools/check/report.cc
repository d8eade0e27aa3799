/*
 * Builds diagnostics from what the checks find and writes a file's report as text or as a JSON
 * element. At and AtEnd make a diagnostic; FileReport::Keep counts it under the string
 * DiagnosticKind gives and holds it back once that kind is over the limit. SortDiagnostics folds
 * the held-back ones into the list and orders it, so it must run after the last Keep and before
 * PrintText or JsonReport, which read only the list.
 */
#include "tools/check/report.h"

#include <limits.h>
#include <stdio.h>

#include <algorithm>

namespace check {

namespace {

// In the order of the enum; a test checks that ids are unique and none is
// left out.
constexpr RuleInfo kRules[] = {
    {"unreadable", "a file that cannot be read as start-up reads it"},
    {"daemon-name", "a daemon name that none of the daemon-specific rules know"},
    {"not-writable", "a configuration that start-up cannot open for reading and writing"},
    {"ignored-line", "a key line indented with a blank, which start-up ignores"},
    {"empty-key", "a line starting with a tab, which start-up reads as an empty key"},
    {"unknown-key", "a key that start-up does not know and skips"},
    {"not-a-key-line", "a line that is neither a key line, a comment nor blank"},
    {"no-value", "a key line without its [VALUE]"},
    {"unclosed-value", "a value that no ] closes"},
    {"value-too-long", "a value longer than its field holds, which start-up cuts"},
    {"keyword-case", "raw written in other capitals, which start-up compares exactly"},
    {"nul-byte", "a NUL byte, after which start-up reads nothing"},
    {"duplicate-key", "a key given more than once"},
    {"failed-line", "a line whose value does not convert as its key needs"},
    {"parse-rejected", "a file that start-up's parser rejects as a whole"},
    {"number-not-as-written",
     "a value that start-up reads as a number other than written: text after the number, a "
     "hexadecimal prefix, or a number outside its field's range"},
    {"entry-not-as-written",
     "a form-factor entry that start-up reads otherwise than written: text after its three "
     "numbers, a port outside its range, or a coordinate that is not finite"},
    {"list-item-not-as-written",
     "an item of a value list that the reader using it takes otherwise than written: a byte "
     "outside 0 to 255, text after the number, a hexadecimal prefix, a number beyond 32 bits, "
     "or an empty item or a stop that makes the readers count the items differently"},
    {"count-above-limit", "a microphone or speaker count above the 10 or 4 supported"},
    {"negative-count", "a negative microphone or speaker count, which finds no entry"},
    {"count-without-entries", "a count of entries that no line gives or no key can give"},
    {"entry-beyond-count", "a form-factor entry beyond its count, which start-up never uses"},
    {"duplicate-port", "two counted form-factor entries with the same port"},
    {"no-form-factor-keys", "a form factor without any form-factor key"},
    {"not-a-form-factor", "a daemon configuration given as the form factor"},
    {"validation", "a rule of validation that the configuration fails"},
    {"value-list", "a value list that validation cannot read"},
    {"missing-key", "a key that validation needs and the file lacks"},
    {"link-file", "a link file that start-up cannot follow to a configuration"},
    {"link-path", "a path in the link file that start-up opens otherwise than written"},
    {"pattern", "a pattern file that the daemon cannot load"},
    {"data-dir", "a data directory in which the daemon cannot write its PID file"},
};
// Compares the number of rows only, so kDataDir must stay the last rule, and a new row must stand
// at its rule's place: Describe indexes the table by the enum's value, without a bounds check.
static_assert(sizeof(kRules) / sizeof(kRules[0]) == static_cast<size_t>(Rule::kDataDir) + 1,
              "one row for each rule");

}  // namespace

RuleTableView Rules() {
  return {kRules, kRules + sizeof(kRules) / sizeof(kRules[0])};
}

const RuleInfo& Describe(Rule rule) {
  return kRules[static_cast<size_t>(rule)];
}

Diagnostic At(Rule rule, int line, bool error, const std::string& key, const std::string& text) {
  // The values follow the order of Diagnostic's fields: the first false is at_end, the last one
  // stops.
  Diagnostic d = {rule, line, false, error, key, text, std::nullopt, std::nullopt, false};
  return d;
}

Diagnostic AtEnd(Rule rule, bool error, const std::string& key, const std::string& text) {
  Diagnostic d = At(rule, 0, error, key, text);
  d.at_end = true;
  return d;
}

// Severity and placement lead the string, so an error and a warning with the same words are
// counted apart.
std::string DiagnosticKind(const Diagnostic& d) {
  std::string kind = d.error ? "E" : "W";
  kind += d.at_end ? "$" : ":";
  const std::string& text = d.text;
  for (size_t i = 0; i < text.size(); ++i) {
    // The key is tested before digits are dropped, so a key with digits in it still matches whole.
    // With key gain2, "gain2: expected 3, actual 12" gives the same kind as "gain3: expected 4,
    // actual 5" with key gain3.
    if (!d.key.empty() && text.compare(i, d.key.size(), d.key) == 0) {
      kind += '\1';
      i += d.key.size() - 1;
      continue;
    }
    const char c = text[i];
    // Quoted text may hold anything, so the kind ends at its opening mark; wording after it no
    // longer tells two diagnostics apart.
    if (c == '[' || c == '\'') break;
    if (c < '0' || c > '9') kind += c;
  }
  return kind;
}

void SortDiagnostics(FileReport* report) {
  for (auto& entry : report->omitted) {
    FileReport::Omitted& o = entry.second;
    // With a limit of 100 and 103 of a kind seen, count is 3: the 101st is shown and its text says
    // "and 2 more". A single one held back is shown as it is, since a note would take its place
    // for nothing.
    if (o.count > 1) {
      o.first.text += " (and " + std::to_string(o.count - 1) + " more like it";
      if (o.first.line > 0) o.first.text += " up to line " + std::to_string(o.last_line);
      o.first.text += ", not shown; --max-diagnostics=0 shows them all)";
    }
    report->diagnostics.push_back(std::move(o.first));
  }
  report->omitted.clear();
  auto rank = [](const Diagnostic& d) { return d.at_end ? INT_MAX : d.line; };
  std::stable_sort(report->diagnostics.begin(), report->diagnostics.end(),
                   [&](const Diagnostic& a, const Diagnostic& b) { return rank(a) < rank(b); });
}

void PrintText(const FileReport& report, bool with_log) {
  if (with_log) {
    for (const LogLine& line : report.log) PrintLogLine(line);
  }
  for (const Diagnostic& d : report.diagnostics) {
    std::string where = Escape(report.path) + (d.line > 0 ? ":" + std::to_string(d.line) : "");
    // The path is escaped here but the text is printed as it stands, so whoever builds a
    // diagnostic escapes what it quotes from a file.
    fprintf(stderr, "%s: %s: %s\n", where.c_str(), d.error ? "error" : "warning", d.text.c_str());
  }
  // main gives standard error a full buffer; without this flush the verdict on standard output
  // could come out before the diagnostics it sums up.
  fflush(stderr);
}

std::string JsonReport(const FileReport& report) {
  std::string out = "    {\"file\": " + Json(report.path) + ", \"role\": " + Json(report.role) +
                    ", \"verdict\": " + Json(report.verdict) + ",\n     \"diagnostics\": [";
  const char* sep = "";
  for (const Diagnostic& d : report.diagnostics) {
    out += sep;
    out += "\n      {\"line\": " + (d.line > 0 ? std::to_string(d.line) : "null") +
           ", \"severity\": " + Json(d.error ? "error" : "warning") +
           ", \"key\": " + (d.key.empty() ? "null" : Json(d.key)) + ", \"text\": " + Json(d.text) +
           ",\n       \"rule\": " + Json(Describe(d.rule).id) +
           ", \"expected\": " + JsonOrNull(d.expected) + ", \"actual\": " + JsonOrNull(d.actual) +
           ", \"stops\": " + (d.stops ? "true" : "false") + "}";
    sep = ",";
  }
  out += "],\n     \"log\": [";
  sep = "";
  for (const LogLine& line : report.log) {
    out += sep;
    out += "\n      " + Json(Escape(DeviceForm(line)));
    sep = ",";
  }
  // No newline or comma follows the element; joining the elements is left to the caller.
  return out + "]}";
}

}  // namespace check
