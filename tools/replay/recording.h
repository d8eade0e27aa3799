// A recording that hixutil-listen --csv wrote (tools/listen/csv.h), read back for
// hixutil-replay: every row checked before anything is sent, so that a
// replay never stops half way over a row it cannot send.
#ifndef HIXUTIL_TOOLS_REPLAY_RECORDING_H_
#define HIXUTIL_TOOLS_REPLAY_RECORDING_H_

#include <stdint.h>
#include <stdio.h>

#include <functional>
#include <string>
#include <vector>

#include "hixutil/wire.h"
#include "tools/common/recording.h"

namespace tools {

// Where a replay sends its records; each carries its own kinds.
enum class ReplayTarget {
  kDataSocket,     // 28-byte points
  kControlSocket,  // 12-byte events
  kDatagrams,      // gestures, 20-byte points, hovers, azimuths
};

// One row of a recording, ready to send.
struct ReplayRow {
  long long line = 0;   // in the file, from 1 (the header)
  int64_t time_ns = 0;  // receive time, nanoseconds since the epoch
  hixutil::wire::Kind kind = hixutil::wire::kPoint;
  int fields = 0;
  int32_t arg[hixutil::wire::kMaxFields] = {};
};

// How far after the first row, in time of the replay (the recording's time
// divided by the speed), a row may come: about 31 years. The replay's
// deadlines, the monotonic clock's nanoseconds, then never overflow.
constexpr int64_t kMaxScheduleNs = 1000000000LL * 1000000000LL;
// Reads the whole recording from `in` (tools/common/recording.h); `name`
// names it in the messages (escaped, as every cell they quote). Every row
// must be one that `target` sends at `speed`: a row that reads, of a kind
// that `target` carries, its time not before the row above it and at most
// kMaxScheduleNs of the replay after the first row. Each row refused is told
// as "NAME:LINE: what is wrong" as it is read, at most kMaxToldOfAKind of
// one kind of fault; after the last line, each kind with more gets a message
// that counts them. A file that is not a recording, or holds no row, is told
// too. Returns true, the rows in `*rows`, when every row can be sent; false
// (`*rows` empty) otherwise.
bool ReadRecording(FILE* in, const std::string& name, ReplayTarget target, double speed,
                   const RecordingTell& tell, std::vector<ReplayRow>* rows);

// `ns` of the recording's time as time of the replay at `speed`; `ns`
// divided by `speed` must be at most kMaxScheduleNs.
int64_t ScaledTime(int64_t ns, double speed);

}  // namespace tools

#endif  // HIXUTIL_TOOLS_REPLAY_RECORDING_H_
