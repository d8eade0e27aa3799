#include "tools/replay/recording.h"

#include <string.h>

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

// Checks one row; an empty result is a row that `target` sends.
std::string CheckRow(const std::string& line, ReplayTarget target, int64_t previous_ns,
                     ReplayRow* row) {
  std::vector<std::string> cells = SplitCells(line);
  if (cells.size() != static_cast<size_t>(kCells))
    return "a row has " + std::to_string(kCells) + " cells (" +
           std::string(kCsvHeader, strlen(kCsvHeader) - 1) + "), this one " +
           std::to_string(cells.size());
  if (!ParseTime(cells[0], &row->time_ns))
    return "time '" + cells[0] + "' is not a time in seconds";
  RecordKind shown;
  if (!KindFromName(cells[1], &shown)) {
    if (cells[1] == KindName(RecordKind::kUnknown))
      return "a record of unknown kind (" + cells[2] + " bytes) cannot be sent";
    return "unknown kind '" + cells[1] + "'";
  }
  long bytes = 0;
  Kind wire;
  if (!ParseLong(cells[2].c_str(), 0, 1024, &bytes) ||
      !WireKind(shown, static_cast<size_t>(bytes), &wire))
    return A(cells[1]) + " is " + SizesOf(shown) + " bytes, not '" + cells[2] + "'";
  const TargetKinds& to = KindsOf(target);
  if (!Carries(to, wire))
    return A(cells[2] + "-byte " + cells[1]) + " cannot go to " + to.name + ", which carries " +
           to.carries;
  const hixutil::wire::Layout& layout = LayoutOf(wire);
  int given = 0;
  for (int i = 0; i < hixutil::wire::kMaxFields; ++i) given += !cells[3 + i].empty();
  std::string fields = A(cells[2] + "-byte " + cells[1]) + " has " + std::to_string(layout.fields) +
                       " fields (arg1 to arg" + std::to_string(layout.fields) + "), this row ";
  if (given != layout.fields) return fields + "gives " + std::to_string(given);
  for (int i = 0; i < layout.fields; ++i) {
    if (cells[3 + i].empty()) return fields + "leaves arg" + std::to_string(i + 1) + " empty";
  }
  for (int i = 0; i < layout.fields; ++i) {
    int width = layout.widths[i];
    long min = hixutil::wire::FieldMin(width), max = hixutil::wire::FieldMax(width);
    long value = 0;
    if (!ParseLong(cells[3 + i].c_str(), min, max, &value))
      return "arg" + std::to_string(i + 1) + " of " + A(cells[1]) + " is " +
             (width == 1   ? "a byte"
              : width == 2 ? "16-bit"
                           : "32-bit") +
             ", from " + std::to_string(min) + " to " + std::to_string(max) + ", not '" +
             cells[3 + i] + "'";
    row->arg[i] = static_cast<int32_t>(value);
  }
  if (row->time_ns < previous_ns)
    return "time " + cells[0] + " is before the time of the row above";
  row->kind = wire;
  row->fields = layout.fields;
  return "";
}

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

std::vector<ReplayRow> ReadRecording(FILE* in, const std::string& name, ReplayTarget target,
                                     std::vector<std::string>* errors) {
  std::vector<ReplayRow> rows;
  std::string line;
  int number = 0;
  int64_t previous_ns = 0;
  bool at_end = false;
  while (!at_end) {
    line.clear();
    int c;
    while ((c = getc(in)) != EOF && c != '\n') line += static_cast<char>(c);
    at_end = c == EOF;
    if (at_end && line.empty()) break;  // the end of the last line
    ++number;
    std::string where = name + ":" + std::to_string(number) + ": ";
    if (number == 1) {
      if (line + "\n" != kCsvHeader)
        errors->push_back(where + "not a recording of hixutil-listen --csv: its first line is " +
                          std::string(kCsvHeader, strlen(kCsvHeader) - 1));
      continue;
    }
    ReplayRow row;
    row.line = number;
    std::string problem = CheckRow(line, target, previous_ns, &row);
    if (!problem.empty()) {
      errors->push_back(where + problem);
      continue;
    }
    previous_ns = row.time_ns;
    rows.push_back(row);
  }
  if (ferror(in)) {
    errors->push_back(name + ": " + strerror(errno));
  } else if (number <= 1) {
    errors->push_back(name + ": " + (number == 0 ? "empty" : "holds no records"));
  }
  return rows;
}

}  // namespace tools
