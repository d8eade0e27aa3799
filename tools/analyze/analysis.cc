/*
 * Sorts timed records into one tally per kind and turns each tally into figures in two phases. Add
 * updates counts, extremes, sums and the mean as records arrive, and stores the step from each
 * record to the next of its kind, because gaps need the median, which is known only at the end.
 * Finish then calls Work for each kind with records, which selects the percentiles and replays the
 * steps to find where they lay. Path points and buckets for drawing are thinned by halving as they
 * fill. Finish empties what it reads, so it is called once, after the last Add.
 */
#include "tools/analyze/analysis.h"

#include <math.h>

#include <algorithm>
#include <limits>

namespace analyze {
namespace {

// The position here is the index into tallies_ and the order in which Finish lists the kinds. Both
// loops over this table and tallies_ itself spell out the length 5, so a new kind changes all of
// them.
constexpr RecordKind kKinds[] = {RecordKind::kPoint, RecordKind::kEvent, RecordKind::kGesture,
                                 RecordKind::kHover, RecordKind::kAzimuth};

// A field's sum carried before it could overflow: a sum of 2^62 takes
// another 2^31 rows of the largest field to reach 2^63.
constexpr int64_t kSpillAt = int64_t{1} << 62;

// The value of nearest rank `percent` of `n` values held in `small` (each
// below kEscape) and `large` (each at least as large as any in `small`):
// the value at index ceil(percent * n / 100) - 1 of them in order. Reorders
// both.
int64_t NearestRank(std::vector<uint32_t>& small, std::vector<int64_t>& large, int percent) {
  // In 64 bits: a 32-bit size_t would overflow at p times n.
  const uint64_t n = small.size() + large.size();
  // Adding 99 before the division rounds up. For 10 values the 50th percentile has rank (500 + 99)
  // / 100 = 5, index 4, and the 99th has rank (990 + 99) / 100 = 10, index 9.
  uint64_t rank = (static_cast<uint64_t>(percent) * n + 99) / 100;
  // Rank 0 would wrap around in the subtraction below. There must be at least one value in the two
  // vectors, which Work ensures by asking only when it has intervals.
  if (rank < 1) rank = 1;
  const size_t at = static_cast<size_t>(rank - 1);
  if (at < small.size()) {
    std::nth_element(small.begin(), small.begin() + static_cast<std::ptrdiff_t>(at), small.end());
    return small[at];
  }
  // The values in small take the first ranks. With 98 small and 2 large values, percent 99 gives
  // index 98, so this is 0, the smaller of the large ones.
  const size_t in_large = at - small.size();
  std::nth_element(large.begin(), large.begin() + static_cast<std::ptrdiff_t>(in_large),
                   large.end());
  return large[in_large];
}

// The bin of interval `ns` in `histogram`.
size_t BinOf(const Histogram& histogram, int64_t ns) {
  const std::vector<int64_t>& e = histogram.edges_ns;
  const size_t bins = histogram.counts.size();
  // On a log scale the first edge is the smallest positive interval, so intervals of 0 lie below
  // it.
  if (ns <= e.front()) return 0;
  if (ns >= e.back()) return bins - 1;
  // The edges rise: the last one not above ns.
  size_t bin = static_cast<size_t>(std::upper_bound(e.begin(), e.end(), ns) - e.begin()) - 1;
  return std::min(bin, bins - 1);
}

// Edges from `lo` to `hi` (lo < hi), log-spaced or even.
Histogram MakeHistogram(int64_t lo, int64_t hi, bool log) {
  Histogram h;
  h.log = log;
  h.edges_ns.push_back(lo);
  for (int i = 1; i < kHistogramBins; ++i) {
    const double f = static_cast<double>(i) / kHistogramBins;
    const double edge = log ? static_cast<double>(lo) * pow(static_cast<double>(hi) / lo, f)
                            : static_cast<double>(lo) + f * static_cast<double>(hi - lo);
    const int64_t rounded = static_cast<int64_t>(edge);
    // Rounding down to whole nanoseconds can repeat an edge in a narrow range, and BinOf needs
    // edges that rise. From 10 to 13 ns only 10, 11, 12 and 13 remain, giving 3 bins.
    if (rounded > h.edges_ns.back() && rounded < hi) h.edges_ns.push_back(rounded);
  }
  h.edges_ns.push_back(hi);
  h.counts.assign(h.edges_ns.size() - 1, 0);
  return h;
}

}  // namespace

int KindIndex(RecordKind kind) {
  for (int i = 0; i < 5; ++i)
    if (kKinds[i] == kind) return i;
  return -1;
}

Analysis::Analysis(const Settings& settings) : settings_(settings) {
  display_w_ = settings.display_w;
  display_h_ = settings.display_h;
}

void Analysis::Add(RecordKind kind, int64_t time_ns, long long line, int fields,
                   const int32_t* arg) {
  const int index = KindIndex(kind);
  if (index < 0) return;
  fields = std::min(std::max(fields, 0), kMaxFields);
  if (rows_ == 0) start_ns_ = end_ns_ = time_ns;
  ++rows_;
  end_ns_ = std::max(end_ns_, time_ns);
  Tally& t = tallies_[index];
  if (t.count == 0) {
    t.first_ns = time_ns;
    t.first_line = line;
  } else {
    // Recording times lie within 2^63 ns of each other, lines within 2^63.
    const int64_t ns = time_ns - t.last_ns;
    const long long lines = line - t.last_line;
    // kEscape itself is the marker, so a step of exactly 4294967295 ns is escaped too, as is a
    // step back. The marker keeps the step's place, which lets Work pair both lists by order
    // alone.
    const bool packs = ns >= 0 && ns < static_cast<int64_t>(kEscape) && lines >= 0 &&
                       lines < static_cast<long long>(kEscape);
    if (packs) {
      t.steps.push_back({static_cast<uint32_t>(ns), static_cast<uint32_t>(lines)});
    } else {
      t.steps.push_back({kEscape, 0});
      t.escaped.push_back({ns, lines});
    }
    // A step back stays out of the statistics, yet last_ns still moves to the earlier time. Times
    // 10, 20, 15, 25 give steps 10, -5, 10 and two intervals.
    if (ns >= 0) {
      ++t.intervals;
      const double x = static_cast<double>(ns);
      const double delta = x - t.mean;
      t.mean += delta / static_cast<double>(t.intervals);
      // One factor uses the mean before this interval, the other the mean after it, so this line
      // must follow the update of the mean. Intervals 10 and 20 give m2 = 10 * 5 = 50, hence a
      // deviation of sqrt(50 / 2) = 5.
      t.m2 += delta * (x - t.mean);
      if (ns > 0 && (t.least_positive == 0 || ns < t.least_positive)) t.least_positive = ns;
      if (t.least < 0 || ns < t.least) t.least = ns;
      t.most = std::max(t.most, ns);
    }
  }
  ++t.count;
  t.last_ns = time_ns;
  t.last_line = line;
  t.fields = std::max(t.fields, fields);
  for (int i = 0; i < fields; ++i) {
    const int64_t v = arg[i];
    if (t.field_count[i]++ == 0) {
      t.min[i] = t.max[i] = v;
    } else {
      t.min[i] = std::min(t.min[i], v);
      t.max[i] = std::max(t.max[i], v);
    }
    t.sum[i] += v;
    if (t.sum[i] > kSpillAt || t.sum[i] < -kSpillAt) {
      t.spill[i] += static_cast<double>(t.sum[i]);
      t.sum[i] = 0;
    }
  }
  if (kind == RecordKind::kPoint && fields >= 2) {
    Outside& o = t.outside;
    int64_t w = 0, h = 0;
    if (settings_.display_w > 0 && settings_.display_h > 0) {
      o.from_option = true;
      w = settings_.display_w;
      h = settings_.display_h;
    } else if (fields >= 7 && arg[5] > 0 && arg[6] > 0) {
      w = arg[5];
      h = arg[6];
      if (o.display_w == 0) {
        o.display_w = arg[5];
        o.display_h = arg[6];
        if (display_w_ == 0) {
          display_w_ = arg[5];
          display_h_ = arg[6];
        }
      } else if (o.display_w != arg[5] || o.display_h != arg[6]) {
        o.display_varies = true;
      }
    }
    if (o.from_option) {
      o.display_w = settings_.display_w;
      o.display_h = settings_.display_h;
    }
    if (w > 0) {
      ++o.checked;
      const int64_t x = arg[0], y = arg[1];
      if (x < 0 || x >= w || y < 0 || y >= h) {
        if (o.count++ == 0) {
          o.have_first = true;
          o.first.at_ns = time_ns - start_ns_;
          o.first.line = line;
          o.first_x = arg[0];
          o.first_y = arg[1];
        }
      }
    } else {
      ++o.unknown;
    }
    if (settings_.keep_drawing) {
      if (points_ % path_stride_ == 0) {
        // At stride 1 the path is full when point 2048 arrives. Entries 0, 2, 4 and so on stay,
        // 1024 in all, and point 2048, divisible by the new stride 2, becomes entry 1024.
        if (path_.size() == kMaxPathPoints) {
          // Every other one kept: every 2n-th point from here on.
          for (size_t i = 0; i < path_.size() / 2; ++i) path_[i] = path_[2 * i];
          path_.resize(path_.size() / 2);
          path_stride_ *= 2;
        }
        if (points_ % path_stride_ == 0) path_.push_back({time_ns - start_ns_, arg[0], arg[1]});
      }
    }
    ++points_;
  }
  if (settings_.keep_drawing) Draw(t, time_ns - start_ns_, fields, arg);
}

void Analysis::Draw(Tally& t, int64_t at_ns, int fields, const int32_t* arg) {
  Bucket& b = t.open;
  if (b.records == 0) {
    b.first_ns = b.last_ns = at_ns;
    for (int i = 0; i < kMaxFields; ++i) {
      b.min[i] = i < fields ? arg[i] : 0;
      b.max[i] = i < fields ? arg[i] : 0;
    }
  }
  b.last_ns = std::max(b.last_ns, at_ns);
  b.first_ns = std::min(b.first_ns, at_ns);
  for (int i = 0; i < fields; ++i) {
    b.min[i] = std::min(b.min[i], arg[i]);
    b.max[i] = std::max(b.max[i], arg[i]);
  }
  if (++b.records < t.bucket_records) return;
  t.buckets.push_back(b);
  b = Bucket();
  if (t.buckets.size() < kMaxBuckets) return;
  // Two buckets made one: each holds twice as many records from here on.
  for (size_t i = 0; i < t.buckets.size() / 2; ++i) {
    // Entry i is written only after entries 2i and 2i + 1 are read, so the merge works in place.
    // kMaxBuckets must stay even, or the last bucket would be lost. After 1024 records, 1024
    // buckets of 1 become 512 of 2.
    Bucket merged = t.buckets[2 * i];
    const Bucket& next = t.buckets[2 * i + 1];
    merged.first_ns = std::min(merged.first_ns, next.first_ns);
    merged.last_ns = std::max(merged.last_ns, next.last_ns);
    merged.records += next.records;
    for (int f = 0; f < kMaxFields; ++f) {
      merged.min[f] = std::min(merged.min[f], next.min[f]);
      merged.max[f] = std::max(merged.max[f], next.max[f]);
    }
    t.buckets[i] = merged;
  }
  t.buckets.resize(t.buckets.size() / 2);
  t.bucket_records *= 2;
}

KindFigures Analysis::Work(RecordKind kind, Tally& t) {
  KindFigures k;
  k.kind = kind;
  k.count = t.count;
  k.first_ns = t.first_ns;
  k.last_ns = t.last_ns;
  k.first_line = t.first_line;
  k.last_line = t.last_line;
  if (t.count > 1 && t.last_ns > t.first_ns) {
    k.has_rate = true;
    k.rate_hz =
        static_cast<double>(t.count - 1) * 1e9 / static_cast<double>(t.last_ns - t.first_ns);
  }
  k.intervals = t.intervals;
  k.max_ns = t.most;
  if (t.intervals > 0) {
    k.mean_ms = t.mean / 1e6;
    k.sd_ms = sqrt(t.m2 / static_cast<double>(t.intervals)) / 1e6;
    // The percentiles, from a copy of the intervals: those that fit 32 bits,
    // and the few longer ones.
    std::vector<uint32_t> small;
    std::vector<int64_t> large;
    small.reserve(t.steps.size() - t.escaped.size());
    for (const Packed& p : t.steps)
      if (p.ns != kEscape) small.push_back(p.ns);
    for (const Escaped& e : t.escaped)
      if (e.ns >= 0) large.push_back(e.ns);
    k.p50_ns = NearestRank(small, large, 50);
    k.p90_ns = NearestRank(small, large, 90);
    k.p99_ns = NearestRank(small, large, 99);
  }
  k.threshold_given = settings_.max_gap_ns >= 0;
  // Three medians, held within int64_t: a median may be up to 9e18 ns.
  const int64_t three_medians = k.p50_ns > INT64_MAX / 3 ? INT64_MAX : 3 * k.p50_ns;
  k.gap_threshold_ns = k.threshold_given ? settings_.max_gap_ns : three_medians;
  const bool log = t.least_positive > 0 &&
                   static_cast<double>(t.most) > 20.0 * static_cast<double>(t.least_positive);
  // A log scale cannot start at 0, so it starts at the smallest positive interval. least is -1
  // while there are no intervals, hence the floor of 0.
  const int64_t lo = log ? t.least_positive : std::max<int64_t>(t.least, 0);
  if (t.intervals > 0) {
    k.histogram = MakeHistogram(lo, std::max(t.most, lo + 1), log);
  }
  // The walk through the intervals in order, their times rebuilt from the
  // first record's.
  int64_t at = t.first_ns;
  long long line = t.first_line;
  size_t escaped = 0;
  bool have_p99 = false, have_max = false;
  for (const Packed& p : t.steps) {
    int64_t ns = p.ns;
    long long lines = p.line;
    if (p.ns == kEscape) {
      ns = t.escaped[escaped].ns;
      lines = t.escaped[escaped].line;
      ++escaped;
    }
    const int64_t began = at - start_ns_;
    at += ns;
    line += lines;
    if (ns < 0) {
      // A step back is placed at the time it landed on, with its length made positive: from 20 s
      // to 15 s is 5 s long, at 15 s.
      const Step step = {at - start_ns_, -ns, line};
      if (k.back_count++ == 0 || step.ns > k.largest_back.ns) k.largest_back = step;
      if (k.backwards.size() < kMaxListed) k.backwards.push_back(step);
      continue;
    }
    const Step step = {began, ns, line};
    if (ns > k.gap_threshold_ns) {
      if (k.gap_count++ == 0 || ns > k.largest_gap.ns) k.largest_gap = step;
      if (k.gaps.size() < kMaxListed) k.gaps.push_back(step);
    }
    // Nearest rank picks one of the intervals, so an exact match turns up in this walk; the first
    // one is kept.
    if (!have_p99 && ns == k.p99_ns) {
      k.p99_at = step;
      have_p99 = true;
    }
    if (!have_max && ns == k.max_ns) {
      k.max_at = step;
      have_max = true;
    }
    ++k.histogram.counts[BinOf(k.histogram, ns)];
  }
  // Swapping with an empty vector gives the memory back before the next kind is worked out, which
  // clear() need not do.
  std::vector<Packed>().swap(t.steps);
  std::vector<Escaped>().swap(t.escaped);
  k.fields = t.fields;
  for (int i = 0; i < t.fields; ++i) {
    FieldFigures& f = k.field[i];
    f.count = t.field_count[i];
    f.min = t.min[i];
    f.max = t.max[i];
    if (f.count > 0)
      f.mean = (t.spill[i] + static_cast<double>(t.sum[i])) / static_cast<double>(f.count);
  }
  k.is_point = kind == RecordKind::kPoint;
  k.outside = t.outside;
  if (settings_.keep_drawing) {
    // The bucket still filling is kept too. Draw leaves fewer than kMaxBuckets closed ones, so the
    // total stays within that limit.
    if (t.open.records > 0) t.buckets.push_back(t.open);
    k.bucket_records = t.bucket_records;
    k.buckets.swap(t.buckets);
  }
  return k;
}

// The counts in the tallies outlive the steps, so a second call would ask for percentiles of no
// values.
Figures Analysis::Finish() {
  Figures f;
  f.rows = rows_;
  f.start_ns = start_ns_;
  f.end_ns = end_ns_;
  for (int i = 0; i < 5; ++i) {
    if (tallies_[i].count == 0) continue;
    f.kinds.push_back(Work(kKinds[i], tallies_[i]));
  }
  f.points = points_;
  f.path_stride = path_stride_;
  f.path.swap(path_);
  f.display_w = display_w_;
  f.display_h = display_h_;
  return f;
}

}  // namespace analyze
