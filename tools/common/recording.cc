#include "tools/common/recording.h"

#include <errno.h>
#include <string.h>

#include <algorithm>

#include "tools/common/escape.h"
#include "tools/listen/csv.h"

namespace tools {
namespace {

using hixutil::wire::Kind;
using hixutil::wire::LayoutOf;

constexpr int kCells = 3 + hixutil::wire::kMaxFields;  // time, kind, bytes, arg1..arg7
// Read in blocks this large: a recording of a million rows is read in a
// thousand calls, and a row is parsed where it lies.
constexpr size_t kBlock = 1 << 16;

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

// A cell as a message shows it: escaped, and cut after 40 bytes.
std::string Shown(const std::string& cell) {
  constexpr size_t kShown = 40;
  return Escape(cell.substr(0, kShown)) + (cell.size() > kShown ? "..." : "");
}

std::string Quoted(const std::string& cell) {
  return "'" + Shown(cell) + "'";
}

// Reads the whole of text[0, length) as strtol() reads a decimal number
// (white space before it, a sign) from `min` to `max`; false, `*out` left
// alone, for anything else. The cells lie in the read buffer, with no NUL
// after them.
bool ParseCell(const char* text, size_t length, long min, long max, long* out) {
  size_t i = 0;
  while (i < length && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < length && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i == length) return false;
  // Far beyond any field's range, and far from long long's.
  constexpr long long kBeyond = 1LL << 40;
  long long value = 0;
  for (; i < length; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
    if (value > kBeyond) return false;
  }
  if (negative) value = -value;
  if (value < min || value > max) return false;
  *out = static_cast<long>(value);
  return true;
}

// The kind a cell names (any but "unknown").
bool KindOfCell(const char* text, size_t length, RecordKind* kind) {
  for (RecordKind k : {RecordKind::kPoint, RecordKind::kEvent, RecordKind::kGesture,
                       RecordKind::kHover, RecordKind::kAzimuth}) {
    const char* name = KindName(k);
    if (strlen(name) == length && memcmp(name, text, length) == 0) {
      *kind = k;
      return true;
    }
  }
  return false;
}

struct Cell {
  const char* text;
  size_t length;
  std::string str() const { return std::string(text, length); }
  bool empty() const { return length == 0; }
};

struct Problem {
  bool found = false;
  RowFault fault = RowFault::kLong;
  std::string text;
};

Problem Fault(RowFault fault, std::string text) {
  return {true, fault, std::move(text)};
}

// Checks one row, read as text[0, kept) of `length` bytes in all, into `*row`.
Problem CheckRow(const char* text, size_t kept, unsigned long long length, const KindFilter* filter,
                 RecordingRow* row) {
  if (length > kMaxRowBytes)
    return Fault(RowFault::kLong, "a row is at most " + std::to_string(kMaxRowBytes) +
                                      " bytes, this one " + std::to_string(length));
  // A C string of a cell would end at the NUL: "28\0junk" would pass as 28.
  if (memchr(text, '\0', kept) != nullptr) return Fault(RowFault::kNul, "a row holds a NUL byte");
  Cell cells[kCells];
  size_t count = 0, start = 0;
  for (size_t i = 0; i <= kept; ++i) {
    if (i < kept && text[i] != ',') continue;
    if (count < static_cast<size_t>(kCells)) cells[count] = {text + start, i - start};
    ++count;
    start = i + 1;
  }
  if (count != static_cast<size_t>(kCells))
    return Fault(RowFault::kCells, "a row has " + std::to_string(kCells) + " cells (" +
                                       std::string(kCsvHeader, strlen(kCsvHeader) - 1) +
                                       "), this one " + std::to_string(count));
  if (!ParseTime(cells[0].text, cells[0].length, &row->time_ns))
    return Fault(RowFault::kTime, "time " + Quoted(cells[0].str()) + " is not a time in seconds");
  row->time_text = cells[0].text;
  row->time_length = cells[0].length;
  RecordKind shown;
  if (!KindOfCell(cells[1].text, cells[1].length, &shown)) {
    if (cells[1].str() == KindName(RecordKind::kUnknown))
      return Fault(RowFault::kUnknownRecord,
                   "a record of unknown kind (" + Shown(cells[2].str()) + " bytes) cannot be sent");
    return Fault(RowFault::kUnknownKind, "unknown kind " + Quoted(cells[1].str()));
  }
  long bytes = 0;
  Kind wire;
  if (!ParseCell(cells[2].text, cells[2].length, 0, 1024, &bytes) ||
      !WireKind(shown, static_cast<size_t>(bytes), &wire))
    return Fault(RowFault::kBytes, A(cells[1].str()) + " is " + SizesOf(shown) + " bytes, not " +
                                       Quoted(cells[2].str()));
  if (filter != nullptr &&
      std::find(filter->kinds.begin(), filter->kinds.end(), wire) == filter->kinds.end())
    return Fault(RowFault::kTarget,
                 A(std::to_string(bytes) + "-byte " + cells[1].str()) + " " + filter->refusal);
  const hixutil::wire::Layout& layout = LayoutOf(wire);
  int given = 0;
  for (int i = 0; i < hixutil::wire::kMaxFields; ++i) given += !cells[3 + i].empty();
  // Spelled out only for a row that has them wrong.
  auto fields = [&]() {
    return A(std::to_string(bytes) + "-byte " + cells[1].str()) + " has " +
           std::to_string(layout.fields) + " fields (arg1 to arg" + std::to_string(layout.fields) +
           "), this row ";
  };
  if (given != layout.fields)
    return Fault(RowFault::kFieldCount, fields() + "gives " + std::to_string(given));
  for (int i = 0; i < layout.fields; ++i) {
    if (cells[3 + i].empty())
      return Fault(RowFault::kFieldEmpty,
                   fields() + "leaves arg" + std::to_string(i + 1) + " empty");
  }
  for (int i = 0; i < layout.fields; ++i) {
    int width = layout.widths[i];
    long min = hixutil::wire::FieldMin(width), max = hixutil::wire::FieldMax(width);
    long value = 0;
    if (!ParseCell(cells[3 + i].text, cells[3 + i].length, min, max, &value))
      return Fault(RowFault::kFieldRange,
                   "arg" + std::to_string(i + 1) + " of " + A(cells[1].str()) + " is " +
                       (width == 1   ? "a byte"
                        : width == 2 ? "16-bit"
                                     : "32-bit") +
                       ", from " + std::to_string(min) + " to " + std::to_string(max) + ", not " +
                       Quoted(cells[3 + i].str()));
    row->arg[i] = static_cast<int32_t>(value);
  }
  for (int i = layout.fields; i < hixutil::wire::kMaxFields; ++i) row->arg[i] = 0;
  row->kind = shown;
  row->wire = wire;
  row->fields = layout.fields;
  return {};
}

}  // namespace

bool ParseTime(const char* text, size_t length, int64_t* ns) {
  constexpr int64_t kMaxSeconds = 9000000000LL;  // far below INT64_MAX / 1e9
  size_t i = 0;
  int64_t seconds = 0;
  while (i < length && text[i] >= '0' && text[i] <= '9') {
    seconds = seconds * 10 + (text[i++] - '0');
    if (seconds > kMaxSeconds) return false;
  }
  if (i == 0) return false;
  int64_t fraction = 0;
  int digits = 0;
  if (i < length && text[i] == '.') {
    ++i;
    while (i < length && text[i] >= '0' && text[i] <= '9' && digits < 9) {
      fraction = fraction * 10 + (text[i++] - '0');
      ++digits;
    }
    if (digits == 0) return false;
  }
  if (i != length) return false;
  for (int d = digits; d < 9; ++d) fraction *= 10;
  *ns = seconds * 1000000000LL + fraction;
  return true;
}

RecordingReader::RecordingReader(FILE* in, const std::string& name, RecordingTell tell,
                                 const KindFilter* filter)
    : in_(in),
      shown_name_(Escape(name)),
      tell_(std::move(tell)),
      filter_(filter),
      buffer_(kBlock) {}

bool RecordingReader::ReadLine(const char** text, size_t* kept, unsigned long long* length) {
  // Only the first kMaxRowBytes bytes of a line are kept: a file of one
  // endless line costs no more than a short one.
  carry_.clear();
  unsigned long long total = 0;
  for (;;) {
    if (at_ == end_) {
      if (!eof_) {
        end_ = fread(buffer_.data(), 1, buffer_.size(), in_);
        at_ = 0;
        if (end_ < buffer_.size()) {
          eof_ = true;
          if (ferror(in_) && read_error_ == 0) read_error_ = errno != 0 ? errno : EIO;
        }
      }
      if (at_ == end_) {
        if (total == 0) return false;  // the end of the last line
        *text = carry_.data();
        *kept = carry_.size();
        *length = total;
        return true;
      }
    }
    const char* begin = buffer_.data() + at_;
    const size_t left = end_ - at_;
    const char* newline = static_cast<const char*>(memchr(begin, '\n', left));
    const size_t part = newline != nullptr ? static_cast<size_t>(newline - begin) : left;
    at_ += part + (newline != nullptr ? 1 : 0);
    if (newline != nullptr && total == 0) {  // the whole line in the buffer: read it there
      *text = begin;
      *kept = std::min(part, kMaxRowBytes);
      *length = part;
      return true;
    }
    if (carry_.size() < kMaxRowBytes)
      carry_.append(begin, std::min(part, kMaxRowBytes - carry_.size()));
    total += part;
    if (newline != nullptr) {
      *text = carry_.data();
      *kept = carry_.size();
      *length = total;
      return true;
    }
  }
}

bool RecordingReader::ReadHeader() {
  if (header_read_) return header_ok_;
  header_read_ = true;
  const char* text = nullptr;
  size_t kept = 0;
  unsigned long long length = 0;
  if (!ReadLine(&text, &kept, &length)) return false;
  line_ = 1;
  const size_t header = strlen(kCsvHeader) - 1;
  header_ok_ = length == header && memcmp(text, kCsvHeader, header) == 0;
  if (!header_ok_)
    tell_(shown_name_ + ":1: not a recording of hixutil-listen --csv: its first line is " +
          std::string(kCsvHeader, header));
  return header_ok_;
}

bool RecordingReader::Next(RecordingRow* row) {
  if (!header_read_) ReadHeader();
  const char* text = nullptr;
  size_t kept = 0;
  unsigned long long length = 0;
  while (ReadLine(&text, &kept, &length)) {
    ++line_;
    row->line = line_;
    Problem problem = CheckRow(text, kept, length, filter_, row);
    if (!problem.found) return true;
    Refuse(line_, problem.fault, problem.text);
  }
  return false;
}

void RecordingReader::Refuse(long long line, RowFault fault, const std::string& text) {
  ++refused_;
  Kept& kept = kept_[static_cast<int>(fault)];
  if (++kept.seen <= kMaxToldOfAKind) {
    Tell(line, fault, text);
    return;
  }
  if (kept.seen == kMaxToldOfAKind + 1) {
    kept.first_line = line;
    kept.first = text;
  }
  kept.last_line = line;
}

void RecordingReader::Tell(long long line, RowFault, const std::string& text) {
  tell_(shown_name_ + ":" + std::to_string(line) + ": " + text);
}

RecordingEnd RecordingReader::Finish() {
  // The rows not told, one message for each kind, in the order of their
  // first lines.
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
    Tell(kept->first_line, RowFault::kCount, text);
  }
  if (read_error_ != 0) {
    tell_(shown_name_ + ": " + strerror(read_error_));
    return RecordingEnd::kReadError;
  }
  if (line_ <= 1) {
    tell_(shown_name_ + ": " + (line_ == 0 ? "empty" : "holds no records"));
    return line_ == 0 ? RecordingEnd::kEmpty : RecordingEnd::kNoRows;
  }
  return RecordingEnd::kRead;
}

}  // namespace tools
