#include "socket/stamped.h"

#include <string.h>

namespace hixutil_test {
namespace {

// Every field of a record derives from the thread and the sequence, so a
// record made of two records' pieces never checks.
int32_t Field(int thread, int sequence, int i) {
  uint32_t mix = static_cast<uint32_t>(thread) * 0x9E3779B1u ^ static_cast<uint32_t>(sequence);
  return static_cast<int32_t>(mix * (2u * static_cast<uint32_t>(i) + 1u) +
                              static_cast<uint32_t>(i));
}

}  // namespace

size_t RecordSize(Kind kind) {
  return kind == Kind::kPoint ? 28 : 12;
}

int SendStamped(UnSocket& socket, Kind kind, int thread, int sequence) {
  if (kind == Kind::kPoint) {
    return static_cast<DataUnSocket&>(socket).send_point(
        thread, sequence, Field(thread, sequence, 2), Field(thread, sequence, 3),
        Field(thread, sequence, 4), Field(thread, sequence, 5), Field(thread, sequence, 6));
  }
  return static_cast<ControlUnSocket&>(socket).send_event(thread, sequence,
                                                          Field(thread, sequence, 2));
}

void StampChecker::Reset() {
  partial_.clear();
  for (auto& thread : received_) thread.second.clear();
  records_ = 0;
  bad_ = 0;
}

void StampChecker::Feed(const char* bytes, size_t size) {
  partial_.append(bytes, size);
  const size_t record = RecordSize(kind_);
  size_t at = 0;
  for (; at + record <= partial_.size(); at += record) {
    int32_t fields[7];
    memcpy(fields, partial_.data() + at, record);
    int thread = fields[0], sequence = fields[1];
    bool whole = true;
    for (size_t i = 2; i < record / 4; ++i) {
      whole = whole && fields[i] == Field(thread, sequence, static_cast<int>(i));
    }
    ++records_;
    std::vector<int>& seen = received_[thread];
    if (!whole || (!seen.empty() && sequence <= seen.back())) {
      ++bad_;
      continue;
    }
    seen.push_back(sequence);
  }
  partial_.erase(0, at);
}

}  // namespace hixutil_test
