#include "tools/replay/recording.h"

#include <string.h>

#include <string>

#include "tools/common/recording.h"

namespace tools {
namespace {

using hixutil::wire::Kind;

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

}  // namespace

int64_t ScaledTime(int64_t ns, double speed) {
  return speed == 1.0 ? ns : static_cast<int64_t>(static_cast<double>(ns) / speed);
}

bool ReadRecording(FILE* in, const std::string& name, ReplayTarget target, double speed,
                   const RecordingTell& tell, std::vector<ReplayRow>* rows) {
  rows->clear();
  const TargetKinds& to = KindsOf(target);
  const KindFilter filter = {
      std::vector<Kind>(to.kinds, to.kinds + to.count),
      std::string("cannot go to ") + to.name + ", which carries " + to.carries};
  RecordingReader reader(in, name, tell, &filter);
  bool ok = reader.ReadHeader();
  int64_t first_ns = -1, previous_ns = 0;
  RecordingRow read;
  while (reader.Next(&read)) {
    const std::string time(read.time_text, read.time_length);
    if (read.time_ns < previous_ns) {
      reader.Refuse(read.line, RowFault::kOrder,
                    "time " + time + " is before the time of the row above");
    } else if (first_ns >= 0 && !(static_cast<double>(read.time_ns - first_ns) / speed <=
                                  static_cast<double>(kMaxScheduleNs))) {
      // Both times are below 2^63 and the first is not later: no overflow.
      char limit[96];
      snprintf(limit, sizeof(limit),
               "; at --speed %g the replay schedules rows up to %.0f s after it", speed,
               static_cast<double>(kMaxScheduleNs / 1000000000LL) * speed);
      reader.Refuse(read.line, RowFault::kSchedule,
                    "time " + time + " is " +
                        std::to_string((read.time_ns - first_ns) / 1000000000LL) +
                        " s after the first row" + limit);
    } else {
      if (first_ns < 0) first_ns = read.time_ns;
      previous_ns = read.time_ns;
      if (ok && reader.refused() == 0) {
        ReplayRow row;
        row.line = read.line;
        row.time_ns = read.time_ns;
        row.kind = read.wire;
        row.fields = read.fields;
        memcpy(row.arg, read.arg, sizeof(row.arg));
        rows->push_back(row);
      }
      continue;
    }
    std::vector<ReplayRow>().swap(*rows);  // nothing will be sent
  }
  ok = reader.Finish() == RecordingEnd::kRead && ok && reader.refused() == 0;
  if (!ok) std::vector<ReplayRow>().swap(*rows);
  return ok;
}

}  // namespace tools
