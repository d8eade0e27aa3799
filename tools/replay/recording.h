// A recording that hixutil-listen --csv wrote (tools/listen/csv.h), read back for
// hixutil-replay: every row checked before anything is sent, so that a
// replay never stops half way over a row it cannot send.
#ifndef HIXUTIL_TOOLS_REPLAY_RECORDING_H_
#define HIXUTIL_TOOLS_REPLAY_RECORDING_H_

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "hixutil/wire.h"
#include "tools/listen/record.h"

namespace tools {

// Where a replay sends its records; each carries its own kinds.
enum class ReplayTarget {
  kDataSocket,     // 28-byte points
  kControlSocket,  // 12-byte events
  kDatagrams,      // gestures, 20-byte points, hovers, azimuths
};

// One row of a recording, ready to send.
struct ReplayRow {
  int line = 0;         // in the file, from 1 (the header)
  int64_t time_ns = 0;  // receive time, nanoseconds since the epoch
  hixutil::wire::Kind kind = hixutil::wire::kPoint;
  int fields = 0;
  int32_t arg[hixutil::wire::kMaxFields] = {};
};

// Reads the whole recording from `in`; `name` names it in the messages.
// Every row must be one that `target` sends: a known kind of the size that
// kind has there, its fields (and only those) given, each within the range
// of its width, its time not before the row above it. Returns the rows;
// each row refused adds "NAME:LINE: what is wrong" to `*errors` (and so
// does a file that is not a recording, or holds no row).
std::vector<ReplayRow> ReadRecording(FILE* in, const std::string& name, ReplayTarget target,
                                     std::vector<std::string>* errors);

// Reads "SECONDS[.FRACTION]" (up to nine digits of fraction) as
// nanoseconds. False for anything else or a time past the year 2262.
bool ParseTime(const std::string& text, int64_t* ns);

}  // namespace tools

#endif  // HIXUTIL_TOOLS_REPLAY_RECORDING_H_
