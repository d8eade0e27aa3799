// Records stamped with their sending thread and a per-thread sequence
// number, and a reader's check of a stream of them: every record whole and
// each thread's records in the order they were sent.
#ifndef HIXUTIL_TESTS_SOCKET_STAMPED_H_
#define HIXUTIL_TESTS_SOCKET_STAMPED_H_

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "hixutil/socket.h"

namespace hixutil_test {

// The record kinds that carry a stamp: the data socket's 28-byte point and
// the control socket's 12-byte event.
enum class Kind { kPoint, kEvent };
size_t RecordSize(Kind kind);

// Sends the record of `thread`'s `sequence` on `socket` (a DataUnSocket for
// kPoint, a ControlUnSocket for kEvent); the send's result.
int SendStamped(UnSocket& socket, Kind kind, int thread, int sequence);

// Takes the bytes a client reads, in any pieces.
class StampChecker {
 public:
  explicit StampChecker(Kind kind) : kind_(kind) {}
  void Feed(const char* bytes, size_t size);
  // Records that failed their check (a torn one, or one out of order).
  int bad() const { return bad_; }
  // The sequence numbers received per thread, in order.
  const std::map<int, std::vector<int>>& received() const { return received_; }
  size_t records() const { return records_; }
  // Bytes of a record that has not come whole yet.
  size_t pending() const { return partial_.size(); }
  // Forgets everything read so far, keeping the memory for the next client.
  void Reset();

 private:
  Kind kind_;
  std::string partial_;
  std::map<int, std::vector<int>> received_;
  size_t records_ = 0;
  int bad_ = 0;
};

}  // namespace hixutil_test

#endif  // HIXUTIL_TESTS_SOCKET_STAMPED_H_
