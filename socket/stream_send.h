// The write loop shared by the Unix-domain sockets' records.
#ifndef HIXUTIL_SOCKET_STREAM_SEND_H_
#define HIXUTIL_SOCKET_STREAM_SEND_H_

#include <stddef.h>
#include <stdint.h>
#include <sys/socket.h>
#include <sys/types.h>

#include "socket/worker.h"

namespace hixutil {

// How long a record that went out in part may take to finish, at least,
// before the stream counts as lost.
constexpr int kFinishWaitMs = 100;

// The calls the write loop makes, so that a test can script them.
struct StreamCalls {
  // One write, shaped like send(2).
  ssize_t (*write)(int fd, void const* data, size_t size, int flags);
  // Waits up to `timeout_ms` until `fd` takes more bytes; shaped like a
  // poll(2) of that one descriptor for POLLOUT.
  int (*wait_writable)(int fd, int timeout_ms);
};

// The real calls: send(2) and poll(2).
extern StreamCalls const kSystemStreamCalls;

// What became of a record.
enum class RecordFate {
  kSent,     // all of it went out
  kDropped,  // none of it went out; the stream is intact
  kFailed,   // a write failed (or took nothing); the stream is intact
  kTorn,     // part of it went out and the rest could not follow: the
             // stream no longer carries whole records
};

struct RecordResult {
  RecordFate fate;
  int value;  // the record size when sent, otherwise the failing result
  int error;  // errno of the failure, 0 when sent
};

// Writes the `size` bytes of `record` to the connected stream `fd` without
// ever raising SIGPIPE, retrying interrupted writes. Each write is made
// with MSG_DONTWAIT; when the client takes nothing, the record is dropped
// at once (`wait_ms` 0) or after waiting up to `wait_ms` for room. A
// record that went out in part is finished within max(wait_ms,
// kFinishWaitMs), else it is torn. Logs nothing; the caller decides.
RecordResult WriteRecord(int fd, unsigned char const* record, size_t size, int wait_ms,
                         StreamCalls const& calls = kSystemStreamCalls);

// True when the client will never read the rest of the stream: part of a
// record went out and the rest could not follow, or the write found the
// client gone (EPIPE, ECONNRESET, ENOTCONN). The sender then gives it up.
bool LosesClient(RecordResult const& result);

// Tells what became of a record, within `lines`' bound. A failure logs
// "<operation>: write() failed, <error>", with " (part of the record went
// out: the client is given up)" for a torn one and " (<n> more records not
// sent since the last line)" when `lines` held some back; a failure that
// loses the client is logged whatever the bound, every other one is
// counted instead when a line came less than a second before. A record
// that went out logs "<operation>: <n> more records not sent since the
// last line" when failures are held back and a second has passed since
// the last line, else nothing.
void ReportRecord(RecordResult const& result, LineLimiter& lines, char const* operation,
                  int64_t now_ms);

// At the object's end: tells the count of failures that `lines` still
// holds back, in the line a record that went out would log.
void ReportHeld(LineLimiter& lines, char const* operation, int64_t now_ms);

}  // namespace hixutil

#endif  // HIXUTIL_SOCKET_STREAM_SEND_H_
