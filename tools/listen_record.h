// A record as hixutil-listen receives it, decoded from its wire bytes, for
// the live view and the CSV recording.
#ifndef HIXUTIL_TOOLS_LISTEN_RECORD_H_
#define HIXUTIL_TOOLS_LISTEN_RECORD_H_

#include <stddef.h>
#include <stdint.h>

namespace tools {

enum class RecordKind { kPoint, kEvent, kGesture, kHover, kAzimuth, kUnknown };

struct Record {
  RecordKind kind = RecordKind::kUnknown;
  size_t bytes = 0;  // size on the wire
  int fields = 0;    // how many of `arg` the kind carries
  int32_t arg[7] = {};
};

// "point", "event", "gesture", "hover", "azimuth" or "unknown".
const char* KindName(RecordKind kind);

// A stream socket's record: 28 bytes a point, 12 an event, anything else
// unknown.
Record DecodeStreamRecord(const uint8_t* p, size_t size);

// A datagram, whose size tells its kind: 8 gesture, 20 point, 7 hover,
// 4 azimuth. A hover's first field and an azimuth's first two are unsigned
// bytes, their other fields 16-bit signed; all else is 32-bit signed.
Record DecodeDatagram(const uint8_t* p, size_t size);

}  // namespace tools

#endif  // HIXUTIL_TOOLS_LISTEN_RECORD_H_
