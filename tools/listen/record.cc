/*
 * Turns received bytes into records and text lines, and writes queued text to a descriptor with a
 * bounded wait. One table pairs wire kinds with shown kinds, and the lookups by name, by size and
 * by datagram kind walk it. Output holds unwritten text in a single queue: Put() appends to it,
 * Flush() polls and writes until it is empty, and the first failure clears it and stops both.
 * Attach() has to come first, since Put() drops text while there is no descriptor.
 */
#include "tools/listen/record.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>

#include "hixutil/wire.h"
#include "tools/common/clock.h"

namespace tools {
namespace {

// A decoded record of `kind`, shown to the reader as `shown`.
Record Decoded(hixutil::wire::Kind kind, RecordKind shown, const uint8_t* p, size_t size) {
  Record r;
  r.kind = shown;
  r.bytes = size;
  r.fields = hixutil::wire::Decode(kind, p, r.arg);
  return r;
}

// How the listener shows each kind on the wire: a point is a point on a
// stream and in a datagram alike.
struct Shown {
  hixutil::wire::Kind wire;
  RecordKind kind;
};

constexpr Shown kShown[] = {
    {hixutil::wire::kPoint, RecordKind::kPoint},
    {hixutil::wire::kEvent, RecordKind::kEvent},
    {hixutil::wire::kGesture, RecordKind::kGesture},
    {hixutil::wire::kDatagramPoint, RecordKind::kPoint},
    {hixutil::wire::kHover, RecordKind::kHover},
    {hixutil::wire::kAzimuth, RecordKind::kAzimuth},
};

RecordKind DatagramRecordKind(hixutil::wire::Kind wire) {
  for (const Shown& shown : kShown)
    if (shown.wire == wire) return shown.kind;
  return RecordKind::kUnknown;
}

// The kind and the field count keep their defaults, kUnknown and 0, so only the size is left to
// show.
Record Unknown(size_t size) {
  Record r;
  r.bytes = size;
  return r;
}

}  // namespace

const char* KindName(RecordKind kind) {
  switch (kind) {
    case RecordKind::kPoint:
      return "point";
    case RecordKind::kEvent:
      return "event";
    case RecordKind::kGesture:
      return "gesture";
    case RecordKind::kHover:
      return "hover";
    case RecordKind::kAzimuth:
      return "azimuth";
    case RecordKind::kUnknown:
      break;
  }
  return "unknown";
}

bool KindFromName(const std::string& name, RecordKind* kind) {
  for (const Shown& shown : kShown) {
    if (name == KindName(shown.kind)) {
      *kind = shown.kind;
      return true;
    }
  }
  return false;
}

// A point has two rows in the table, so the size decides between them: 28 bytes stops at the
// stream row, 20 passes it and stops at the datagram row. `wire` is not written on false.
bool WireKind(RecordKind kind, size_t bytes, hixutil::wire::Kind* wire) {
  for (const Shown& shown : kShown) {
    if (shown.kind == kind && hixutil::wire::LayoutOf(shown.wire).size == bytes) {
      *wire = shown.wire;
      return true;
    }
  }
  return false;
}

Record DecodeStreamRecord(const uint8_t* p, size_t size) {
  using hixutil::wire::LayoutOf;
  if (size == LayoutOf(hixutil::wire::kPoint).size)
    return Decoded(hixutil::wire::kPoint, RecordKind::kPoint, p, size);
  if (size == LayoutOf(hixutil::wire::kEvent).size)
    return Decoded(hixutil::wire::kEvent, RecordKind::kEvent, p, size);
  return Unknown(size);
}

Record DecodeDatagram(const uint8_t* p, size_t size) {
  hixutil::wire::Kind kind;
  if (!hixutil::wire::DatagramKind(size, &kind)) return Unknown(size);
  return Decoded(kind, DatagramRecordKind(kind), p, size);
}

std::string RecordLine(const Record& record) {
  std::string line = KindName(record.kind);
  if (record.kind == RecordKind::kUnknown) return line + " size=" + std::to_string(record.bytes);
  // Names count from 1 and the array from 0: two fields holding 5 and -3 print as " arg1=5
  // arg2=-3".
  for (int i = 0; i < record.fields; ++i)
    line += " arg" + std::to_string(i + 1) + "=" + std::to_string(record.arg[i]);
  return line;
}

Output::~Output() {
  if (own_ && fd_ >= 0) close(fd_);
}

void Output::Attach(int fd, bool own, int timeout_ms) {
  fd_ = fd;
  own_ = own;
  timeout_ms_ = timeout_ms;
  // The mode is read only here, so a later change to the descriptor's flags goes unnoticed. If
  // fcntl() fails, the descriptor is treated as one that may block.
  int flags = fcntl(fd, F_GETFL);
  nonblocking_ = flags >= 0 && (flags & O_NONBLOCK) != 0;
}

void Output::Fail(const std::string& why, bool quiet) {
  if (failed_) return;
  failed_ = true;
  why_ = why;
  // Emptying the queue also leaves pending() at 0 after a failure.
  pending_.clear();
  if (!quiet && !quiet_)
    fprintf(stderr, "%s: cannot write %s: %s\n", prog_, name_.c_str(), why.c_str());
}

bool Output::WriteSome() {
  while (!pending_.empty()) {
    // A descriptor that may block is given no more than a pipe takes at
    // once after poll() said it has room.
    size_t size = nonblocking_ ? pending_.size() : std::min<size_t>(pending_.size(), PIPE_BUF);
    ssize_t n = write(fd_, pending_.data(), size);
    if (n < 0 && errno == EINTR) continue;
    // A full descriptor is no failure: the text stays queued for the next Put() or Flush().
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (n <= 0) {
      Fail(n < 0 ? strerror(errno) : "the write took nothing");
      return false;
    }
    // A write may be partial: if 4 of 10 bytes are taken, the other 6 stay at the front, in order.
    pending_.erase(0, static_cast<size_t>(n));
    if (!nonblocking_) return true;  // poll again before the next write
  }
  return true;
}

void Output::Put(const std::string& text) {
  if (failed_ || fd_ < 0) return;
  pending_ += text;
  if (nonblocking_) WriteSome();
}

void Output::Flush() {
  if (failed_ || fd_ < 0) return;
  // One deadline spans the whole flush; partial progress does not restart it.
  const Deadline deadline(timeout_ms_);
  while (!pending_.empty()) {
    int left = deadline.LeftMs();
    pollfd p[2] = {{fd_, POLLOUT, 0}, {wake_fd_, POLLIN, 0}};
    int r = poll(p, wake_fd_ >= 0 ? 2 : 1, left);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      Fail(strerror(errno));
      return;
    }
    if (r == 0) {
      Fail("nothing took the output for " + std::to_string(timeout_ms_ / 1000) + " s");
      return;
    }
    // The output is checked before the wake descriptor, so when both are ready the write still
    // goes ahead. An error on the output also sets revents, and the write then reports it.
    if (p[0].revents == 0) return;  // woken: no more waiting
    if (!WriteSome()) return;
  }
}

}  // namespace tools
