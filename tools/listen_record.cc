#include "tools/listen_record.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

namespace tools {
namespace {

int32_t Le32(const uint8_t* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                              static_cast<uint32_t>(p[2]) << 16 |
                              static_cast<uint32_t>(p[3]) << 24);
}

int32_t Le16(const uint8_t* p) {
  return static_cast<int16_t>(static_cast<uint16_t>(p[0] | p[1] << 8));
}

// A kind's layout on the wire: its size and the width of each field in
// bytes, 1 an unsigned byte, 2 and 4 signed little-endian.
struct Layout {
  RecordKind kind;
  size_t bytes;
  int widths[7];
};

constexpr Layout kStreamLayouts[] = {
    {RecordKind::kPoint, 28, {4, 4, 4, 4, 4, 4, 4}},
    {RecordKind::kEvent, 12, {4, 4, 4}},
};

constexpr Layout kDatagramLayouts[] = {
    {RecordKind::kGesture, 8, {4, 4}},
    {RecordKind::kPoint, 20, {4, 4, 4, 4, 4}},
    {RecordKind::kHover, 7, {1, 2, 2, 2}},
    {RecordKind::kAzimuth, 4, {1, 1, 2}},
};

template <size_t kCount>
Record Decode(const Layout (&layouts)[kCount], const uint8_t* p, size_t size) {
  Record r;
  r.bytes = size;
  for (const Layout& layout : layouts) {
    if (layout.bytes != size) continue;
    r.kind = layout.kind;
    for (int width : layout.widths) {
      if (width == 0) break;
      r.arg[r.fields++] = width == 4 ? Le32(p) : width == 2 ? Le16(p) : p[0];
      p += width;
    }
    break;
  }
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

Record DecodeStreamRecord(const uint8_t* p, size_t size) {
  return Decode(kStreamLayouts, p, size);
}

Record DecodeDatagram(const uint8_t* p, size_t size) {
  return Decode(kDatagramLayouts, p, size);
}

std::string RecordLine(const Record& record) {
  std::string line = KindName(record.kind);
  if (record.kind == RecordKind::kUnknown) return line + " size=" + std::to_string(record.bytes);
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
  int flags = fcntl(fd, F_GETFL);
  nonblocking_ = flags >= 0 && (flags & O_NONBLOCK) != 0;
}

void Output::Fail(const std::string& why, bool quiet) {
  if (failed_) return;
  failed_ = true;
  why_ = why;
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
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (n <= 0) {
      Fail(n < 0 ? strerror(errno) : "the write took nothing");
      return false;
    }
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
  timespec start = {};
  clock_gettime(CLOCK_MONOTONIC, &start);
  while (!pending_.empty()) {
    timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    int64_t spent = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
    int left = static_cast<int>(std::max<int64_t>(timeout_ms_ - spent, 0));
    pollfd p = {fd_, POLLOUT, 0};
    int r = poll(&p, 1, left);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      Fail(strerror(errno));
      return;
    }
    if (r == 0) {
      Fail("nothing took the output for " + std::to_string(timeout_ms_ / 1000) + " s");
      return;
    }
    if (!WriteSome()) return;
  }
}

}  // namespace tools
