/*
 * Checks the gates against the figures and writes the figures as text or as JSON. CheckGates runs
 * first and its results are handed to TextReport and JsonReport, which print the verdicts without
 * judging again. Nanoseconds stay integers through Decimal, so a time is printed without rounding
 * except in the text table. A kind's first_ns and last_ns are absolute and need start_ns taken
 * off, while the at_ns of a Step or GateResult already counts from the start. A figure that does
 * not exist is "-" in the text table and null in JSON.
 */
#include "tools/analyze/report.h"

#include <math.h>
#include <stdio.h>

#include <algorithm>

#include "tools/common/json.h"

namespace analyze {
namespace {

using tools::Json;

// `value` / 10^digits as an exact decimal with at least `least` decimals.
std::string Decimal(int64_t value, int digits, int least) {
  // 10^digits has to fit in int64_t, so digits may be 18 at most; the callers here use 6 and 9.
  int64_t unit = 1;
  for (int i = 0; i < digits; ++i) unit *= 10;
  // The magnitude, without negating INT64_MIN.
  const bool negative = value < 0;
  // Subtracting in uint64_t wraps by definition, so INT64_MIN gives 2^63, a magnitude that int64_t
  // cannot hold.
  const uint64_t magnitude =
      negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  const uint64_t whole = magnitude / static_cast<uint64_t>(unit);
  uint64_t fraction = magnitude % static_cast<uint64_t>(unit);
  int shown = digits;
  // Drops trailing zeros but keeps `least` decimals. For 1050000 with 6 digits and at least 3, the
  // fraction 050000 shrinks to 050 and the result is 1.050; 1234567 keeps all six as 1.234567.
  while (shown > least && fraction % 10 == 0) {
    fraction /= 10;
    --shown;
  }
  char buf[64];
  // The fraction is padded with zeros to `shown` digits, or 1.050 would come out as 1.50. The sign
  // is written apart from the whole part, since for -0.500 the whole part is 0 and would lose it.
  snprintf(buf, sizeof(buf), "%s%llu.%0*llu", negative ? "-" : "",
           static_cast<unsigned long long>(whole), shown,
           static_cast<unsigned long long>(fraction));
  return buf;
}

// A number in JSON: null for one that is not finite.
std::string JsonNumber(double value) {
  // JSON has no way to write NaN or infinity.
  if (!std::isfinite(value)) return "null";
  char buf[64];
  snprintf(buf, sizeof(buf), "%.9g", value);
  return buf;
}

std::string Plural(long long n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// A table: its rows of cells, each column as wide as its widest cell, the
// first left-aligned and the others right-aligned.
class Table {
 public:
  void Row(std::vector<std::string> cells) { rows_.push_back(std::move(cells)); }
  std::string Text(const std::string& indent) const {
    std::vector<size_t> width;
    // The first pass finds the widths, because a later row may widen a column. Rows may differ in
    // length. Widths are counted in bytes, so the columns line up for ASCII cells.
    for (const auto& row : rows_) {
      if (width.size() < row.size()) width.resize(row.size(), 0);
      for (size_t i = 0; i < row.size(); ++i) width[i] = std::max(width[i], row[i].size());
    }
    std::string out;
    for (const auto& row : rows_) {
      std::string line = indent;
      for (size_t i = 0; i < row.size(); ++i) {
        const std::string pad(width[i] - row[i].size(), ' ');
        // The last column is padded on its left, so its numbers stay aligned when trailing spaces
        // are cut.
        line += i == 0 ? row[i] + pad : "  " + pad + row[i];
      }
      while (!line.empty() && line.back() == ' ') line.pop_back();
      out += line + "\n";
    }
    return out;
  }

 private:
  std::vector<std::vector<std::string>> rows_;
};

// The gate as it is typed on the command line, with its unit. %g leaves out needless zeros, so a
// limit of 20 reads "--max-gap 20 ms".
std::string GateName(const GateResult& g) {
  char buf[96];
  if (g.gate == "expect-rate") {
    snprintf(buf, sizeof(buf), "--expect-rate %g Hz", g.limit);
  } else {
    snprintf(buf, sizeof(buf), "--%s %g ms", g.gate.c_str(), g.limit);
  }
  return buf;
}

std::string DisplayText(const Outside& o) {
  // A width of 0 stands for a size that is not known.
  if (o.display_w == 0) return "";
  std::string text = std::to_string(o.display_w) + "x" + std::to_string(o.display_h);
  if (o.from_option) return text + " (--display)";
  return text + (o.display_varies ? " (the points' own; they carry other sizes too)"
                                  : " (the points' own)");
}

// Null if the recording has no record of that kind. The pointer leads into f.kinds and is good
// only while f lives unchanged.
const KindFigures* Find(const Figures& f, RecordKind kind) {
  for (const KindFigures& k : f.kinds)
    if (k.kind == kind) return &k;
  return nullptr;
}

// Decimal puts a digit on both sides of the point, so its text is a valid JSON number and needs no
// quotes.
std::string JsonStep(const Step& s) {
  return "{\"at\": " + Seconds(s.at_ns) + ", \"ms\": " + Ms(s.ns) +
         ", \"line\": " + std::to_string(s.line) + "}";
}

// "first" and "last" are seconds since 1970, but every "at" below counts from the start of the
// recording.
std::string JsonKind(const KindFigures& k) {
  std::string o = "{\"count\": " + std::to_string(k.count) +
                  ", \"first\": " + EpochSeconds(k.first_ns) +
                  ", \"last\": " + EpochSeconds(k.last_ns) +
                  ", \"first_line\": " + std::to_string(k.first_line) +
                  ", \"last_line\": " + std::to_string(k.last_line) +
                  ", \"rate_hz\": " + (k.has_rate ? JsonNumber(k.rate_hz) : "null");
  // A single record has no interval. Its percentiles, mean and deviation are then null, since 0
  // would read as a measured value.
  const bool any = k.intervals > 0;
  auto ms = [&](int64_t ns) { return any ? Ms(ns) : std::string("null"); };
  o += ",\n      \"interval_ms\": {\"count\": " + std::to_string(k.intervals) +
       ", \"p50\": " + ms(k.p50_ns) + ", \"p90\": " + ms(k.p90_ns) + ", \"p99\": " + ms(k.p99_ns) +
       ", \"max\": " + ms(k.max_ns) + ", \"mean\": " + (any ? JsonNumber(k.mean_ms) : "null") +
       ", \"sd\": " + (any ? JsonNumber(k.sd_ms) : "null") + "}";
  // A threshold from the option exists even without intervals; one from the median needs at least
  // one.
  o += ",\n      \"gap_threshold_ms\": " +
       (any || k.threshold_given ? Ms(k.gap_threshold_ns) : "null") +
       ", \"gap_threshold_from\": " + (k.threshold_given ? "\"--max-gap\"" : "\"median\"") +
       ", \"gap_count\": " + std::to_string(k.gap_count) + ", \"gaps\": [";
  // The list may be shorter than gap_count, so a reader of the JSON should take the number from
  // "gap_count" and not from the length. The same holds for the steps backwards.
  for (size_t i = 0; i < k.gaps.size(); ++i) o += (i ? ", " : "") + JsonStep(k.gaps[i]);
  o += "]";
  o += ",\n      \"backwards\": {\"count\": " + std::to_string(k.back_count) + ", \"steps\": [";
  for (size_t i = 0; i < k.backwards.size(); ++i) o += (i ? ", " : "") + JsonStep(k.backwards[i]);
  o += "]}";
  o += ",\n      \"fields\": [";
  for (int i = 0; i < k.fields; ++i) {
    const FieldFigures& f = k.field[i];
    o += std::string(i ? ", " : "") + "{\"name\": \"arg" + std::to_string(i + 1) +
         "\", \"count\": " + std::to_string(f.count) + ", \"min\": " + std::to_string(f.min) +
         ", \"max\": " + std::to_string(f.max) + ", \"mean\": " + JsonNumber(f.mean) + "}";
  }
  o += "]";
  if (k.is_point) {
    const Outside& out = k.outside;
    // Empty when no size is known, and both "display" and "from" are then null.
    const std::string display =
        out.display_w > 0 ? std::to_string(out.display_w) + "x" + std::to_string(out.display_h)
                          : "";
    o += ",\n      \"outside\": {\"display\": " + (display.empty() ? "null" : Json(display)) +
         ", \"from\": " +
         (display.empty()   ? "null"
          : out.from_option ? "\"--display\""
                            : "\"records\"") +
         ", \"varies\": " + (out.display_varies ? "true" : "false") +
         ", \"checked\": " + std::to_string(out.checked) +
         ", \"unknown\": " + std::to_string(out.unknown) +
         ", \"count\": " + std::to_string(out.count) + ", \"first\": ";
    // Only then do first, first_x and first_y describe a point.
    if (out.have_first) {
      o += "{\"at\": " + Seconds(out.first.at_ns) +
           ", \"line\": " + std::to_string(out.first.line) +
           ", \"x\": " + std::to_string(out.first_x) + ", \"y\": " + std::to_string(out.first_y) +
           "}";
    } else {
      o += "null";
    }
    o += "}";
  }
  return o + "}";
}

}  // namespace

// 16666667 ns gives 16.666667 and 20000000 ns gives 20.000.
std::string Ms(int64_t ns) {
  return Decimal(ns, 6, 3);
}

std::string Seconds(int64_t ns) {
  return Decimal(ns, 9, 3);
}

// At least six decimals, so times since 1970 show microseconds even when they are zero.
std::string EpochSeconds(int64_t ns) {
  return Decimal(ns, 9, 6);
}

// Rounds, unlike Decimal, and its "-" is meant for tables; JSON takes JsonNumber instead.
std::string Fixed(double value, int decimals) {
  if (!std::isfinite(value)) return "-";
  char buf[64];
  snprintf(buf, sizeof(buf), "%.*f", decimals, value);
  return buf;
}

// With kUnknown, meaning that no kind was asked for, picks the kind with the most records. The
// comparison is strict, so on a tie the first in figures.kinds wins: counts of 10, 25, 25 give the
// second. Without any kinds it falls back to kPoint, which lets CheckGates name a kind in its
// message.
RecordKind GatedKind(const Figures& figures, RecordKind asked) {
  if (asked != RecordKind::kUnknown) return asked;
  const KindFigures* most = nullptr;
  for (const KindFigures& k : figures.kinds)
    if (most == nullptr || k.count > most->count) most = &k;
  return most != nullptr ? most->kind : RecordKind::kPoint;
}

// Returns a result for each gate that was asked for, held or not, in the order max-gap,
// expect-rate, max-p99. All of them are about the same kind.
std::vector<GateResult> CheckGates(const Figures& figures, const Gates& gates) {
  std::vector<GateResult> results;
  if (!gates.any()) return results;
  const RecordKind kind = GatedKind(figures, gates.kind);
  const KindFigures* k = Find(figures, kind);
  const std::string name = tools::KindName(kind);
  // Each gate needs an interval, so two records of the kind: without them
  // no gate holds.
  auto start = [&](const char* gate, double limit) {
    GateResult g;
    g.gate = gate;
    g.kind = kind;
    g.limit = limit;
    if (k == nullptr) {
      g.text = "no " + name + " records";
    } else if (k->intervals == 0) {
      g.text = Plural(k->count, "record", "records") + " and no interval";
      g.has_where = true;
      g.at_ns = k->first_ns - figures.start_ns;
      g.line = k->first_line;
    } else {
      // Tells the gates below that k is not null and has intervals; they read its figures only
      // when this is set.
      g.has_value = true;
    }
    return g;
  };
  // A negative limit means that the gate was not asked for, while 0 is a real limit.
  if (gates.max_gap_ms >= 0) {
    GateResult g = start("max-gap", gates.max_gap_ms);
    if (g.has_value) {
      // Rounded to whole nanoseconds so that the comparison is between integers: 16.7 ms is
      // 16700000 ns, whatever the product in double comes to. An interval exactly as long as the
      // limit holds.
      const int64_t limit_ns = llround(gates.max_gap_ms * 1e6);
      g.value = static_cast<double>(k->max_ns) / 1e6;
      g.held = k->max_ns <= limit_ns;
      g.has_where = true;
      // The time is where the interval starts, but the line is the row that ends it, which is why
      // the text says "to this row".
      g.at_ns = k->max_at.at_ns;
      g.line = k->max_at.line;
      long long over = 0;
      // The gaps are those over --max-gap when it is given: counted there.
      over = k->threshold_given && k->gap_threshold_ns == limit_ns ? k->gap_count : 0;
      // The number over the limit is added from two upwards, since a single one is the interval
      // already named.
      g.text = "the longest interval, " + Ms(k->max_ns) + " ms from " + Seconds(k->max_at.at_ns) +
               " s to this row" +
               (over > 1 ? ", one of " + std::to_string(over) + " over it" : std::string());
    }
    results.push_back(g);
  }
  if (gates.expect_rate_hz >= 0) {
    GateResult g = start("expect-rate", gates.expect_rate_hz);
    if (g.has_value && !k->has_rate) {
      // There are intervals, but all records share one time and nothing can be divided by it.
      // Taking the value back skips the check below and makes the reports print this text instead
      // of a rate.
      g.has_value = false;
      g.has_where = true;
      g.at_ns = k->first_ns - figures.start_ns;
      g.line = k->first_line;
      g.text = "every " + name + " has one time: no rate";
    }
    if (g.has_value) {
      // The tolerance is in percent and both ends count as held: 100 Hz with 5 % accepts 95 to 105
      // Hz.
      const double low = gates.expect_rate_hz * (1 - gates.rate_tolerance_percent / 100);
      const double high = gates.expect_rate_hz * (1 + gates.rate_tolerance_percent / 100);
      g.value = k->rate_hz;
      g.held = k->rate_hz >= low && k->rate_hz <= high;
      g.has_where = true;
      g.at_ns = k->first_ns - figures.start_ns;
      g.line = k->first_line;
      char range[128];
      // Says "outside" even when the rate is within the range. That does not show, because a gate
      // with a value has its text printed only through GateLine, and only when broken.
      snprintf(range, sizeof(range), "%.3f Hz, outside %g to %g Hz (%g %%)", k->rate_hz, low, high,
               gates.rate_tolerance_percent);
      g.text = std::string(range) + ", from " + Seconds(k->first_ns - figures.start_ns) +
               " s (this row) to " + Seconds(k->last_ns - figures.start_ns) + " s (line " +
               std::to_string(k->last_line) + ")";
    }
    results.push_back(g);
  }
  if (gates.max_p99_ms >= 0) {
    GateResult g = start("max-p99", gates.max_p99_ms);
    if (g.has_value) {
      g.value = static_cast<double>(k->p99_ns) / 1e6;
      // Compared in whole nanoseconds, as for max-gap.
      g.held = k->p99_ns <= llround(gates.max_p99_ms * 1e6);
      g.has_where = true;
      g.at_ns = k->p99_at.at_ns;
      g.line = k->p99_at.line;
      g.text = "p99 " + Ms(k->p99_ns) + " ms of " + std::to_string(k->intervals) +
               " intervals; the first that long from " + Seconds(k->p99_at.at_ns) +
               " s to this row";
    }
    results.push_back(g);
  }
  return results;
}

// Has the form name:line: kind: gate broken: reason, without the line when no row is to blame. It
// always says "broken", so call it only for a gate that is not held. The name goes in unescaped,
// and Page and JsonReport escape the finished line.
std::string GateLine(const std::string& shown_name, const GateResult& g) {
  const std::string where = g.has_where ? ":" + std::to_string(g.line) : "";
  return shown_name + where + ": " + tools::KindName(g.kind) + ": " + GateName(g) +
         " broken: " + g.text;
}

std::string TextReport(const Figures& f, const Source& source,
                       const std::vector<GateResult>& gates) {
  std::string out = source.shown_name + ": " + Plural(f.rows, "row", "rows");
  // Without rows there is no start or end to print.
  if (f.rows > 0)
    out += ", " + Seconds(f.end_ns - f.start_ns) + " s from " + EpochSeconds(f.start_ns) +
           " (seconds since 1970)";
  if (source.refused > 0) out += "; " + Plural(source.refused, "row", "rows") + " refused";
  out += "\n";
  // Without a kind the report is its first line alone.
  if (f.kinds.empty()) return out;
  out += "\n";
  Table table;
  table.Row({"kind", "count", "rate Hz", "p50 ms", "p90 ms", "p99 ms", "max ms", "mean ms", "sd ms",
             "gaps", "back"});
  for (const KindFigures& k : f.kinds) {
    const bool any = k.intervals > 0;
    // Rounded to three decimals to keep the columns narrow; the lists below the table give the
    // exact times through Ms.
    auto ms = [&](int64_t ns) { return any ? Fixed(static_cast<double>(ns) / 1e6, 3) : "-"; };
    table.Row({tools::KindName(k.kind), std::to_string(k.count),
               k.has_rate ? Fixed(k.rate_hz, 3) : "-", ms(k.p50_ns), ms(k.p90_ns), ms(k.p99_ns),
               ms(k.max_ns), any ? Fixed(k.mean_ms, 3) : "-", any ? Fixed(k.sd_ms, 3) : "-",
               std::to_string(k.gap_count), std::to_string(k.back_count)});
  }
  out += table.Text("");
  for (const KindFigures& k : f.kinds) {
    const std::string name = tools::KindName(k.kind);
    out += "\n" + name + ": " + Plural(k.count, "record", "records") + ", lines " +
           std::to_string(k.first_line) + " to " + std::to_string(k.last_line) + ", " +
           Seconds(k.first_ns - f.start_ns) + " s to " + Seconds(k.last_ns - f.start_ns) + " s\n";
    // The same condition as in JsonKind: without an interval only a threshold from the option
    // means anything. The factor 3 is just wording here, as the threshold arrives already
    // computed.
    if (k.intervals > 0 || k.threshold_given) {
      out += "  gaps longer than " + Ms(k.gap_threshold_ns) + " ms (" +
             (k.threshold_given ? "--max-gap" : "3 x the median") +
             "): " + (k.gap_count == 0 ? "none" : std::to_string(k.gap_count)) + "\n";
      for (const Step& s : k.gaps)
        out += "    at " + Seconds(s.at_ns) + " s for " + Ms(s.ns) + " ms, up to line " +
               std::to_string(s.line) + "\n";
      // Counts what the list leaves out: 250 gaps with 100 listed give "... and 150 more". The
      // longest is named because it may be among those not listed. The size is cast since it is
      // unsigned and gap_count is signed.
      if (k.gap_count > static_cast<long long>(k.gaps.size()))
        out += "    ... and " +
               std::to_string(k.gap_count - static_cast<long long>(k.gaps.size())) +
               " more, the longest " + Ms(k.largest_gap.ns) + " ms at " +
               Seconds(k.largest_gap.at_ns) + " s, up to line " +
               std::to_string(k.largest_gap.line) + "\n";
    }
    if (k.back_count > 0) {
      out += "  time ran backwards " + Plural(k.back_count, "time", "times") + ", by " +
             Ms(k.largest_back.ns) + " ms at most\n";
      for (const Step& s : k.backwards)
        out += "    to " + Seconds(s.at_ns) + " s, " + Ms(s.ns) + " ms back, at line " +
               std::to_string(s.line) + "\n";
      // No longest step here, because the heading line has already given it.
      if (k.back_count > static_cast<long long>(k.backwards.size()))
        out += "    ... and " +
               std::to_string(k.back_count - static_cast<long long>(k.backwards.size())) +
               " more\n";
    }
    // A new table for each kind, so its column widths depend on that kind's values alone.
    Table fields;
    fields.Row({"field", "min", "max", "mean"});
    for (int i = 0; i < k.fields; ++i)
      fields.Row({"arg" + std::to_string(i + 1), std::to_string(k.field[i].min),
                  std::to_string(k.field[i].max), Fixed(k.field[i].mean, 3)});
    out += fields.Text("  ");
    if (k.is_point) {
      const Outside& o = k.outside;
      // No point could be compared with a size, so a count of 0 outside would be misleading.
      if (o.checked == 0) {
        out += "  outside the display: unknown (no --display, and the points carry no size)\n";
      } else {
        out += "  outside the display " + DisplayText(o) + ": " + std::to_string(o.count) + " of " +
               std::to_string(o.checked);
        if (o.have_first)
          out += ", the first at " + Seconds(o.first.at_ns) + " s, line " +
                 std::to_string(o.first.line) + " (x=" + std::to_string(o.first_x) +
                 " y=" + std::to_string(o.first_y) + ")";
        // These points are not part of `checked`, so they are reported beside the "of" figure and
        // not within it.
        if (o.unknown > 0) out += "; " + std::to_string(o.unknown) + " with no display size";
        out += "\n";
      }
    }
  }
  // The first result speaks for all of them, since CheckGates gives each the same kind.
  if (!gates.empty()) {
    out += "\ngates on " + std::string(tools::KindName(gates.front().kind)) + ":\n";
    for (const GateResult& g : gates) {
      std::string value;
      // Without a value, the reason from CheckGates takes its place in the brackets, such as "1
      // record and no interval".
      if (g.has_value)
        value = g.gate == "expect-rate" ? Fixed(g.value, 3) + " Hz" : Fixed(g.value, 3) + " ms";
      out += "  " + GateName(g) + ": " + (g.held ? "held" : "broken") +
             (value.empty() ? " (" + g.text + ")" : " (" + value + ")") + "\n";
    }
  }
  return out;
}

// `f` may be null, and the object then still has the same outer keys, with 0 rows, no start and no
// kinds. `name` fills "file", while the gate messages use source.shown_name.
std::string JsonReport(const Figures* f, const std::string& name, const Source& source,
                       const std::vector<GateResult>& gates, int status, const std::string& error) {
  std::string o = "{\"file\": " + Json(name) + ", \"lines\": " + std::to_string(source.lines) +
                  ", \"rows\": " + std::to_string(f != nullptr ? f->rows : 0) +
                  ", \"refused\": " + std::to_string(source.refused);
  if (f != nullptr && f->rows > 0) {
    o += ", \"start\": " + EpochSeconds(f->start_ns) +
         ", \"seconds\": " + Seconds(f->end_ns - f->start_ns);
  } else {
    o += ", \"start\": null, \"seconds\": null";
  }
  o += ",\n  \"kinds\": {";
  if (f != nullptr) {
    // The kinds are the keys of an object, so each kind may occur only once in f->kinds.
    for (size_t i = 0; i < f->kinds.size(); ++i)
      o += std::string(i ? "," : "") + "\n    " + Json(tools::KindName(f->kinds[i].kind)) + ": " +
           JsonKind(f->kinds[i]);
  }
  o += "},\n  \"gated_kind\": ";
  o += gates.empty() ? "null" : Json(tools::KindName(gates.front().kind));
  o += ", \"gates\": [";
  for (size_t i = 0; i < gates.size(); ++i) {
    const GateResult& g = gates[i];
    // "message" is filled only for a broken gate, as GateLine words nothing else. "value" is null
    // when there was nothing to measure, and "held" must then be read together with the message.
    o += std::string(i ? "," : "") + "\n    {\"gate\": " + Json(g.gate) +
         ", \"kind\": " + Json(tools::KindName(g.kind)) + ", \"limit\": " + JsonNumber(g.limit) +
         ", \"value\": " + (g.has_value ? JsonNumber(g.value) : "null") +
         ", \"held\": " + (g.held ? "true" : "false") +
         ", \"at\": " + (g.has_where ? Seconds(g.at_ns) : "null") +
         ", \"line\": " + (g.has_where ? std::to_string(g.line) : "null") +
         ", \"message\": " + (g.held ? "null" : Json(GateLine(source.shown_name, g))) + "}";
  }
  o += gates.empty() ? "]" : "\n  ]";
  // Both come from the caller and are not checked against the gates here; an empty error is
  // written as null.
  o += ",\n  \"status\": " + std::to_string(status) +
       ", \"error\": " + (error.empty() ? "null" : Json(error)) + "}\n";
  return o;
}

}  // namespace analyze
