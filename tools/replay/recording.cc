#include "tools/replay/recording.h"

#include <errno.h>
#include <string.h>

#include <algorithm>

#include "tools/common/escape.h"
#include "tools/common/options.h"
#include "tools/listen/csv.h"

namespace tools {
namespace {

using hixutil::wire::Kind;
using hixutil::wire::LayoutOf;

constexpr int kCells = 3 + hixutil::wire::kMaxFields;  // time, kind, bytes, arg1..arg7

// What each target carries, and how the messages name it.
struct TargetKinds {
  ReplayTarget target;
  const char* name;
  const char* carries;
  Kind kinds[4];
  int count;
};

constexpr TargetKinds kTargets[] = {
    {ReplayTarget::kDataSocket,
     "a data socket (--socket)",
     "28-byte points",
     {hixutil::wire::kPoint},
     1},
    {ReplayTarget::kControlSocket,
     "a control socket (--control)",
     "12-byte events",
     {hixutil::wire::kEvent},
     1},
    {ReplayTarget::kDatagrams,
     "the datagram server (--udp)",
     "gestures, 20-byte points, hovers and azimuths",
     {hixutil::wire::kGesture, hixutil::wire::kDatagramPoint, hixutil::wire::kHover,
      hixutil::wire::kAzimuth},
     4},
};

const TargetKinds& KindsOf(ReplayTarget target) {
  for (const TargetKinds& t : kTargets)
    if (t.target == target) return t;
  return kTargets[0];
}

bool Carries(const TargetKinds& t, Kind kind) {
  for (int i = 0; i < t.count; ++i)
    if (t.kinds[i] == kind) return true;
  return false;
}

std::vector<std::string> SplitCells(const std::string& line) {
  std::vector<std::string> cells(1);
  for (char c : line) {
    if (c == ',') {
      cells.emplace_back();
    } else {
      cells.back() += c;
    }
  }
  return cells;
}

// The sizes a kind of record has on the wire, for a message: "28 or 20".
std::string SizesOf(RecordKind kind) {
  std::string sizes;
  for (Kind wire :
       {hixutil::wire::kPoint, hixutil::wire::kEvent, hixutil::wire::kGesture,
        hixutil::wire::kDatagramPoint, hixutil::wire::kHover, hixutil::wire::kAzimuth}) {
    Kind found;
    size_t size = LayoutOf(wire).size;
    if (!WireKind(kind, size, &found) || found != wire) continue;
    sizes += (sizes.empty() ? "" : " or ") + std::to_string(size);
  }
  return sizes;
}

// `word` after "a" or "an", as its first sound asks ("an 8-byte hover").
std::string A(const std::string& word) {
  bool vowel = !word.empty() && strchr("aeiou8", word[0]) != nullptr;
  return (vowel ? "an " : "a ") + word;
}

// What a row is refused for. The messages are bounded by these kinds: a
// file of a million bad rows of one kind tells a hundred of them and counts
// the rest.
enum class Fault {
  kNone,
  kLong,
  kNul,
  kCells,
  kTime,
  kUnknownRecord,
  kUnknownKind,
  kBytes,
  kTarget,
  kFieldCount,
  kFieldEmpty,
  kFieldRange,
  kOrder,
  kSchedule,
  kCount  // the number of kinds, not one
};

struct Problem {
  Fault fault = Fault::kNone;
  std::string text;
};

// A cell as a message shows it: escaped, and cut after 40 bytes.
std::string Shown(const std::string& cell) {
  constexpr size_t kShown = 40;
  return Escape(cell.substr(0, kShown)) + (cell.size() > kShown ? "..." : "");
}

std::string Quoted(const std::string& cell) {
  return "'" + Shown(cell) + "'";
}

// Checks one row, read as `line` (its first kMaxRowBytes bytes; `length`
// in all, `nul` when it holds a NUL byte), against the first row sent
// (`first_ns`, -1 while none) and the row above (`previous_ns`). No fault:
// a row that `target` sends, in `*row`.
Problem CheckRow(const std::string& line, unsigned long long length, bool nul, ReplayTarget target,
                 double speed, int64_t first_ns, int64_t previous_ns, ReplayRow* row) {
  if (length > kMaxRowBytes)
    return {Fault::kLong, "a row is at most " + std::to_string(kMaxRowBytes) + " bytes, this one " +
                              std::to_string(length)};
  // A C string of a cell would end at the NUL: "28\0junk" would pass as 28.
  if (nul) return {Fault::kNul, "a row holds a NUL byte"};
  std::vector<std::string> cells = SplitCells(line);
  if (cells.size() != static_cast<size_t>(kCells))
    return {Fault::kCells, "a row has " + std::to_string(kCells) + " cells (" +
                               std::string(kCsvHeader, strlen(kCsvHeader) - 1) + "), this one " +
                               std::to_string(cells.size())};
  if (!ParseTime(cells[0], &row->time_ns))
    return {Fault::kTime, "time " + Quoted(cells[0]) + " is not a time in seconds"};
  RecordKind shown;
  if (!KindFromName(cells[1], &shown)) {
    if (cells[1] == KindName(RecordKind::kUnknown))
      return {Fault::kUnknownRecord,
              "a record of unknown kind (" + Shown(cells[2]) + " bytes) cannot be sent"};
    return {Fault::kUnknownKind, "unknown kind " + Quoted(cells[1])};
  }
  long bytes = 0;
  Kind wire;
  if (!ParseLong(cells[2].c_str(), 0, 1024, &bytes) ||
      !WireKind(shown, static_cast<size_t>(bytes), &wire))
    return {Fault::kBytes,
            A(cells[1]) + " is " + SizesOf(shown) + " bytes, not " + Quoted(cells[2])};
  const std::string sized = std::to_string(bytes) + "-byte " + cells[1];
  const TargetKinds& to = KindsOf(target);
  if (!Carries(to, wire))
    return {Fault::kTarget,
            A(sized) + " cannot go to " + to.name + ", which carries " + to.carries};
  const hixutil::wire::Layout& layout = LayoutOf(wire);
  int given = 0;
  for (int i = 0; i < hixutil::wire::kMaxFields; ++i) given += !cells[3 + i].empty();
  std::string fields = A(sized) + " has " + std::to_string(layout.fields) + " fields (arg1 to arg" +
                       std::to_string(layout.fields) + "), this row ";
  if (given != layout.fields)
    return {Fault::kFieldCount, fields + "gives " + std::to_string(given)};
  for (int i = 0; i < layout.fields; ++i) {
    if (cells[3 + i].empty())
      return {Fault::kFieldEmpty, fields + "leaves arg" + std::to_string(i + 1) + " empty"};
  }
  for (int i = 0; i < layout.fields; ++i) {
    int width = layout.widths[i];
    long min = hixutil::wire::FieldMin(width), max = hixutil::wire::FieldMax(width);
    long value = 0;
    if (!ParseLong(cells[3 + i].c_str(), min, max, &value))
      return {Fault::kFieldRange, "arg" + std::to_string(i + 1) + " of " + A(cells[1]) + " is " +
                                      (width == 1   ? "a byte"
                                       : width == 2 ? "16-bit"
                                                    : "32-bit") +
                                      ", from " + std::to_string(min) + " to " +
                                      std::to_string(max) + ", not " + Quoted(cells[3 + i])};
    row->arg[i] = static_cast<int32_t>(value);
  }
  if (row->time_ns < previous_ns)
    return {Fault::kOrder, "time " + cells[0] + " is before the time of the row above"};
  // Both times are below 2^63 and the first is not later: no overflow.
  if (first_ns >= 0 && !(static_cast<double>(row->time_ns - first_ns) / speed <=
                         static_cast<double>(kMaxScheduleNs))) {
    char limit[96];
    snprintf(limit, sizeof(limit),
             "; at --speed %g the replay schedules rows up to %.0f s after it", speed,
             static_cast<double>(kMaxScheduleNs / 1000000000LL) * speed);
    return {Fault::kSchedule, "time " + cells[0] + " is " +
                                  std::to_string((row->time_ns - first_ns) / 1000000000LL) +
                                  " s after the first row" + limit};
  }
  row->kind = wire;
  row->fields = layout.fields;
  return {};
}

// Tells each refused row, the first kMaxToldOfAKind of each kind of fault
// at once; of the rest it keeps the first and a count, told at the end.
class Refusals {
 public:
  Refusals(const std::string& name, const RecordingTell& tell) : name_(name), tell_(tell) {}

  void Refuse(long long line, const Problem& problem) {
    Kept& kept = kept_[static_cast<int>(problem.fault)];
    if (++kept.seen <= kMaxToldOfAKind) {
      tell_(Where(line) + problem.text);
      return;
    }
    if (kept.seen == kMaxToldOfAKind + 1) {
      kept.first_line = line;
      kept.first = problem.text;
    }
    kept.last_line = line;
  }

  // The rows not told, one message for each kind, in the order of their
  // first lines.
  void TellTheRest() {
    std::vector<const Kept*> rest;
    for (const Kept& kept : kept_)
      if (kept.seen > kMaxToldOfAKind) rest.push_back(&kept);
    std::sort(rest.begin(), rest.end(),
              [](const Kept* a, const Kept* b) { return a->first_line < b->first_line; });
    for (const Kept* kept : rest) {
      std::string text = kept->first;
      const long long more = kept->seen - kMaxToldOfAKind - 1;
      if (more > 0)
        text += " (and " + std::to_string(more) + " more like it up to line " +
                std::to_string(kept->last_line) + ", not shown)";
      tell_(Where(kept->first_line) + text);
    }
  }

 private:
  struct Kept {
    long long seen = 0;
    long long first_line = 0, last_line = 0;
    std::string first;  // the first not told
  };

  std::string Where(long long line) const { return name_ + ":" + std::to_string(line) + ": "; }

  const std::string& name_;
  const RecordingTell& tell_;
  Kept kept_[static_cast<int>(Fault::kCount)];
};

}  // namespace

bool ParseTime(const std::string& text, int64_t* ns) {
  constexpr int64_t kMaxSeconds = 9000000000LL;  // far below INT64_MAX / 1e9
  size_t i = 0;
  int64_t seconds = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    seconds = seconds * 10 + (text[i++] - '0');
    if (seconds > kMaxSeconds) return false;
  }
  if (i == 0) return false;
  int64_t fraction = 0;
  int digits = 0;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 9) {
      fraction = fraction * 10 + (text[i++] - '0');
      ++digits;
    }
    if (digits == 0) return false;
  }
  if (i != text.size()) return false;
  for (int d = digits; d < 9; ++d) fraction *= 10;
  *ns = seconds * 1000000000LL + fraction;
  return true;
}

int64_t ScaledTime(int64_t ns, double speed) {
  return speed == 1.0 ? ns : static_cast<int64_t>(static_cast<double>(ns) / speed);
}

bool ReadRecording(FILE* in, const std::string& name, ReplayTarget target, double speed,
                   const RecordingTell& tell, std::vector<ReplayRow>* rows) {
  rows->clear();
  const std::string shown_name = Escape(name);
  const std::string header(kCsvHeader, strlen(kCsvHeader) - 1);
  Refusals refusals(shown_name, tell);
  bool ok = true;
  std::string line;
  long long number = 0;
  int64_t first_ns = -1, previous_ns = 0;
  int read_error = 0;
  for (;;) {
    // Only the first kMaxRowBytes bytes of a line are kept: a file of one
    // endless line costs no more than a short one.
    line.clear();
    unsigned long long length = 0;
    bool nul = false;
    int c;
    while ((c = getc(in)) != EOF && c != '\n') {
      ++length;
      nul = nul || c == '\0';
      if (line.size() < kMaxRowBytes) line += static_cast<char>(c);
    }
    if (c == EOF && ferror(in) && read_error == 0) read_error = errno != 0 ? errno : EIO;
    if (c == EOF && length == 0) break;  // the end of the last line
    ++number;
    if (number == 1) {
      if (length != header.size() || line != header) {
        tell(shown_name + ":1: not a recording of hixutil-listen --csv: its first line is " +
             header);
        ok = false;
      }
      continue;
    }
    ReplayRow row;
    row.line = number;
    Problem problem = CheckRow(line, length, nul, target, speed, first_ns, previous_ns, &row);
    if (problem.fault != Fault::kNone) {
      refusals.Refuse(number, problem);
      if (ok) std::vector<ReplayRow>().swap(*rows);  // nothing will be sent
      ok = false;
      continue;
    }
    if (first_ns < 0) first_ns = row.time_ns;
    previous_ns = row.time_ns;
    if (ok) rows->push_back(row);
  }
  refusals.TellTheRest();
  if (read_error != 0) {
    tell(shown_name + ": " + strerror(read_error));
    ok = false;
  } else if (number <= 1) {
    tell(shown_name + ": " + (number == 0 ? "empty" : "holds no records"));
    ok = false;
  }
  if (!ok) std::vector<ReplayRow>().swap(*rows);
  return ok;
}

}  // namespace tools
