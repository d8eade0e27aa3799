#include "tools/check/rule_walk.h"

#include <new>

#include "config/key_table.h"
#include "validation/validation_internal.h"

namespace check {

namespace {

// The key a validation parameter is about: its first word, which is the
// key for every rule except one spelt differently in its report.
const hixutil::KeyInfo* ParamKey(const std::string& param) {
  std::string word = param.substr(0, param.find(' '));
  if (word == "vek_rx_trasparent_data") word = "vek_rx_transparent_data";
  return hixutil::FindKey(word.c_str());
}

// A failure of the library's evaluation of every rule, its texts copied.
struct Failure {
  std::string param, expected, actual;
  bool list;  // a value list that could not be read
  int list_count;
  bool stops;  // the rule at which start-up stops
};

// Called by the library, which must see no exception.
void Collect(void* ctx, const hixutil::RuleFailure& f) {
  try {
    static_cast<std::vector<Failure>*>(ctx)->push_back(
        {f.param, f.expected != nullptr ? f.expected : "", f.actual != nullptr ? f.actual : "",
         f.expected == nullptr, f.list_count, f.stops_validation});
  } catch (const std::bad_alloc&) {
    g_log_lost = true;
  }
}

// Ties one failure to the line of its key.
void ReportFailure(const Pass& pass, const std::vector<KeyLines>& index, const Failure& f,
                   FileReport* report) {
  const hixutil::KeyInfo* key = ParamKey(f.param);
  const KeyLine* winner = key != nullptr ? Lines(index, key).winner : nullptr;
  std::string detail;
  if (f.list) {
    detail = winner != nullptr
                 ? "[" + pass.Value(*winner) + "] does not hold the " +
                       std::to_string(f.list_count) + " numbers that validation reads"
                 : "validation reads " + std::to_string(f.list_count) + " numbers from it";
    detail += ", so the rules that read them are not checked";
  } else {
    detail = "expected " + f.expected + ", actual " + f.actual;
  }
  const Rule rule = f.list ? Rule::kValueList : Rule::kValidation;
  Diagnostic d;
  if (key == nullptr) {
    d = AtEnd(rule, true, "",
              "validation rejects the file: " + Escape(f.param) + ": " + Escape(detail));
  } else {
    const KeyLines& lines = Lines(index, key);
    const KeyLine* at = lines.winner != nullptr ? lines.winner : lines.last;
    const std::string text = Escape(f.param) + ": " + Escape(detail);
    if (at != nullptr) {
      d = At(rule, at->line, true, key->name, text);
    } else {
      d = AtEnd(Rule::kMissingKey, true, key->name,
                "missing key " + std::string(key->name) +
                    " (start-up takes 0): " + (f.param == key->name ? Escape(detail) : text));
    }
  }
  if (!f.list) {
    d.expected = Escape(f.expected);
    d.actual = Escape(f.actual);
  }
  d.stops = f.stops;
  report->Keep(std::move(d));
}

}  // namespace

void ReportValidation(const Pass& pass, const us_all_info& info, const FormStruct& form,
                      const std::string& daemon, FileReport* report) {
  std::vector<Failure> failures;
  {
    // The list reader's lines are in the log of start-up's own validation.
    std::vector<LogLine> quiet;
    LogCapture capture(&quiet);
    hixutil::EvaluateEveryRule(report->path.c_str(), daemon.c_str(), &info, &form, &Collect,
                               &failures);
  }
  const std::vector<KeyLines> index = IndexKeys(pass);
  for (const Failure& f : failures) ReportFailure(pass, index, f, report);
}

}  // namespace check
