// What a recording says about a daemon's timing: the figures of each kind
// of record, taken in one pass over the rows (Analysis::Add) and worked out
// at the end (Analysis::Finish).
//
// Per kind:
//   count, first, last   the records, the first's and the last's time
//   rate                 intervals over the time from the first to the last:
//                        (count - 1) / (last - first), none when that is 0
//   interval             the time from one record to the next of its kind;
//                        a record earlier than the one before is a step back,
//                        told apart and not an interval. Of the intervals:
//                        p50, p90, p99 (nearest rank: the smallest interval
//                        that at least that share of them do not exceed, so
//                        always one of them), the largest, the mean and the
//                        standard deviation (of the population)
//   gaps                 the intervals longer than the threshold: --max-gap,
//                        or three times the kind's median interval
//   fields               each field's smallest, largest and mean value
//   outside              for points (x, y the first two fields), those off
//                        the display: x outside [0, W), y outside [0, H), the
//                        display --display WxH or the point's own last two
//                        fields where it has seven
//
// Memory: the intervals are kept, in order, as 8 bytes each (nanoseconds and
// the line step, each in 32 bits; the rare one that does not fit, such as a
// gap of more than 4.29 s, in a list beside them), so that the percentiles
// are exact and the gaps can be told once the median is known; the end needs
// 4 bytes more per interval for a while. A row of a recording is 24 bytes or
// more, so the memory stays well below the file's size. What the page draws
// is bounded (kMaxPathPoints, kMaxBuckets) whatever the recording's length.
#ifndef HIXUTIL_TOOLS_ANALYZE_ANALYSIS_H_
#define HIXUTIL_TOOLS_ANALYZE_ANALYSIS_H_

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "hixutil/wire.h"
#include "tools/listen/record.h"

namespace analyze {

using tools::RecordKind;

constexpr int kMaxFields = hixutil::wire::kMaxFields;
// The gaps and the steps back listed of each kind; the rest are counted.
constexpr size_t kMaxListed = 100;
// The most points the page's path is drawn from: every n-th point, n the
// smallest power of two that keeps them within this.
constexpr size_t kMaxPathPoints = 2048;
// The most buckets of consecutive records each field over time is drawn
// from, each with its records' smallest and largest values.
constexpr size_t kMaxBuckets = 1024;
// The bars of the interval histogram.
constexpr int kHistogramBins = 40;

struct Settings {
  int64_t max_gap_ns = -1;           // --max-gap; -1: three times the median
  int display_w = 0, display_h = 0;  // --display; 0: from the points
  bool keep_drawing = false;         // keep what the page draws
};

// An interval (or a step back) and where it lies.
struct Step {
  int64_t at_ns = 0;   // when it began, from the recording's first row
  int64_t ns = 0;      // how long it lasted (a step back: how far back)
  long long line = 0;  // the row that ended it
};

struct FieldFigures {
  long long count = 0;  // the records that have the field
  int64_t min = 0, max = 0;
  double mean = 0;
};

struct Outside {
  bool from_option = false;          // the display is --display's
  int display_w = 0, display_h = 0;  // --display's, or the first point's own
  bool display_varies = false;       // the points carry more than one size
  long long checked = 0;             // points with a display to check against
  long long unknown = 0;             // points with none (five fields, no --display)
  long long count = 0;               // off the display
  bool have_first = false;
  Step first;  // at_ns and line of the first off it
  int32_t first_x = 0, first_y = 0;
};

// The intervals' histogram: bin i holds the intervals from edges[i] up to
// edges[i + 1] (the last bin includes its upper edge); log-spaced when the
// intervals span more than a factor of 20 (the zero intervals then in bin
// 0), else even from the shortest to the longest.
struct Histogram {
  bool log = false;
  std::vector<int64_t> edges_ns;
  std::vector<long long> counts;
};

// Consecutive records of one kind, drawn as one.
struct Bucket {
  int64_t first_ns = 0, last_ns = 0;  // from the recording's first row
  long long records = 0;
  int32_t min[kMaxFields] = {}, max[kMaxFields] = {};
};

struct PathPoint {
  int64_t at_ns = 0;  // from the recording's first row
  int32_t x = 0, y = 0;
};

struct KindFigures {
  RecordKind kind = RecordKind::kUnknown;
  long long count = 0;
  int64_t first_ns = 0, last_ns = 0;  // since the epoch
  long long first_line = 0, last_line = 0;
  bool has_rate = false;
  double rate_hz = 0;
  long long intervals = 0;  // steps back not counted
  int64_t p50_ns = 0, p90_ns = 0, p99_ns = 0, max_ns = 0;
  Step p99_at, max_at;  // the first interval of that length
  double mean_ms = 0, sd_ms = 0;
  int64_t gap_threshold_ns = 0;
  bool threshold_given = false;  // --max-gap's, not the median's
  long long gap_count = 0;
  std::vector<Step> gaps;  // the first kMaxListed
  Step largest_gap;
  long long back_count = 0;
  std::vector<Step> backwards;  // the first kMaxListed
  Step largest_back;
  int fields = 0;  // the most any of its records has
  FieldFigures field[kMaxFields];
  bool is_point = false;
  Outside outside;  // points only
  Histogram histogram;
  long long bucket_records = 0;  // records a bucket holds (the last may hold fewer)
  std::vector<Bucket> buckets;   // with Settings::keep_drawing
};

struct Figures {
  long long rows = 0;
  int64_t start_ns = 0;            // the first row's time
  int64_t end_ns = 0;              // the latest time of any row
  std::vector<KindFigures> kinds;  // those with records, in the order of RecordKind
  // With Settings::keep_drawing: every path_stride-th point of all points.
  long long points = 0;
  long long path_stride = 1;
  std::vector<PathPoint> path;
  // The display the path is drawn on: --display, else the first point's
  // own, else none (0).
  int display_w = 0, display_h = 0;
};

class Analysis {
 public:
  explicit Analysis(const Settings& settings);
  Analysis(const Analysis&) = delete;
  Analysis& operator=(const Analysis&) = delete;

  // One record of `kind` (not kUnknown) with its first `fields` fields in
  // `arg`, received at `time_ns` (since the epoch), at `line` of the file.
  void Add(RecordKind kind, int64_t time_ns, long long line, int fields, const int32_t* arg);
  long long rows() const { return rows_; }
  // The figures; the analysis is spent.
  Figures Finish();

 private:
  struct Packed {
    uint32_t ns;    // kEscape: the next of `escaped`
    uint32_t line;  // the line step
  };
  struct Escaped {
    int64_t ns;
    long long line;
  };
  struct Tally {
    long long count = 0;
    int64_t first_ns = 0, last_ns = 0;
    long long first_line = 0, last_line = 0;
    std::vector<Packed> steps;
    std::vector<Escaped> escaped;
    // The intervals' running mean and sum of squared deviations (Welford),
    // in nanoseconds; the smallest above 0 and the largest.
    long long intervals = 0;
    double mean = 0, m2 = 0;
    int64_t least = -1, least_positive = 0, most = 0;
    int fields = 0;
    long long field_count[kMaxFields] = {};
    int64_t min[kMaxFields] = {}, max[kMaxFields] = {};
    // Each field's sum: exact while it fits, the rest carried in `spill`.
    int64_t sum[kMaxFields] = {};
    double spill[kMaxFields] = {};
    Outside outside;
    long long bucket_records = 1;
    std::vector<Bucket> buckets;
    Bucket open;  // filling while open.records < bucket_records
  };
  static constexpr uint32_t kEscape = 0xffffffffu;

  KindFigures Work(RecordKind kind, Tally& tally);
  void Draw(Tally& tally, int64_t at_ns, int fields, const int32_t* arg);

  Settings settings_;
  long long rows_ = 0;
  int64_t start_ns_ = 0, end_ns_ = 0;
  Tally tallies_[5];
  long long points_ = 0, path_stride_ = 1;
  std::vector<PathPoint> path_;
  int display_w_ = 0, display_h_ = 0;
};

// The index of a kind in the tallies (RecordKind order), -1 for kUnknown.
int KindIndex(RecordKind kind);

}  // namespace analyze

#endif  // HIXUTIL_TOOLS_ANALYZE_ANALYSIS_H_
