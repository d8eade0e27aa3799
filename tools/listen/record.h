// A record as hixutil-listen receives it, decoded from its wire bytes, and
// the sinks the listener hands each one to: the plain lines (LinePrinter),
// the CSV recording (csv.h) and the live view (view.h).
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
  // When it was received (CLOCK_REALTIME), stamped once by SinkList so that
  // every sink tells the same time; zero while not stamped.
  timespec received = {};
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
  // Takes the record without waiting (a blocked output waits in Drain()).
  virtual void OnRecord(const Record& record) = 0;
  // Waits, with no lock held, for what OnRecord() could not write at once.
  virtual void Drain() {}
  // Writing has stopped for good (an output failed).
  virtual bool failed() const { return false; }
};

// Hands each record to every sink added, in the order added, under
// delivery(): whoever holds that lock sees every sink at the same record.
// No sink waits under it; each drains after it is released. A record comes
// to them stamped with the time it was received.
class SinkList : public RecordSink {
 public:
  void Add(RecordSink* sink) { sinks_.push_back(sink); }
  void OnRecord(const Record& record) override {
    Record stamped = record;
    if (stamped.received.tv_sec == 0 && stamped.received.tv_nsec == 0)
      clock_gettime(CLOCK_REALTIME, &stamped.received);
    {
      std::lock_guard<std::mutex> lock(mu_);
      for (RecordSink* sink : sinks_) sink->OnRecord(stamped);
    }
    for (RecordSink* sink : sinks_) sink->Drain();
  }
  // Every sink has failed: nothing is left to hand records to.
  bool failed() const override {
    for (RecordSink* sink : sinks_) {
      if (!sink->failed()) return false;
    }
    return !sinks_.empty();
  }
  std::mutex& delivery() { return mu_; }

 private:
  std::mutex mu_;
  std::vector<RecordSink*> sinks_;
};

// An output of the listener on a descriptor, which never waits longer than
// its timeout for the descriptor to take what was put. The first failure
// (an error, or nothing taken for the whole timeout) is told once on
// standard error, and nothing more is written.
class Output {
 public:
  // `prog` and `name` name the program and the output in that message.
  Output(const char* prog, std::string name) : prog_(prog), name_(std::move(name)) {}
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;
  ~Output();

  // Writes to `fd` (closed at the end when `own`), waiting at most
  // `timeout_ms` each time; a descriptor in non-blocking mode also takes
  // what it can within Put().
  void Attach(int fd, bool own, int timeout_ms);
  // Queues `text` and, on a non-blocking descriptor, writes what it takes
  // now.
  void Put(const std::string& text);
  // Writes what is queued, waiting up to the timeout for room.
  void Flush();
  bool failed() const { return failed_; }
  // The first failure, in words; empty while none.
  const std::string& why() const { return why_; }
  // Fails with `why` (told unless `quiet`, or while Quiet(true)).
  void Fail(const std::string& why, bool quiet = false);
  // While set, a failure is kept in why() and not told.
  void Quiet(bool quiet) { quiet_ = quiet; }
  // Once `fd` is readable, Flush() waits no more: it writes what the
  // descriptor takes at once and keeps the rest queued, failing nothing.
  // A byte in a pipe that is never read so ends every wait of a program's
  // outputs for good (its stop).
  void WakeOn(int fd) { wake_fd_ = fd; }
  // Bytes put and not yet written.
  size_t pending() const { return pending_.size(); }

 private:
  // Writes from `pending_` what the descriptor takes without waiting; false
  // on an error.
  bool WriteSome();

  const char* prog_;
  std::string name_;
  int fd_ = -1, wake_fd_ = -1;
  bool own_ = false, nonblocking_ = false, failed_ = false, quiet_ = false;
  int timeout_ms_ = 0;
  std::string pending_, why_;
};

// The plain line of a record, without its line end: KIND arg1=V1 arg2=V2 ...
// (the wire carries no field names), or "unknown size=N". The view shows a
// point and an event by this line, and the CSV header names the columns so.
std::string RecordLine(const Record& record);

// Writes each record's line to the descriptor `fd` (standard output), at
// once and waiting at most `timeout_ms` for it to be taken.
class LinePrinter : public RecordSink {
 public:
  LinePrinter(const char* prog, int fd, int timeout_ms) : out_(prog, "standard output") {
    out_.Attach(fd, false, timeout_ms);
  }
  void OnRecord(const Record& record) override { out_.Put(RecordLine(record) + "\n"); }
  void Drain() override { out_.Flush(); }
  bool failed() const override { return out_.failed(); }

 private:
  Output out_;
};

}  // namespace tools

#endif  // HIXUTIL_TOOLS_LISTEN_RECORD_H_
