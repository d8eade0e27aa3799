// hixutil-analyze's figures on small recordings made by hand, whose answers
// are known: percentiles, gaps, rate, time running backwards, points off
// the display, the gates and the bounded drawing.
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "tools/analyze/analysis.h"
#include "tools/analyze/page.h"
#include "tools/analyze/report.h"
#include "tools/common/recording.h"
#include "tools/listen/csv.h"

namespace analyze {
namespace {

constexpr int64_t kMs = 1000000;
constexpr int64_t kStart = 1700000000LL * 1000000000LL;

// A row of a recording: `kind` at kStart + `at_ns`.
std::string Row(int64_t at_ns, const std::string& kind_and_fields) {
  const int64_t t = kStart + at_ns;
  char time[48];
  snprintf(time, sizeof(time), "%lld.%09lld", static_cast<long long>(t / 1000000000LL),
           static_cast<long long>(t % 1000000000LL));
  return std::string(time) + "," + kind_and_fields + "\n";
}

std::string Point(int64_t at_ns, int x = 1, int y = 2, int w = 100, int h = 200) {
  return Row(at_ns, "point,28," + std::to_string(x) + "," + std::to_string(y) + ",0,0,0," +
                        std::to_string(w) + "," + std::to_string(h));
}

// Points at the times given, in milliseconds from the start.
std::string PointsAt(const std::vector<double>& ms) {
  std::string rows;
  for (double m : ms) rows += Point(llround(m * kMs));
  return rows;
}

// Points whose intervals are `ms`, in order.
std::string PointsApart(const std::vector<double>& ms) {
  std::vector<double> at = {0};
  for (double m : ms) at.push_back(at.back() + m);
  return PointsAt(at);
}

struct Analysed {
  Figures figures;
  std::vector<std::string> told;
};

Analysed Analyse(std::string rows, Settings settings = Settings()) {
  std::string text = std::string(tools::kCsvHeader) + rows;
  Analysed out;
  FILE* in = fmemopen(&text[0], text.size(), "r");
  if (in == nullptr) {
    ADD_FAILURE() << "fmemopen";
    return out;
  }
  tools::RecordingReader reader(in, "rec.csv",
                                [&](const std::string& m) { out.told.push_back(m); });
  Analysis analysis(settings);
  tools::RecordingRow row;
  while (reader.Next(&row)) analysis.Add(row.kind, row.time_ns, row.line, row.fields, row.arg);
  reader.Finish();
  fclose(in);
  out.figures = analysis.Finish();
  return out;
}

// A copy: the analysis is often a temporary.
KindFigures Kind(const Analysed& a, RecordKind kind) {
  for (const KindFigures& k : a.figures.kinds)
    if (k.kind == kind) return k;
  ADD_FAILURE() << "no " << tools::KindName(kind);
  return KindFigures();
}

TEST(AnalyzeFigures, PercentilesAreNearestRanks) {
  // Nearest rank: the smallest interval that at least p % of them do not
  // exceed, the ceil(p * n / 100)-th in order. Intervals of 4.29 s and
  // more are kept apart from the short ones; they rank above them.
  struct Case {
    std::vector<double> ms;  // intervals, in the order they come
    double p50, p90, p99, max;
  } cases[] = {
      {{7}, 7, 7, 7, 7},
      {{30, 10, 20}, 20, 30, 30, 30},
      {{10, 20, 30, 40}, 20, 40, 40, 40},
      {{5000, 1, 2, 10000}, 2, 10000, 10000, 10000},
      {{6000, 1, 6000, 6000}, 6000, 6000, 6000, 6000},
      {{0, 0, 0, 1}, 0, 1, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.ms));
    const KindFigures k = Kind(Analyse(PointsApart(c.ms)), RecordKind::kPoint);
    EXPECT_EQ(k.intervals, static_cast<long long>(c.ms.size()));
    EXPECT_EQ(k.p50_ns, llround(c.p50 * kMs));
    EXPECT_EQ(k.p90_ns, llround(c.p90 * kMs));
    EXPECT_EQ(k.p99_ns, llround(c.p99 * kMs));
    EXPECT_EQ(k.max_ns, llround(c.max * kMs));
  }
  // 1 to 100 ms, shuffled: each percentile is its own interval.
  std::vector<double> ms;
  for (int i = 0; i < 100; ++i) ms.push_back((i * 37) % 100 + 1);
  const KindFigures k = Kind(Analyse(PointsApart(ms)), RecordKind::kPoint);
  EXPECT_EQ(k.p50_ns, 50 * kMs);
  EXPECT_EQ(k.p90_ns, 90 * kMs);
  EXPECT_EQ(k.p99_ns, 99 * kMs);
  EXPECT_EQ(k.max_ns, 100 * kMs);
  EXPECT_NEAR(k.mean_ms, 50.5, 1e-9);
  EXPECT_NEAR(k.sd_ms, sqrt((100.0 * 100 - 1) / 12), 1e-9);  // of the population
  // The first interval of the p99's length: 99 ms is the 55th interval,
  // so the 56th record's (line 57).
  EXPECT_EQ(k.p99_at.line, 57);
  EXPECT_EQ(k.p99_at.ns, 99 * kMs);
}

TEST(AnalyzeFigures, GapsOverThreeMediansOrMaxGap) {
  // Ten intervals of 20 ms, then 100 ms, then 61 and 60 ms: the median is
  // 20 ms, so gaps are over 60 ms.
  std::vector<double> ms(10, 20);
  ms.push_back(100);
  ms.push_back(61);
  ms.push_back(60);
  const Analysed a = Analyse(PointsApart(ms));
  const KindFigures k = Kind(a, RecordKind::kPoint);
  EXPECT_FALSE(k.threshold_given);
  EXPECT_EQ(k.gap_threshold_ns, 60 * kMs);
  ASSERT_EQ(k.gap_count, 2);
  ASSERT_EQ(k.gaps.size(), 2u);
  // The 100 ms gap began at the eleventh record (200 ms) and ended at the
  // twelfth, line 13.
  EXPECT_EQ(k.gaps[0].at_ns, 200 * kMs);
  EXPECT_EQ(k.gaps[0].ns, 100 * kMs);
  EXPECT_EQ(k.gaps[0].line, 13);
  EXPECT_EQ(k.gaps[1].at_ns, 300 * kMs);
  EXPECT_EQ(k.gaps[1].ns, 61 * kMs);
  EXPECT_EQ(k.largest_gap.line, 13);

  Settings given;
  given.max_gap_ns = 20 * kMs;
  const KindFigures g = Kind(Analyse(PointsApart(ms), given), RecordKind::kPoint);
  EXPECT_TRUE(g.threshold_given);
  EXPECT_EQ(g.gap_count, 3);  // 20 ms is not over 20 ms

  // Gaps of more than 4.29 s, told at their time, and more of them than
  // are listed.
  std::vector<double> long_gaps;
  for (int i = 0; i < 300; ++i) {
    long_gaps.push_back(1);
    long_gaps.push_back(1);
    long_gaps.push_back(5000);
  }
  const KindFigures l = Kind(Analyse(PointsApart(long_gaps)), RecordKind::kPoint);
  EXPECT_EQ(l.gap_count, 300);
  EXPECT_EQ(l.gaps.size(), kMaxListed);
  EXPECT_EQ(l.gaps[1].at_ns, (5002 + 2) * kMs);
  EXPECT_EQ(l.gaps[1].line, 8);
}

TEST(AnalyzeFigures, RateIsIntervalsOverTheSpan) {
  struct Case {
    std::vector<double> at_ms;
    bool has_rate;
    double hz;
  } cases[] = {
      {{0, 100, 200, 300, 400, 500, 600, 700, 800, 900, 1000}, true, 10},
      {{0, 10, 990, 1000}, true, 3},  // uneven: still intervals over the span
      {{0}, false, 0},
      {{5, 5, 5}, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.at_ms));
    const KindFigures k = Kind(Analyse(PointsAt(c.at_ms)), RecordKind::kPoint);
    EXPECT_EQ(k.has_rate, c.has_rate);
    if (c.has_rate) {
      EXPECT_NEAR(k.rate_hz, c.hz, 1e-9);
    }
  }
}

TEST(AnalyzeFigures, TimeRunningBackwardsIsToldNotCounted) {
  // 0, 100, 50, 200 ms: a step back of 50 ms at line 4; the intervals are
  // 100 and 150 ms.
  const KindFigures k = Kind(Analyse(PointsAt({0, 100, 50, 200})), RecordKind::kPoint);
  EXPECT_EQ(k.back_count, 1);
  ASSERT_EQ(k.backwards.size(), 1u);
  EXPECT_EQ(k.backwards[0].ns, 50 * kMs);
  EXPECT_EQ(k.backwards[0].line, 4);
  EXPECT_EQ(k.backwards[0].at_ns, 50 * kMs);
  EXPECT_EQ(k.intervals, 2);
  EXPECT_EQ(k.p50_ns, 100 * kMs);
  EXPECT_EQ(k.max_ns, 150 * kMs);
  EXPECT_EQ(k.max_at.line, 5);
  // Kinds are apart: an event between the points steps nothing back.
  const Analysed mixed =
      Analyse(Point(0) + Row(5 * kMs, "event,12,1,2,3,,,,") + Point(1 * kMs) + Point(10 * kMs));
  EXPECT_EQ(Kind(mixed, RecordKind::kPoint).back_count, 0);
  EXPECT_EQ(Kind(mixed, RecordKind::kPoint).intervals, 2);
  EXPECT_EQ(Kind(mixed, RecordKind::kEvent).count, 1);
}

TEST(AnalyzeFigures, PointsOffTheDisplay) {
  // The display is [0, W) x [0, H), the points' own size or --display's.
  const std::string rows = Point(0, 0, 0) + Point(kMs, 99, 199) + Point(2 * kMs, 100, 5) +
                           Point(3 * kMs, -1, 5) + Point(4 * kMs, 5, 200) + Point(5 * kMs, 50, 50);
  const Outside own = Kind(Analyse(rows), RecordKind::kPoint).outside;
  EXPECT_FALSE(own.from_option);
  EXPECT_EQ(own.display_w, 100);
  EXPECT_EQ(own.display_h, 200);
  EXPECT_EQ(own.checked, 6);
  EXPECT_EQ(own.count, 3);
  ASSERT_TRUE(own.have_first);
  EXPECT_EQ(own.first.line, 4);
  EXPECT_EQ(own.first_x, 100);

  Settings small;
  small.display_w = 50;
  small.display_h = 50;
  const Outside given = Kind(Analyse(rows, small), RecordKind::kPoint).outside;
  EXPECT_TRUE(given.from_option);
  EXPECT_EQ(given.count, 5);  // all but (0, 0)

  // A datagram's point carries no display: unknown without --display.
  const std::string datagrams =
      Row(0, "point,20,500,500,0,0,0,,") + Row(kMs, "point,20,1,1,0,0,0,,");
  const Outside unknown = Kind(Analyse(datagrams), RecordKind::kPoint).outside;
  EXPECT_EQ(unknown.checked, 0);
  EXPECT_EQ(unknown.unknown, 2);
  EXPECT_EQ(Kind(Analyse(datagrams, small), RecordKind::kPoint).outside.count, 1);
}

TEST(AnalyzeFigures, FieldsAndTheRowsThatReadOnly) {
  // A row that does not read is told and left out; the others count.
  const Analysed a =
      Analyse(Row(0, "hover,7,255,-32768,32767,0,,,") + "junk\n" +
              Row(kMs, "hover,7,0,100,-5,7,,,") + Row(2 * kMs, "hover,7,3,2,1,0,,,"));
  ASSERT_EQ(a.told.size(), 1u);
  EXPECT_EQ(a.told[0].rfind("rec.csv:3: ", 0), 0u) << a.told[0];
  EXPECT_EQ(a.figures.rows, 3);
  const KindFigures k = Kind(a, RecordKind::kHover);
  ASSERT_EQ(k.fields, 4);
  const int64_t min[] = {0, -32768, -5, 0}, max[] = {255, 100, 32767, 7};
  const double mean[] = {258 / 3.0, -32666 / 3.0, 32763 / 3.0, 7 / 3.0};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(k.field[i].min, min[i]) << i;
    EXPECT_EQ(k.field[i].max, max[i]) << i;
    EXPECT_NEAR(k.field[i].mean, mean[i], 1e-9) << i;
  }
  EXPECT_EQ(k.last_line, 5);
}

// The gates on figures with a known answer.
std::vector<GateResult> Gate(const Figures& f, Gates gates) {
  return CheckGates(f, gates);
}

TEST(AnalyzeFigures, Gates) {
  // 20 Hz but one interval of 150 ms, at line 7.
  std::vector<double> ms(20, 50);
  ms[5] = 150;
  Settings settings;
  settings.max_gap_ns = 100 * kMs;
  const Analysed a = Analyse(PointsApart(ms), settings);
  struct Case {
    Gates gates;
    bool held;
    long long line;
  };
  Gates gap;
  gap.max_gap_ms = 100;
  Gates gap_wide = gap;
  gap_wide.max_gap_ms = 150;  // not over: held
  Gates rate;
  rate.expect_rate_hz = 20;  // 20 intervals over 1.1 s: 18.18 Hz, 9.1 % low
  Gates rate_tight = rate;
  rate_tight.rate_tolerance_percent = 5;
  Gates p99;
  p99.max_p99_ms = 100;  // the p99 of 20 is the 20th, 150 ms
  Gates absent = gap;
  absent.kind = RecordKind::kEvent;
  const Case cases[] = {
      {gap, false, 8},        {gap_wide, true, 8}, {rate, true, 2},
      {rate_tight, false, 2}, {p99, false, 8},     {absent, false, 0},
  };
  for (const Case& c : cases) {
    const std::vector<GateResult> r = Gate(a.figures, c.gates);
    ASSERT_EQ(r.size(), 1u);
    SCOPED_TRACE(r[0].gate + ": " + GateLine("rec.csv", r[0]));
    EXPECT_EQ(r[0].held, c.held);
    EXPECT_EQ(r[0].line, c.line);
  }
  Gates all = gap;
  all.expect_rate_hz = 20;
  all.max_p99_ms = 200;
  EXPECT_EQ(Gate(a.figures, all).size(), 3u);
  EXPECT_EQ(GateLine("rec.csv", Gate(a.figures, gap)[0]),
            "rec.csv:8: point: --max-gap 100 ms broken: the longest interval, 150.000 ms from "
            "0.250 s to this row");
  // One record: no interval, so no gate holds.
  Gates lone = gap;
  EXPECT_FALSE(Gate(Analyse(Point(0)).figures, lone)[0].held);
}

TEST(AnalyzeFigures, DrawingIsBoundedAndKeepsSpikes) {
  // 100,000 points, one of them far off: the path keeps every n-th point,
  // n a power of two, and the buckets keep the spike.
  std::string rows;
  for (int i = 0; i < 100000; ++i)
    rows += Point(static_cast<int64_t>(i) * kMs, i == 77777 ? 5000 : i % 100, 7);
  Settings settings;
  settings.keep_drawing = true;
  const Analysed a = Analyse(rows, settings);
  const Figures& f = a.figures;
  EXPECT_EQ(f.points, 100000);
  EXPECT_LE(f.path.size(), kMaxPathPoints);
  EXPECT_GT(f.path.size(), kMaxPathPoints / 2);
  EXPECT_EQ(f.path_stride & (f.path_stride - 1), 0);
  for (size_t i = 0; i < f.path.size(); ++i)
    ASSERT_EQ(f.path[i].at_ns, static_cast<int64_t>(i) * f.path_stride * kMs) << i;
  const KindFigures k = Kind(a, RecordKind::kPoint);
  EXPECT_LE(k.buckets.size(), kMaxBuckets);
  long long records = 0;
  int32_t most = 0;
  for (const Bucket& b : k.buckets) {
    records += b.records;
    most = std::max(most, b.max[0]);
  }
  EXPECT_EQ(records, 100000);
  EXPECT_EQ(most, 5000);
  long long counted = 0;
  for (long long c : k.histogram.counts) counted += c;
  EXPECT_EQ(counted, k.intervals);
}

TEST(AnalyzeFigures, TimesAtTheEndsOfTheirRange) {
  // The earliest and the latest time a row may have, back and forth: the
  // intervals, three medians and the page's sums stay within their types
  // (the sanitizers' build tells otherwise).
  const std::string rows =
      "0.000000001,point,28,0,0,0,0,0,100,200\n9000000000.999999999,point,28,-1,-1,0,1,0,100,200\n"
      "0.000000001,point,28,5,5,0,2,0,100,200\n9000000000.999999999,point,28,7,7,0,3,0,100,200\n";
  Settings settings;
  settings.keep_drawing = true;
  const Analysed a = Analyse(rows, settings);
  const KindFigures k = Kind(a, RecordKind::kPoint);
  EXPECT_EQ(k.intervals, 2);
  EXPECT_EQ(k.back_count, 1);
  EXPECT_EQ(k.p50_ns, 9000000000999999998LL);
  EXPECT_EQ(k.gap_threshold_ns, INT64_MAX);
  EXPECT_EQ(k.gap_count, 0);
  Gates gates;
  gates.max_gap_ms = 1;
  gates.expect_rate_hz = 1;
  gates.max_p99_ms = 1;
  const std::vector<GateResult> broken = CheckGates(a.figures, gates);
  ASSERT_EQ(broken.size(), 3u);
  for (const GateResult& g : broken) EXPECT_FALSE(g.held) << g.gate;
  Source source;
  source.shown_name = "rec.csv";
  EXPECT_NE(TextReport(a.figures, source, broken).find("time ran backwards 1 time"),
            std::string::npos);
  EXPECT_NE(JsonReport(&a.figures, "rec.csv", source, broken, 1, "")
                .find("\"p50\": 9000000000999.999998"),
            std::string::npos);
  EXPECT_NE(Page(a.figures, source, broken).find("id=\"plot-timeline\""), std::string::npos);
}

TEST(AnalyzeFigures, ExactDecimals) {
  EXPECT_EQ(Ms(50 * kMs), "50.000");
  EXPECT_EQ(Ms(1), "0.000001");
  EXPECT_EQ(Ms(20236000), "20.236");
  EXPECT_EQ(Seconds(-500 * kMs), "-0.500");
  EXPECT_EQ(Seconds(1000000002), "1.000000002");
  EXPECT_EQ(EpochSeconds(kStart + 19837000), "1700000000.019837");
  EXPECT_EQ(Seconds(INT64_MIN), "-9223372036.854775808");
}

}  // namespace
}  // namespace analyze
