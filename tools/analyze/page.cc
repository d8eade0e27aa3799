/*
 * Renders an analysis as one HTML page, built as a string from top to bottom: heading, gate
 * results, a note on the sampling, the plots and the text report. Each plot function maps its data
 * to pixels, collects SVG elements in a Plot and passes that to Figure, which adds the caption.
 * The field plots and the time line share one TimeAxis, so a moment has the same x in all of them.
 * Plot::Text, Plot::Svg and Figure escape their own text, so their callers must hand it over
 * unescaped.
 */
#include "tools/analyze/page.h"

#include <math.h>
#include <stdio.h>

#include <algorithm>

namespace analyze {
namespace {

// The plots' sizes in CSS pixels.
constexpr double kPlotW = 440, kFieldH = 96, kHistH = 150, kLaneH = 26, kPad = 36;
constexpr double kPathMax = 440;

// A coordinate with one decimal. NaN and infinity become 0.0, since neither has a written form
// that SVG accepts as a number.
std::string F(double v) {
  char buf[32];
  snprintf(buf, sizeof(buf), "%.1f", std::isfinite(v) ? v : 0.0);
  return buf;
}

// The colour of a moment `f` of the way (0 to 1) from the first record to
// the last: viridis, dark blue to yellow.
std::string TimeColour(double f) {
  static const int kStops[][3] = {
      {68, 1, 84}, {59, 82, 139}, {33, 145, 140}, {94, 201, 98}, {253, 231, 37}};
  // A value that is not finite must go before the clamp: NaN would pass through min and max, and
  // casting it to int is undefined. Five stops make four spans, so 0.6 becomes 2.4: stop 2 and 0.4
  // of the way to stop 3.
  f = std::min(std::max(std::isfinite(f) ? f : 0.0, 0.0), 1.0) * 4;
  // An f of 1 gives 4 here. The cap at 3 keeps i + 1 inside the table, and t is then 1, which is
  // the last stop exactly.
  const int i = std::min(static_cast<int>(f), 3);
  const double t = f - i;
  char buf[16];
  snprintf(buf, sizeof(buf), "#%02x%02x%02x",
           static_cast<int>(kStops[i][0] + t * (kStops[i + 1][0] - kStops[i][0])),
           static_cast<int>(kStops[i][1] + t * (kStops[i + 1][1] - kStops[i][1])),
           static_cast<int>(kStops[i][2] + t * (kStops[i + 1][2] - kStops[i][2])));
  return buf;
}

// An <svg> plot: its marks are counted as they are added.
class Plot {
 public:
  Plot(std::string id, double w, double h) : id_(std::move(id)), w_(w), h_(h) {}
  // Takes one element of class "mark" a call, because the count goes into data-marks. Frames,
  // labels, keys and gap spans go through Other.
  void Mark(const std::string& element) {
    body_ += element + "\n";
    ++marks_;
  }
  void Other(const std::string& element) { body_ += element + "\n"; }
  // Escapes `text` but not `anchor`, which must be one of SVG's own words such as "end".
  void Text(double x, double y, const std::string& text, const char* anchor = "start") {
    Other("<text x=\"" + F(x) + "\" y=\"" + F(y) + "\" text-anchor=\"" + anchor + "\">" +
          Html(text) + "</text>");
  }
  int marks() const { return marks_; }
  std::string Svg(const std::string& label) const {
    return "<svg id=\"" + id_ + "\" data-marks=\"" + std::to_string(marks_) +
           "\" xmlns=\"http://www.w3.org/2000/svg\" width=\"" + F(w_) + "\" height=\"" + F(h_) +
           "\" viewBox=\"0 0 " + F(w_) + " " + F(h_) + "\" role=\"img\" aria-label=\"" +
           Html(label) + "\">\n" + body_ + "</svg>";
  }

 private:
  std::string id_;
  double w_, h_;
  // The elements in the order they were added. SVG paints in that order, so a later element covers
  // an earlier one.
  std::string body_;
  int marks_ = 0;
};

// The caption is used twice, as the label for screen readers and as the visible line below the
// plot.
std::string Figure(const Plot& plot, const std::string& caption) {
  return "<figure>" + plot.Svg(caption) + "<figcaption>" + Html(caption) +
         "</figcaption></figure>\n";
}

double SecondsOf(int64_t ns) {
  return static_cast<double>(ns) / 1e9;
}

// The path of the points over the display, each segment coloured by the
// time of its end.
std::string PathPlot(const Figures& f) {
  // With no points there is no figure at all, so the page then has no element with the id
  // plot-path.
  if (f.path.empty()) return "";
  // What is shown: the display, and every point drawn, off it too.
  double x0 = 0, y0 = 0, x1 = f.display_w, y1 = f.display_h;
  const bool display = f.display_w > 0 && f.display_h > 0;
  // Without a display size the box starts as the first point instead of at the origin, so points
  // far from (0, 0) still fill the plot.
  if (!display) {
    x0 = x1 = f.path[0].x;
    y0 = y1 = f.path[0].y;
  }
  for (const PathPoint& p : f.path) {
    x0 = std::min<double>(x0, p.x);
    x1 = std::max<double>(x1, p.x);
    y0 = std::min<double>(y0, p.y);
    y1 = std::max<double>(y1, p.y);
  }
  // At least 1, so that a single point or a straight line does not divide by zero. The smaller of
  // the two scales serves both axes and keeps the proportions: a box of 1100 by 2400 gets 440 /
  // 2400, about 0.183, and is drawn about 202 by 440 before the padding.
  const double span_x = std::max(x1 - x0, 1.0), span_y = std::max(y1 - y0, 1.0);
  const double scale = std::min(kPathMax / span_x, kPathMax / span_y);
  const double w = span_x * scale + 2 * kPad, h = span_y * scale + 2 * kPad;
  // The 24 pixels below the path hold the colour key and its two times.
  Plot plot("plot-path", w, h + 24);
  // Shifted by x0, so the display's own corner moves right when a point has a negative x. There is
  // no flip in py: y grows downwards in SVG as it does in the data.
  auto px = [&](double x) { return kPad + (x - x0) * scale; };
  auto py = [&](double y) { return kPad + (y - y0) * scale; };
  if (display) {
    plot.Other("<rect class=\"display\" x=\"" + F(px(0)) + "\" y=\"" + F(py(0)) + "\" width=\"" +
               F(f.display_w * scale) + "\" height=\"" + F(f.display_h * scale) + "\"/>");
    plot.Text(px(0), py(0) - 6,
              "display " + std::to_string(f.display_w) + "x" + std::to_string(f.display_h));
  }
  // At least 1, for a path whose last time is 0. TimeColour clamps the quotient, so a point later
  // than the last one, after time ran backwards, gets the end colour.
  const double span = std::max<double>(static_cast<double>(f.path.back().at_ns), 1.0);
  // One point has no segment, so it is drawn as a circle. Otherwise n points give n - 1 lines, and
  // data-marks says so.
  if (f.path.size() == 1) {
    plot.Mark("<circle class=\"mark\" cx=\"" + F(px(f.path[0].x)) + "\" cy=\"" +
              F(py(f.path[0].y)) + "\" r=\"3\" fill=\"" + TimeColour(0) + "\"/>");
  }
  for (size_t i = 1; i < f.path.size(); ++i) {
    const PathPoint& a = f.path[i - 1];
    const PathPoint& b = f.path[i];
    plot.Mark("<line class=\"mark\" x1=\"" + F(px(a.x)) + "\" y1=\"" + F(py(a.y)) + "\" x2=\"" +
              F(px(b.x)) + "\" y2=\"" + F(py(b.y)) + "\" stroke=\"" +
              TimeColour(static_cast<double>(b.at_ns) / span) + "\"/>");
  }
  // The key: the colours from the first point drawn to the last.
  const double key_y = h + 4, key_w = std::min(200.0, w - 2 * kPad);
  // Twenty swatches, divided by 19 so that the last one reaches the end colour. Each is 0.5 wider
  // than its step, which overlaps the next and hides the seams.
  for (int i = 0; i < 20; ++i)
    plot.Other("<rect x=\"" + F(kPad + key_w * i / 20) + "\" y=\"" + F(key_y) + "\" width=\"" +
               F(key_w / 20 + 0.5) + "\" height=\"8\" fill=\"" + TimeColour(i / 19.0) + "\"/>");
  plot.Text(kPad, key_y + 20, Seconds(f.path.front().at_ns) + " s");
  plot.Text(kPad + key_w, key_y + 20, Seconds(f.path.back().at_ns) + " s", "end");
  return Figure(plot, "the points' path (x = arg1, y = arg2, y down), coloured by time");
}

// The time axis of the plots over time: from the first row to the latest.
struct TimeAxis {
  // Must be above 0, since X divides by it; Page sees to that.
  double span_s;
  double w;
  // Time 0 falls on the left padding and span_s on the right one. With w = 440, a record at 5 s of
  // 10 s is at 36 + 0.5 * 368 = 220. Nothing is clamped here.
  double X(double at_ns) const { return kPad + at_ns / 1e9 / span_s * (w - 2 * kPad); }
};

// Draws the field as a band between the smallest and the largest value of each bucket. `field`
// counts from 0, while the name shown counts from 1.
std::string FieldPlot(const KindFigures& k, int field, const TimeAxis& axis) {
  const std::string name = "arg" + std::to_string(field + 1);
  Plot plot("plot-field-" + std::string(tools::KindName(k.kind)) + "-" + name, axis.w, kFieldH);
  const double lo = static_cast<double>(k.field[field].min);
  const double hi = static_cast<double>(k.field[field].max);
  const double top = 10, bottom = kFieldH - 20;
  auto py = [&](double v) {
    // The minimum lies at y = 76 and the maximum at y = 10. A field that never changes would
    // divide by zero and is put halfway, at 43.
    return hi > lo ? bottom - (v - lo) / (hi - lo) * (bottom - top) : (top + bottom) / 2;
  };
  std::string upper, lower;
  // A bucket of one moment is one corner of each edge, else two.
  auto corner = [&](std::string* edge, int64_t at, int32_t v) {
    *edge += F(axis.X(static_cast<double>(at))) + "," + F(py(v)) + " ";
  };
  for (const Bucket& b : k.buckets) {
    corner(&upper, b.first_ns, b.max[field]);
    if (b.last_ns != b.first_ns) corner(&upper, b.last_ns, b.max[field]);
  }
  // Walks back from the last bucket, and from the end of each to its start, so that the outline
  // returns along the lower edge. In forward order the polygon would cross itself. A band without
  // height still shows, as the style gives it a stroke.
  for (auto b = k.buckets.rbegin(); b != k.buckets.rend(); ++b) {
    if (b->last_ns != b->first_ns) corner(&lower, b->last_ns, b->min[field]);
    corner(&lower, b->first_ns, b->min[field]);
  }
  if (!k.buckets.empty())
    plot.Mark("<polygon class=\"mark field\" points=\"" + upper + lower + "\"/>");
  plot.Text(kPad - 4, top + 4, std::to_string(k.field[field].max), "end");
  plot.Text(kPad - 4, bottom + 4, std::to_string(k.field[field].min), "end");
  plot.Text(kPad, kFieldH - 4, "0 s");
  plot.Text(axis.w - kPad, kFieldH - 4, Fixed(axis.span_s, 3) + " s", "end");
  return Figure(plot, std::string(tools::KindName(k.kind)) + " " + name + " over time");
}

std::string HistogramPlot(const KindFigures& k) {
  const Histogram& hist = k.histogram;
  // No bins, no figure. Below, edges_ns must have one entry more than counts, since bin i runs
  // from edge i to edge i + 1.
  if (hist.counts.empty()) return "";
  const std::string kind = tools::KindName(k.kind);
  Plot plot("plot-histogram-" + kind, kPlotW, kHistH);
  const double top = 16, bottom = kHistH - 22, left = kPad, right = kPlotW - 12;
  const double lo = static_cast<double>(hist.edges_ns.front());
  const double hi = static_cast<double>(hist.edges_ns.back());
  auto px = [&](double ns) {
    // On the log axis equal ratios take equal widths: with edges from 1 ms to 100 ms, 10 ms lies
    // at log(10) / log(100) = 0.5, the middle. Anything at or below the first edge is 0 without
    // taking its logarithm.
    double f = hist.log ? (ns <= lo ? 0 : log(ns / lo) / log(hi / lo)) : (ns - lo) / (hi - lo);
    return left + std::min(std::max(f, 0.0), 1.0) * (right - left);
  };
  // Starts at 1 so that log(1 + most), a divisor below, is not 0.
  long long most = 1;
  for (long long c : hist.counts) most = std::max(most, c);
  for (size_t i = 0; i < hist.counts.size(); ++i) {
    if (hist.counts[i] == 0) continue;
    const double x = px(static_cast<double>(hist.edges_ns[i]));
    const double x2 = px(static_cast<double>(hist.edges_ns[i + 1]));
    // Heights on a log scale of the count, so that a single gap shows
    // beside a thousand ordinary intervals.
    const double height = log(1.0 + hist.counts[i]) / log(1.0 + most) * (bottom - top);
    // Judged by the bin's upper edge, so the bin in which the threshold falls is red too. The
    // number of gaps in the caption comes from gap_count, not from the red bins.
    const bool gap = hist.edges_ns[i + 1] > k.gap_threshold_ns;
    plot.Mark("<rect class=\"mark " + std::string(gap ? "gap" : "bar") + "\" x=\"" + F(x) +
              "\" y=\"" + F(bottom - height) + "\" width=\"" + F(std::max(x2 - x - 1, 1.0)) +
              "\" height=\"" + F(height) + "\"><title>" + Ms(hist.edges_ns[i]) + " to " +
              Ms(hist.edges_ns[i + 1]) + " ms: " + std::to_string(hist.counts[i]) +
              "</title></rect>");
  }
  // A threshold beyond the last edge is not drawn: px would clamp it to the right border, where it
  // would seem to be a value on the axis.
  if (static_cast<double>(k.gap_threshold_ns) <= hi) {
    const double x = px(static_cast<double>(k.gap_threshold_ns));
    plot.Other("<line class=\"threshold\" x1=\"" + F(x) + "\" y1=\"" + F(top - 6) + "\" x2=\"" +
               F(x) + "\" y2=\"" + F(bottom) + "\"/>");
    plot.Text(x + 3, top, "gap > " + Ms(k.gap_threshold_ns) + " ms");
  }
  plot.Text(left, kHistH - 6, Ms(hist.edges_ns.front()) + " ms");
  plot.Text(right, kHistH - 6, Ms(hist.edges_ns.back()) + " ms", "end");
  return Figure(plot, kind + " intervals (" + (hist.log ? "log" : "even") +
                          " bins; bar height: log of the count; red: gaps, " +
                          std::to_string(k.gap_count) + ")");
}

std::string TimelinePlot(const Figures& f, const TimeAxis& axis) {
  const double h = kLaneH * static_cast<double>(f.kinds.size()) + 30;
  Plot plot("plot-timeline", axis.w, h);
  for (size_t lane = 0; lane < f.kinds.size(); ++lane) {
    const KindFigures& k = f.kinds[lane];
    const double y = 8 + kLaneH * static_cast<double>(lane);
    plot.Text(kPad - 4, y + kLaneH / 2, tools::KindName(k.kind), "end");
    // The gaps come first so that the records' marks are painted over them. They are not counted
    // as marks.
    for (const Step& g : k.gaps) {
      // In double: the sum of two times may be past int64_t.
      const double x = axis.X(static_cast<double>(g.at_ns));
      const double x2 = axis.X(static_cast<double>(g.at_ns) + static_cast<double>(g.ns));
      plot.Other("<rect class=\"gapspan\" x=\"" + F(x) + "\" y=\"" + F(y) + "\" width=\"" +
                 F(std::max(x2 - x, 1.0)) + "\" height=\"" + F(kLaneH - 6) + "\"/>");
    }
    for (const Bucket& b : k.buckets) {
      const double x = axis.X(static_cast<double>(b.first_ns)),
                   x2 = axis.X(static_cast<double>(b.last_ns));
      // Centred on the moment: a bucket of a single time is 1 pixel wide, from x - 0.5. Five lane
      // colours exist in kStyle, so the sixth kind takes the first colour again.
      plot.Mark("<rect class=\"mark lane" + std::to_string(lane % 5) + "\" x=\"" + F(x - 0.5) +
                "\" y=\"" + F(y + 3) + "\" width=\"" + F(std::max(x2 - x + 1, 1.0)) +
                "\" height=\"" + F(kLaneH - 12) + "\"/>");
    }
  }
  plot.Text(kPad, h - 6, "0 s");
  plot.Text(axis.w - kPad, h - 6, Fixed(axis.span_s, 3) + " s", "end");
  return Figure(plot, "every kind on one time line (red: gaps)");
}

// The class names here are those that the plot functions and Page write, so a rename has to be
// made in both places. lane0 to lane4 must cover what `lane % 5` can give.
const char kStyle[] =
    "body{font:14px/1.4 sans-serif;margin:24px;color:#222;background:#fff;max-width:1400px}"
    "h1{font-size:20px;margin:0 0 4px}h2{font-size:16px;margin:20px 0 6px}"
    "p{margin:4px 0}.note{color:#555;font-size:13px}"
    ".plots{display:flex;flex-wrap:wrap;gap:14px;align-items:flex-start}"
    "figure{margin:0}figcaption{font-size:12px;color:#555;margin-top:2px}"
    "svg{background:#fbfbfb;border:1px solid #ddd;font:11px sans-serif;fill:#444}"
    "svg line.mark{stroke-width:1.5;stroke-linecap:round}"
    "svg .display{fill:#fff;stroke:#888;stroke-dasharray:4 3}"
    "svg .field{fill:#9ecae1;stroke:#1f77b4;stroke-width:1}"
    "svg .bar{fill:#1f77b4}svg .gap{fill:#d62728}"
    "svg .threshold{stroke:#d62728;stroke-dasharray:3 3}"
    "svg .gapspan{fill:#d62728;fill-opacity:.35}"
    "svg .lane0{fill:#1f77b4}svg .lane1{fill:#ff7f0e}svg .lane2{fill:#2ca02c}"
    "svg .lane3{fill:#9467bd}svg .lane4{fill:#8c564b}"
    "pre{font:12px/1.35 monospace;background:#f6f6f6;padding:10px;border:1px solid #ddd;"
    "overflow-x:auto}.broken{color:#b00;font-weight:bold}.held{color:#070}";

}  // namespace

// Works in one pass over the input, so the & of a reference it adds is not escaped again. Bytes
// outside ASCII are copied as they are, which leaves UTF-8 intact.
std::string Html(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string Page(const Figures& f, const Source& source, const std::vector<GateResult>& gates) {
  // Escaped once for the title and heading. Further down source.shown_name is used as it is,
  // because GateLine and TextReport build plain text that is escaped as a whole.
  const std::string name = Html(source.shown_name);
  std::string o =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width\">\n"
      "<title>hixutil-analyze: " +
      name + "</title>\n<style>" + kStyle + "</style>\n</head>\n<body>\n";
  o += "<h1>" + name + "</h1>\n<p>" + std::to_string(f.rows) + " rows, " +
       Seconds(f.end_ns - f.start_ns) + " s from " + EpochSeconds(f.start_ns) +
       " (seconds since 1970)" +
       (source.refused > 0 ? "; " + std::to_string(source.refused) + " rows refused" : "") +
       ".</p>\n";
  for (const GateResult& g : gates) {
    o += "<p class=\"" + std::string(g.held ? "held" : "broken") + "\">" +
         Html(g.held ? "held: --" + g.gate : GateLine(source.shown_name, g)) + "</p>\n";
  }
  // How the plots were drawn from a recording of any length.
  std::string drawn = "The figures in the tables are exact. ";
  if (f.points > 0)
    drawn += "The path is drawn from " + std::to_string(f.path.size()) + " of " +
             std::to_string(f.points) + " points: every " +
             (f.path_stride == 1 ? std::string("one") : std::to_string(f.path_stride) + "th") +
             " (at most " + std::to_string(kMaxPathPoints) + "). ";
  // One kind with more than one record to a bucket is enough for the longer note, which then lists
  // the number for each kind, as they can differ.
  bool grouped = false;
  for (const KindFigures& k : f.kinds) grouped = grouped || k.bucket_records > 1;
  if (grouped) {
    drawn += "Each plot over time is drawn from at most " + std::to_string(kMaxBuckets) +
             " buckets of consecutive records of a kind (";
    for (size_t i = 0; i < f.kinds.size(); ++i)
      drawn += std::string(i ? ", " : "") + std::to_string(f.kinds[i].bucket_records) + " " +
               tools::KindName(f.kinds[i].kind) + (f.kinds[i].bucket_records == 1 ? "" : "s");
    drawn +=
        " a bucket), each with its records' smallest and largest value, so that no spike "
        "is lost. ";
  } else {
    drawn += "Every record is drawn over time. ";
  }
  drawn += "The histograms count every interval.";
  o += "<p class=\"note\">" + Html(drawn) + "</p>\n";

  // Rows that share one time, or no rows, give a length of 0, and TimeAxis::X would divide by it.
  TimeAxis axis = {std::max(SecondsOf(f.end_ns - f.start_ns), 1e-9), kPlotW};
  o += "<h2>Points and intervals</h2>\n<div class=\"plots\">\n";
  o += PathPlot(f);
  for (const KindFigures& k : f.kinds) o += HistogramPlot(k);
  o += "</div>\n<h2>Time line</h2>\n<div class=\"plots\">\n" + TimelinePlot(f, axis) + "</div>\n";
  for (const KindFigures& k : f.kinds) {
    o += "<h2>" + std::string(tools::KindName(k.kind)) +
         " fields over time</h2>\n<div class=\"plots\">\n";
    for (int i = 0; i < k.fields; ++i) o += FieldPlot(k, i, axis);
    o += "</div>\n";
  }
  // The report lines up its columns with spaces, which <pre> keeps.
  o += "<h2>Tables</h2>\n<pre class=\"tables\">" + Html(TextReport(f, source, gates)) + "</pre>\n";
  o += "<p class=\"note\">Made by hixutil-analyze " HIXUTIL_VERSION ".</p>\n</body>\n</html>\n";
  return o;
}

}  // namespace analyze
