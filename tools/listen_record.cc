#include "tools/listen_record.h"

#include "hixutil/wire.h"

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
  // No fields were decoded here, so the size is all there is to show.
  if (record.kind == RecordKind::kUnknown) return line + " size=" + std::to_string(record.bytes);
  for (int i = 0; i < record.fields; ++i)
    line += " arg" + std::to_string(i + 1) + "=" + std::to_string(record.arg[i]);
  return line;
}

void LinePrinter::OnRecord(const Record& record) {
  fprintf(out_, "%s\n", RecordLine(record).c_str());
  fflush(out_);
}

}  // namespace tools
