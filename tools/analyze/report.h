// hixutil-analyze's outputs of the figures (analysis.h): the gates a CI job
// fails on, the text tables and the JSON document. hixutil-listen
// --summary prints the same tables.
#ifndef HIXUTIL_TOOLS_ANALYZE_REPORT_H_
#define HIXUTIL_TOOLS_ANALYZE_REPORT_H_

#include <stdint.h>

#include <string>
#include <vector>

#include "tools/analyze/analysis.h"

namespace analyze {

// The rate gate's tolerance unless --rate-tolerance says otherwise: the
// rate is the mean over the whole recording, which a timer's jitter does
// not move, while a daemon that misses a tenth of its records does.
constexpr double kDefaultRateTolerancePercent = 10;

struct Gates {
  double max_gap_ms = -1;      // --max-gap; -1: none
  double expect_rate_hz = -1;  // --expect-rate
  double rate_tolerance_percent = kDefaultRateTolerancePercent;
  double max_p99_ms = -1;                  // --max-p99
  RecordKind kind = RecordKind::kUnknown;  // --kind; kUnknown: GatedKind()
  bool any() const { return max_gap_ms >= 0 || expect_rate_hz >= 0 || max_p99_ms >= 0; }
};

struct GateResult {
  std::string gate;  // "max-gap", "expect-rate", "max-p99"
  RecordKind kind = RecordKind::kUnknown;
  double limit = 0;        // the option's value
  bool has_value = false;  // the figure exists (two records or more)
  double value = 0;        // ms or Hz
  bool held = false;
  bool has_where = false;
  int64_t at_ns = 0;  // from the recording's first row
  long long line = 0;
  std::string text;  // what broke, for the line that tells it
};

// The kind the gates look at: `asked`, or else the kind with the most
// records (the first in RecordKind's order on a tie).
RecordKind GatedKind(const Figures& figures, RecordKind asked);

std::vector<GateResult> CheckGates(const Figures& figures, const Gates& gates);

// One line for a broken gate: "NAME:LINE: KIND: --GATE LIMIT: what broke".
std::string GateLine(const std::string& shown_name, const GateResult& gate);

// What the outputs tell besides the figures.
struct Source {
  std::string shown_name;  // escaped
  long long lines = 0;     // of the file, the header included
  long long refused = 0;   // rows that could not be read
};

// The tables, for a person to read at a glance.
std::string TextReport(const Figures& figures, const Source& source,
                       const std::vector<GateResult>& gates);

// The JSON document: `status` the exit status, `error` what ended the run
// early (empty: none). `figures` null: no figures (a run that ended before).
std::string JsonReport(const Figures* figures, const std::string& name, const Source& source,
                       const std::vector<GateResult>& gates, int status, const std::string& error);

// Exact decimal texts of nanoseconds: as milliseconds ("50.000",
// "0.000123") and as seconds ("12.345", "0.000001", "1.000000002"), at
// least three decimals and as many as the value needs.
std::string Ms(int64_t ns);
std::string Seconds(int64_t ns);
// Seconds since the epoch, with six decimals or nine where needed.
std::string EpochSeconds(int64_t ns);
// A figure with `decimals` decimals; "-" for a value that is not finite.
std::string Fixed(double value, int decimals);

}  // namespace analyze

#endif  // HIXUTIL_TOOLS_ANALYZE_REPORT_H_
