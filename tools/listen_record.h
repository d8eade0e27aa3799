// A record as hixutil-listen receives it, decoded from its wire bytes, and
// the sinks the listener hands each one to: the plain lines (LinePrinter),
// the CSV recording (listen_csv.h) and the live view (listen_view.h).
#ifndef HIXUTIL_TOOLS_LISTEN_RECORD_H_
#define HIXUTIL_TOOLS_LISTEN_RECORD_H_

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <mutex>
#include <string>
#include <vector>

#include "hixutil/wire.h"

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

// The kind named `name` (any but "unknown"); false for no such name.
bool KindFromName(const std::string& name, RecordKind* kind);

// The wire kind of a record shown as `kind` that is `bytes` long (a point
// is 28 bytes on a stream, 20 in a datagram); false when no kind on the
// wire has that size.
bool WireKind(RecordKind kind, size_t bytes, hixutil::wire::Kind* wire);

// A stream socket's record: 28 bytes a point, 12 an event, anything else
// unknown.
Record DecodeStreamRecord(const uint8_t* p, size_t size);

// A datagram, whose size tells its kind: 8 gesture, 20 point, 7 hover,
// 4 azimuth. A hover's first field and an azimuth's first two are unsigned
// bytes, their other fields 16-bit signed; all else is 32-bit signed.
Record DecodeDatagram(const uint8_t* p, size_t size);

// Where decoded records go.
class RecordSink {
 public:
  virtual ~RecordSink() = default;
  virtual void OnRecord(const Record& record) = 0;
};

// Hands each record to every sink added, in the order added, under
// delivery(): whoever holds that lock sees every sink at the same record.
class SinkList : public RecordSink {
 public:
  void Add(RecordSink* sink) { sinks_.push_back(sink); }
  void OnRecord(const Record& record) override {
    std::lock_guard<std::mutex> lock(mu_);
    for (RecordSink* sink : sinks_) sink->OnRecord(record);
  }
  std::mutex& delivery() { return mu_; }

 private:
  std::mutex mu_;
  std::vector<RecordSink*> sinks_;
};

// The plain line of a record, without its line end: KIND arg1=V1 arg2=V2 ...
// (the wire carries no field names), or "unknown size=N".
std::string RecordLine(const Record& record);

// Writes each record's line to `out`, flushed at once.
class LinePrinter : public RecordSink {
 public:
  explicit LinePrinter(FILE* out) : out_(out) {}
  void OnRecord(const Record& record) override;

 private:
  FILE* out_;
};

}  // namespace tools

#endif  // HIXUTIL_TOOLS_LISTEN_RECORD_H_
