// hixutil-check: checks daemon configurations on a host as start-up checks
// them on the device, with the library's own parser and validation, and
// points at the line of each problem.
//
//   hixutil-check --daemon NAME [--form-factor FILE] [--strict]
//                 [--format=text|json|sarif] [--log] [--dump] [--max-diagnostics N]
//                 CONFIG...
//
// The verdict of a file is the library's: the form factor is loaded as
// start-up loads it (by default form_factor.cfg in the library's data
// directory), and every configuration is parsed over a fresh copy of it,
// since form-factor keys in a configuration amend it, then validated. The
// library reports through its log; those lines are captured and tied to the
// lines of the file by a pass of the checker's own over the text, which
// splits each line with the library's line splitter and looks its key up in
// the library's key table.

#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <new>
#include <string>
#include <vector>

#include "config/parse.h"
#include "hixutil/config.h"
#include "hixutil/validation.h"
#include "tools/check/config_check.h"
#include "tools/check/data_dir.h"
#include "tools/check/document.h"
#include "tools/check/files.h"
#include "tools/check/line_pass.h"
#include "tools/check/log_capture.h"
#include "tools/check/report.h"
#include "tools/check/rule_walk.h"
#include "tools/check/suggest.h"
#include "tools/check/text.h"
#include "tools/common/options.h"
#include "util/data_dir.h"

namespace check {
namespace {

const char kUsage[] =
    "usage: hixutil-check --daemon NAME [--form-factor FILE] [--strict]\n"
    "                     [--format=text|json|sarif] [--log] [--dump]\n"
    "                     [--max-diagnostics N] CONFIG...\n"
    "       hixutil-check --daemon NAME --data-dir DIR --link FILE [--pattern-dir DIR]\n"
    "                     [--strict] [--format=text|json|sarif] [--log] [--dump]\n"
    "                     [--max-diagnostics N]\n"
    "\n"
    "Checks each daemon configuration file CONFIG as daemon start-up does: parses\n"
    "it over the device's form factor and validates it with the rules of the\n"
    "daemon NAME (tamo, Gesture, hovering, P2P; any other name gets the rules\n"
    "common to all daemons). Each problem is one line on standard error,\n"
    "FILE:LINE: error: TEXT or FILE:LINE: warning: TEXT (FILE: ... where no line\n"
    "applies); errors are what makes start-up refuse the file, warnings what it\n"
    "accepts but is almost surely a mistake. Every rule is checked, not only up to\n"
    "the first that fails: the failure at which start-up stops ends in\n"
    "'; start-up stops here'. Then one verdict line per file goes to standard\n"
    "output: CONFIG: valid, or CONFIG: invalid; the verdict is start-up's.\n"
    "\n"
    "With --data-dir, checks what start-up (hix_util_daemon_init) reads on the\n"
    "device for one daemon, in its order, and stops where start-up stops: the form\n"
    "factor DIR/form_factor.cfg, the link file FILE (its first word, within its\n"
    "first 499 bytes, is the configuration's path; a relative path is taken from /),\n"
    "the configuration it names (opened for reading and writing), then what the\n"
    "daemon reads next: the pattern file the configuration names (when its\n"
    "vek_rx_pattern_size is not 0) and whether DIR takes the daemon's PID file (the\n"
    "daemon may write in it, and its path is short enough to leave room for the\n"
    "file's name: at most PATH_MAX less 257 bytes). A verdict line is printed for\n"
    "the configuration, and for any other file that fails.\n"
    "\n"
    "  --daemon NAME       the daemon the configurations belong to (required)\n"
    "  --form-factor FILE  the form factor (default: form_factor.cfg in the data\n"
    "                      directory, " HIXUTIL_DATA_DIR
    ")\n"
    "  --data-dir DIR      check the daemon's data directory DIR (with --link; no\n"
    "                      CONFIG and no --form-factor)\n"
    "  --link FILE         the link file the daemon hands start-up\n"
    "  --pattern-dir DIR   the folder the daemon reads its pattern file from\n"
    "                      (default: the configuration's folder)\n"
    "  --strict            warnings count as failures\n"
    "  --format=json       one JSON document on standard output instead: per file\n"
    "                      its role, verdict, diagnostics and the library's log lines\n"
    "  --format=sarif      one SARIF 2.1.0 document on standard output instead, for\n"
    "                      code-scanning services: each diagnostic a result\n"
    "  --format=text       the default\n"
    "  --log               also print the library's own log lines, as the device\n"
    "                      logs them, before each file's diagnostics\n"
    "  --dump              also print what each configuration really sets: one\n"
    "                      'key value' line for each of the 83 keys\n"
    "  --max-diagnostics N at most N diagnostics of one kind per file (default\n"
    "                      100), then one that counts the rest; 0 shows them all\n"
    "  --help, --version\n"
    "\n"
    "Text echoed from a file, file names included, has every byte outside\n"
    "printable ASCII escaped (\\t, \\r, \\xNN).\n"
    "\n"
    "Exit status: 0 when every file is valid, 1 when any fails parsing or\n"
    "validation (or has a warning, with --strict; with --data-dir also when the\n"
    "form factor, the link file, the configuration, the pattern or the data\n"
    "directory fails), 2 for a usage error, a file that cannot be read (without\n"
    "--data-dir), or a run that cannot go on (out of memory); with --format=json\n"
    "or --format=sarif that error is in the document too.\n";

// Ends a run early: the error on standard error, and with --format=json or
// --format=sarif also the document, the error in it. Returns the exit
// status, 2.
int Stop(const Options& options, const std::vector<FileReport>& reports, const std::string& error) {
  fprintf(stderr, "%s: %s\n", kProg, Escape(error).c_str());
  fflush(stderr);
  if (options.document()) fputs(Document(options, 2, reports, error).c_str(), stdout);
  return 2;
}

int Run(int argc, char** argv, Options& options) {
  tools::ArgReader args(kProg, argc, argv);
  std::string format = "text";
  while (args.Next()) {
    int status = 0;
    if (tools::HelpOrVersion(args, kProg, kUsage, &status)) return status;
    if (args.Value("--daemon", &options.daemon)) {
      options.have_daemon = true;
    } else if (args.Path("--form-factor", &options.form_file) || args.Value("--format", &format)) {
    } else if (args.Number("--max-diagnostics", 0, LONG_MAX, &options.max_diagnostics)) {
    } else if (args.Path("--data-dir", &options.data_dir) || args.Path("--link", &options.link) ||
               args.Path("--pattern-dir", &options.pattern_dir)) {
    } else if (args.Flag("--dump")) {
      options.dump = true;
    } else if (args.Flag("--strict")) {
      options.strict = true;
    } else if (args.Flag("--log")) {
      options.log = true;
    } else if (args.Flag("--")) {
      options.configs.insert(options.configs.end(), args.Rest(), args.End());
      args.SkipRest();
    } else if (args.IsOption()) {
      args.RejectUnknown();
    } else {
      options.configs.push_back(args.arg());
    }
  }
  if (format == "json") {
    options.format = Format::kJson;
  } else if (format == "sarif") {
    options.format = Format::kSarif;
  } else if (args.ok() && format != "text") {
    args.Reject("--format wants text, json or sarif, not '" + format + "'");
  }
  if (args.ok() && !options.have_daemon) args.Reject("--daemon is required");
  const bool data_dir = !options.data_dir.empty();
  if (args.ok() && data_dir && options.link.empty()) args.Reject("--data-dir needs --link");
  if (args.ok() && !data_dir && (!options.link.empty() || !options.pattern_dir.empty()))
    args.Reject("--link and --pattern-dir go with --data-dir");
  if (args.ok() && data_dir && !options.form_file.empty())
    args.Reject("--form-factor cannot go with --data-dir, whose form factor start-up reads");
  if (args.ok() && data_dir && !options.configs.empty())
    args.Reject("--data-dir checks the configuration that the link file names; give no CONFIG");
  if (args.ok() && !data_dir && options.configs.empty()) args.Reject("no configuration file given");
  if (args.ok() && options.document() && options.dump)
    args.Reject("--dump cannot go with --format=" + format);
  if (!args.ok()) {
    if (options.document())
      fputs(Document(options, 2, {}, args.problem() + " (try --help)").c_str(), stdout);
    return args.Fail();
  }
  const size_t max_kind = static_cast<size_t>(options.max_diagnostics);

  std::vector<FileReport> reports;
  std::string form_path = options.form_file;
  if (data_dir) {
    while (options.data_dir.size() > 1 && options.data_dir.back() == '/')
      options.data_dir.pop_back();
    form_path = options.data_dir + "/form_factor.cfg";
  } else if (form_path.empty()) {
    form_path = std::string(hixutil::DataDir()) + "/form_factor.cfg";
  }
  std::string why;
  FileText form_text;
  FILE* form_file = OpenAndRead(form_path, &form_text, &why);
  if (form_file != nullptr) fclose(form_file);
  FileReport form(form_path, "form factor", max_kind);
  if (form_file == nullptr && data_dir) {
    // Start-up's first step: a data directory without its form factor
    // stops every daemon.
    Diagnostic d =
        At(Rule::kUnreadable, 0, true, "", "start-up cannot open the form factor: " + why);
    d.stops = true;
    form.Keep(std::move(d));
    form.verdict = "invalid";
    reports.push_back(std::move(form));
    if (!options.document()) PrintText(reports.back(), options.log);
    if (!options.document()) printf("%s: invalid\n", Escape(form_path).c_str());
    if (options.document()) fputs(Document(options, 1, reports, "").c_str(), stdout);
    return 1;
  }
  if (form_file == nullptr)
    return Stop(options, reports, "cannot read the form factor " + form_path + ": " + why);

  FormStruct device = {};
  int loaded;
  {
    LogCapture capture(&form.log, max_kind);
    loaded = LoadFormFactor(form_path, &device);
  }
  if (g_log_lost) throw std::bad_alloc();
  Pass form_pass = WalkLines(form_text, &form);
  WarnDuplicates(form_pass, &form);
  CheckFormFactorKeys(form_pass, &form);
  CheckFormFactorCounts(form_pass, device, &form);
  ReportParse(form_pass, loaded == 0, form.log, &form);
  SortDiagnostics(&form);
  form.verdict = loaded == 0 ? "valid" : "invalid";
  reports.push_back(std::move(form));

  int status = 0;
  auto finish = [&](FileReport& report, bool always_verdict) {
    if (options.strict && report.verdict == std::string("valid") && report.HasWarning())
      report.verdict = "invalid";
    if (report.unreadable) {
      status = 2;
    } else if (report.verdict != std::string("valid") && status == 0) {
      status = 1;
    }
    if (options.document()) return;
    PrintText(report, options.log);
    if (!report.unreadable && (always_verdict || report.verdict != std::string("valid")))
      printf("%s: %s\n", Escape(report.path).c_str(), report.verdict);
    fflush(stdout);
  };
  // The form factor's verdict is printed only when it fails; then no
  // configuration is checked, as start-up stops there too.
  finish(reports.back(), false);
  if (loaded == 0 && data_dir) {
    CheckStartUpFiles(options, device, &reports, finish);
    if (g_log_lost) throw std::bad_alloc();
  } else if (loaded == 0) {
    for (const std::string& config : options.configs) {
      reports.emplace_back(config, "configuration", max_kind);
      CheckConfig(options, device, &reports.back());
      if (g_log_lost) throw std::bad_alloc();
      finish(reports.back(), true);
      // In text mode a report is done once printed.
      if (!options.document()) reports.back() = FileReport(config, "configuration", max_kind);
    }
  }

  if (options.document()) fputs(Document(options, status, reports, "").c_str(), stdout);
  return status;
}

}  // namespace
}  // namespace check

int main(int argc, char** argv) {
  // A file can give a line of diagnostics for each of its lines: standard
  // error is buffered, and flushed after each file's diagnostics.
  static char stderr_buffer[1 << 16];
  setvbuf(stderr, stderr_buffer, _IOFBF, sizeof(stderr_buffer));
  check::Options options;
  try {
    return check::Run(argc, argv, options);
  } catch (const std::bad_alloc&) {
    // What the run held is released by now; the document of the error is
    // small, and a fixed one stands in should even that fail.
    const std::string error = "out of memory";
    fprintf(stderr, "%s: %s\n", check::kProg, error.c_str());
    fflush(stderr);
    if (options.document()) {
      try {
        fputs(check::Document(options, 2, {}, error).c_str(), stdout);
      } catch (const std::bad_alloc&) {
        fputs(check::OutOfMemoryDocument(options.format), stdout);
      }
    }
    fflush(stdout);
    return 2;
  }
}
