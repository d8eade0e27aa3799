// A recording that hixutil-listen --csv wrote (tools/listen/csv.h), read
// row by row for the tools that take one (hixutil-replay, hixutil-analyze):
// each row parsed and checked alike, each row that is not one told as
// NAME:LINE: what is wrong, at most kMaxToldOfAKind of one kind of fault,
// the rest counted at the end. Nothing of a row is kept once the next is
// read, so a file of any size is read in little memory.
#ifndef HIXUTIL_TOOLS_COMMON_RECORDING_H_
#define HIXUTIL_TOOLS_COMMON_RECORDING_H_

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <functional>
#include <string>
#include <vector>

#include "hixutil/wire.h"
#include "tools/listen/record.h"

namespace tools {

// The longest row read; a longer line is refused without being kept. A row
// of hixutil-listen is at most 115 bytes.
constexpr size_t kMaxRowBytes = 1024;
// Messages of one kind told before the rest of that kind are only counted.
constexpr long long kMaxToldOfAKind = 100;

// Receives each message of the reading, in the order they come.
using RecordingTell = std::function<void(const std::string& message)>;

// One row that reads as a record.
struct RecordingRow {
  long long line = 0;   // in the file, from 1 (the header)
  int64_t time_ns = 0;  // receive time, nanoseconds since the epoch
  // The time cell as written; valid until the next row is read.
  const char* time_text = nullptr;
  size_t time_length = 0;
  RecordKind kind = RecordKind::kUnknown;  // as the row names it
  hixutil::wire::Kind wire = hixutil::wire::kPoint;
  int fields = 0;  // how many of `arg` its kind has
  int32_t arg[hixutil::wire::kMaxFields] = {};
};

// What a row is refused for. The messages are bounded by these kinds: a
// file of a million bad rows of one kind tells a hundred of them and counts
// the rest. The last three are the replay's, which a reader's caller finds
// in a row that reads (RecordingReader::Refuse()).
enum class RowFault {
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

// The wire kinds a reader takes (of the others each row is refused as
// "a 28-byte point " + refusal), for a caller that sends the rows.
struct KindFilter {
  std::vector<hixutil::wire::Kind> kinds;
  std::string refusal;  // "cannot go to ..., which carries ..."
};

// How the reading ended, as Finish() tells it.
enum class RecordingEnd {
  kRead,       // to the end; rows may have been refused
  kEmpty,      // no line at all
  kNoRows,     // the header line alone
  kReadError,  // the file could not be read to its end
};

class RecordingReader {
 public:
  // Reads `in`; `name` names it in the messages (escaped, as every cell
  // they quote). Rows of a kind that `filter` (when given) does not take are
  // refused.
  RecordingReader(FILE* in, const std::string& name, RecordingTell tell,
                  const KindFilter* filter = nullptr);
  RecordingReader(const RecordingReader&) = delete;
  RecordingReader& operator=(const RecordingReader&) = delete;

  // Reads the first line, which must be the header of hixutil-listen
  // --csv; a file that does not start with it is told. False for that and
  // for an empty file. Next() reads it when this was not called.
  bool ReadHeader();
  // The next row that reads, in `*row`; rows that do not are told and
  // skipped. A row must be a known kind of a size that kind has, its fields
  // (and only those) given, each within the range of its width, no NUL
  // byte, at most kMaxRowBytes long. False after the last line.
  bool Next(RecordingRow* row);
  // Refuses a row that Next() handed out, for a fault the caller found.
  void Refuse(long long line, RowFault fault, const std::string& text);
  // After the last row: tells the kinds of fault that had more than
  // kMaxToldOfAKind rows, each in one message at its first row not told,
  // then a read error or a file of no rows.
  RecordingEnd Finish();

  bool header_ok() const { return header_ok_; }
  long long lines() const { return line_; }
  long long refused() const { return refused_; }
  // The name as the messages show it.
  const std::string& shown_name() const { return shown_name_; }

 private:
  struct Kept {
    long long seen = 0;
    long long first_line = 0, last_line = 0;
    std::string first;  // the first not told
  };

  // The next line, its first kMaxRowBytes bytes at `*text`, its whole
  // length in `*length`; false at the end of the file.
  bool ReadLine(const char** text, size_t* kept, unsigned long long* length);
  void Tell(long long line, RowFault fault, const std::string& text);

  FILE* in_;
  std::string shown_name_;
  RecordingTell tell_;
  const KindFilter* filter_;
  std::vector<char> buffer_;
  size_t at_ = 0, end_ = 0;
  std::string carry_;  // a line that runs past the end of the buffer
  bool eof_ = false, header_read_ = false, header_ok_ = false;
  int read_error_ = 0;
  long long line_ = 0, refused_ = 0;
  Kept kept_[static_cast<int>(RowFault::kCount)];
};

// Reads "SECONDS[.FRACTION]" (up to nine digits of fraction) as
// nanoseconds. False for anything else or a time past the year 2262.
bool ParseTime(const char* text, size_t length, int64_t* ns);
inline bool ParseTime(const std::string& text, int64_t* ns) {
  return ParseTime(text.data(), text.size(), ns);
}

}  // namespace tools

#endif  // HIXUTIL_TOOLS_COMMON_RECORDING_H_
