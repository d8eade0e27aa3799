#include "tools/check/config_check.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include "config/key_table.h"
#include "config/parse.h"
#include "hixutil/validation.h"
#include "tools/check/files.h"
#include "tools/check/line_pass.h"
#include "tools/check/log_capture.h"
#include "tools/check/rule_walk.h"
#include "tools/check/suggest.h"
#include "tools/check/text.h"

namespace check {

// The daemon names that have rules of their own.
constexpr const char* kDaemons[] = {"tamo", "Gesture", "hovering", "P2P"};

namespace {

// The warnings every configuration gets from the daemon name and from how
// start-up opens it.
void WarnStartUp(const Options& options, FileReport* report) {
  bool known = false;
  for (const char* name : kDaemons) known = known || options.daemon == name;
  if (!known) {
    std::string guess = Nearest(options.daemon, kDaemons);
    report->Add(Rule::kDaemonName, 0, false, "",
                "daemon name '" + Escape(options.daemon) +
                    "' has no rules of its own (those are tamo, Gesture, hovering, P2P), so only "
                    "the rules common to all daemons apply" +
                    (guess.empty() ? "" : "; did you mean " + guess + "?"));
  }
  if (access(report->path.c_str(), R_OK | W_OK) != 0) {
    report->Add(Rule::kNotWritable, 0, false, "",
                std::string("start-up could not open this file: it opens it for reading and "
                            "writing (") +
                    strerror(errno) + ")");
  }
}

}  // namespace

void CheckConfig(const Options& options, const FormStruct& device, FileReport* report,
                 us_all_info* out, int* pattern_line) {
  const std::string& path = report->path;
  std::string why;
  FileText text;
  FILE* file = OpenAndRead(path, &text, &why);
  if (file == nullptr) {
    report->unreadable = true;
    report->verdict = "unreadable";
    report->Add(Rule::kUnreadable, 0, true, "", "cannot read the file: " + why);
    return;
  }
  // Form-factor keys in the configuration amend a copy of the device's.
  FormStruct form = device;
  us_all_info info;
  bool parsed, valid;
  {
    LogCapture capture(&report->log, report->max_kind);
    parsed = hixutil::ParseConfig(file, &info, &form) != -1;
    fclose(file);
    valid =
        parsed && vek_validation_cfg_file(path.c_str(), options.daemon.c_str(), &info, &form) == 0;
  }
  WarnStartUp(options, report);
  Pass pass = WalkLines(text, report);
  WarnDuplicates(pass, report);
  ReportParse(pass, parsed, report->log, report);
  if (parsed && !valid) ReportValidation(pass, info, form, options.daemon, report);
  SortDiagnostics(report);
  report->verdict = valid ? "valid" : "invalid";
  if (options.dump) Dump(info, form);
  if (out != nullptr) *out = info;
  if (pattern_line != nullptr) {
    const KeyLine* at = Lines(IndexKeys(pass), hixutil::FindKey("vek_rx_pattern")).winner;
    *pattern_line = at != nullptr ? at->line : 0;
  }
}

}  // namespace check
