// hixutil-analyze: what a recording of hixutil-listen --csv says about a
// daemon's timing, as tables, a JSON document, gates for a CI job and a
// page of plots.
//
//   hixutil-analyze [--format=json] [--html FILE] [GATES] [RECORDING]
//
// One pass over the recording (tools/common/recording.h) feeds the figures
// (analysis.h); the outputs and the gates are in report.h, the page in
// page.h.

#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>
#include <string>
#include <vector>

#include "tools/analyze/analysis.h"
#include "tools/analyze/page.h"
#include "tools/analyze/report.h"
#include "tools/common/escape.h"
#include "tools/common/options.h"
#include "tools/common/recording.h"
#include "tools/listen/view.h"
#include "util/open_file.h"

namespace {

constexpr const char* kProg = "hixutil-analyze";

const char kUsage[] =
    "usage: hixutil-analyze [--format=text|json] [--html FILE] [--display WxH]\n"
    "                       [--kind KIND] [--max-gap MS] [--expect-rate HZ]\n"
    "                       [--rate-tolerance PERCENT] [--max-p99 MS] [RECORDING]\n"
    "\n"
    "Tells what RECORDING (written by hixutil-listen --csv; standard input when it\n"
    "is not given or is -) says about the daemon's timing, for each kind of record:\n"
    "the count, the first and last time, the rate, the interval between records\n"
    "(p50, p90, p99, largest, mean, standard deviation), the gaps (intervals over\n"
    "--max-gap, or over three times the median), the time running backwards, each\n"
    "field's smallest, largest and mean value, and the points off the display.\n"
    "\n"
    "  --format=text|json       tables (default) or one JSON document\n"
    "  --html FILE              also write a page of plots and the tables to FILE\n"
    "  --display WxH            the display the points should stay on (default: the\n"
    "                           size the points carry)\n"
    "  --kind KIND              the kind the gates look at (default: the kind with\n"
    "                           the most records)\n"
    "  --max-gap MS             a gap is an interval over MS milliseconds; gate: none\n"
    "  --expect-rate HZ         gate: the rate is HZ, within --rate-tolerance\n"
    "  --rate-tolerance PERCENT of --expect-rate (default 10)\n"
    "  --max-p99 MS             gate: the p99 interval is at most MS milliseconds\n"
    "  --help, --version\n"
    "\n"
    "A row that cannot be read is told as RECORDING:LINE: and what is wrong, at most\n"
    "100 of one kind (the rest are counted); the other rows are analysed. Each\n"
    "broken gate is one line on standard error, RECORDING:LINE: KIND: GATE broken:\n"
    "and where.\n"
    "\n"
    "Exit status: 0 when every gate holds, 1 when one is broken, 2 for a usage error\n"
    "or a recording that cannot be read (or holds no row that can), or an --html\n"
    "FILE that cannot be written.\n";

// The gates hold --max-gap in milliseconds; main copies it to the settings in nanoseconds after
// parsing.
struct Options {
  std::string recording;  // empty: standard input
  bool json = false;
  std::string html;
  analyze::Settings settings;
  analyze::Gates gates;
};

// Reads a positive number of milliseconds, hertz or percent, at most `max`.
bool ParsePositive(const std::string& text, double max, double* out) {
  char* end = nullptr;
  errno = 0;
  const double v = strtod(text.c_str(), &end);
  // The whole text must be a number: 12ms stops at the m, and an empty text leaves end at its
  // start. The range test is negated as a whole so that nan, for which both comparisons are false,
  // is refused too.
  if (errno != 0 || end == text.c_str() || *end != '\0' || !(v > 0 && v <= max)) return false;
  *out = v;
  return true;
}

// Writes `text` to `path` as the library's writers open a file
// (util/open_file.h); false with errno set when it cannot.
bool WriteFile(const std::string& path, const std::string& text) {
  FILE* f = hixutil::OpenForWriting(path.c_str(), "wb", true);
  if (f == nullptr) return false;
  const bool wrote = fwrite(text.data(), 1, text.size(), f) == text.size();
  const int err = errno;
  // fclose writes out what is still buffered, so a full disk may show only here. It comes first in
  // the condition so that the file is closed after a short write too; errno then goes back to the
  // value saved before the close.
  if (fclose(f) != 0 || !wrote) {
    if (!wrote) errno = err;
    return false;
  }
  return true;
}

void Tell(const std::string& line) {
  fprintf(stderr, "%s\n", line.c_str());
}

// Reads the recording to its end, works out the figures, checks the gates, then writes the page
// and the report. Returns the exit status: a broken gate makes it 1 and the run goes on, while
// stop ends the run with 2.
int Run(const Options& options) {
  const std::string name = options.recording.empty() ? "-" : options.recording;
  const std::string shown = tools::Escape(name);
  analyze::Source source;
  source.shown_name = shown;
  // Ends the run: the message on standard error, and the document with it.
  auto stop = [&](const std::string& error, const analyze::Figures* figures) {
    // With JSON asked for, standard output gets a document on failure too. source is captured by
    // reference, so the line counts filled in later appear in it; figures is null until they have
    // been worked out.
    fprintf(stderr, "%s: %s\n", kProg, error.c_str());
    if (options.json)
      fputs(analyze::JsonReport(figures, name, source, {}, 2, error).c_str(), stdout);
    return 2;
  };
  FILE* in = stdin;
  if (!options.recording.empty() && options.recording != "-") {
    in = fopen(options.recording.c_str(), "r");
    // fopen can succeed on a directory, where only reading would fail. errno is set after fclose,
    // which may change it, so that the message below gives the directory as the cause.
    struct stat st;
    if (in != nullptr && fstat(fileno(in), &st) == 0 && S_ISDIR(st.st_mode)) {
      fclose(in);  // opens, but cannot be read
      in = nullptr;
      errno = EISDIR;
    }
    if (in == nullptr) return stop("cannot read " + shown + ": " + strerror(errno), nullptr);
  }
  tools::RecordingReader reader(in, name, Tell);
  analyze::Settings settings = options.settings;
  settings.keep_drawing = !options.html.empty();
  analyze::Analysis analysis(settings);
  tools::RecordingRow row;
  if (reader.ReadHeader()) {
    while (reader.Next(&row)) analysis.Add(row.kind, row.time_ns, row.line, row.fields, row.arg);
  }
  // Finish is asked even when the header was refused, since its result picks the message below.
  // The reader was given in, so the file is closed only afterwards.
  const tools::RecordingEnd end = reader.Finish();
  if (in != stdin) fclose(in);
  // Filled in before the checks below so that a failure document carries the counts as well.
  source.lines = reader.lines();
  source.refused = reader.refused();
  if (!reader.header_ok() || end != tools::RecordingEnd::kRead) {
    // The reader has told why.
    return stop("nothing analysed: " + shown +
                    (end == tools::RecordingEnd::kReadError ? " could not be read to its end"
                     : end == tools::RecordingEnd::kEmpty   ? " is empty"
                     : end == tools::RecordingEnd::kNoRows  ? " holds no records"
                                                            : " is not a recording"),
                nullptr);
  }
  if (analysis.rows() == 0)
    return stop("nothing analysed: no row of " + shown + " can be read", nullptr);
  const analyze::Figures figures = analysis.Finish();
  const std::vector<analyze::GateResult> gates = analyze::CheckGates(figures, options.gates);
  int status = 0;
  for (const analyze::GateResult& g : gates) {
    // A broken gate does not stop the others from being told, nor the page and the report from
    // being written.
    if (g.held) continue;
    Tell(analyze::GateLine(shown, g));
    status = 1;
  }
  // The page comes before the report: if it cannot be written, stop prints the only JSON document,
  // with the figures and the error. In the other order a second document would follow the first on
  // standard output.
  if (!options.html.empty() && !WriteFile(options.html, analyze::Page(figures, source, gates)))
    return stop("cannot write " + tools::Escape(options.html) + ": " + strerror(errno), &figures);
  if (options.json) {
    fputs(analyze::JsonReport(&figures, name, source, gates, status, "").c_str(), stdout);
  } else {
    fputs(analyze::TextReport(figures, source, gates).c_str(), stdout);
  }
  return status;
}

}  // namespace

// Parses the arguments into Options and hands them to Run. A rejected argument is answered after
// the loop; args.ok() is asked before a value is judged, so that a rejection already made is not
// followed by another about the same value.
int main(int argc, char** argv) {
  Options options;
  std::string format = "text", display, kind, number;
  tools::ArgReader args(kProg, argc, argv);
  bool json_asked = false;
  while (args.Next()) {
    int status = 0;
    if (tools::HelpOrVersion(args, kProg, kUsage, &status)) return status;
    // A numeric option sets only target, max and what; the shared check at the end of the loop
    // parses number and stores it. Declared inside the loop, target does not carry over to the
    // next argument.
    double* target = nullptr;
    double max = 0;
    const char* what = "";
    if (args.Value("--format", &format)) {
      json_asked = format == "json";
      if (args.ok() && format != "text" && format != "json")
        args.Reject("--format wants text or json, not '" + format + "'");
    } else if (args.Path("--html", &options.html)) {
    } else if (args.Value("--display", &display)) {
      if (args.ok() && !tools::ParseDisplay(display.c_str(), &options.settings.display_w,
                                            &options.settings.display_h))
        args.Reject("--display wants WIDTHxHEIGHT, each from 1 to 1000000, not '" + display + "'");
    } else if (args.Value("--kind", &kind)) {
      if (args.ok() && !tools::KindFromName(kind, &options.gates.kind))
        args.Reject("--kind wants point, event, gesture, hover or azimuth, not '" + kind + "'");
    } else if (args.Value("--max-gap", &number)) {
      target = &options.gates.max_gap_ms, max = 1e9, what = "milliseconds";
    } else if (args.Value("--expect-rate", &number)) {
      target = &options.gates.expect_rate_hz, max = 1e9, what = "hertz";
    } else if (args.Value("--rate-tolerance", &number)) {
      target = &options.gates.rate_tolerance_percent, max = 100, what = "a percentage";
    } else if (args.Value("--max-p99", &number)) {
      target = &options.gates.max_p99_ms, max = 1e9, what = "milliseconds";
    } else if (!args.IsOption() || args.arg() == "-") {
      // A lone - is taken as a path here and means standard input in Run. An empty path is refused
      // because Run would take it as standard input too, so a script passing an empty variable
      // could wait there for data.
      if (!options.recording.empty()) args.Reject("give one RECORDING, not two");
      options.recording = args.arg();
      if (args.ok() && options.recording.empty()) args.Reject("RECORDING needs a path, not ''");
    } else {
      args.RejectUnknown();
    }
    if (target != nullptr && args.ok()) {
      char limit[32];
      // The limit is shown in short form: 100 stays 100, and 1e9 becomes 1e+09.
      snprintf(limit, sizeof(limit), "%g", max);
      if (!ParsePositive(number, max, target))
        args.Reject(args.arg() + " wants " + what + " above 0, at most " + limit + ", not '" +
                    number + "'");
    }
  }
  options.json = format == "json";
  if (!args.ok()) {
    // A usage error also yields a JSON document on standard output when that format was asked for.
    if (json_asked)
      fputs(analyze::JsonReport(nullptr, options.recording, {}, {}, 2,
                                args.problem() + " (try --help)")
                .c_str(),
            stdout);
    return args.Fail();
  }
  // A value below 0 leaves max_gap_ns at -1, which selects three times the median. 2.5 ms becomes
  // 2500000 ns, and the largest accepted value, 1e9 ms, is 1e15 ns and fits int64_t.
  if (options.gates.max_gap_ms >= 0)
    options.settings.max_gap_ns = llround(options.gates.max_gap_ms * 1e6);
  try {
    return Run(options);
  } catch (const std::bad_alloc&) {
    // What the run held is released by now.
    fprintf(stderr, "%s: out of memory\n", kProg);
    // The document is fixed text because building one with JsonReport would need memory again.
    if (options.json)
      fputs(
          "{\"file\": null, \"lines\": 0, \"rows\": 0, \"refused\": 0, \"start\": null, "
          "\"seconds\": null, \"kinds\": {}, \"gated_kind\": null, \"gates\": [], "
          "\"status\": 2, \"error\": \"out of memory\"}\n",
          stdout);
    return 2;
  }
}
