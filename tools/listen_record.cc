#include "tools/listen_record.h"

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

Record Ints(RecordKind kind, const uint8_t* p, size_t size) {
  Record r;
  r.kind = kind;
  r.bytes = size;
  r.fields = static_cast<int>(size / 4);
  for (int i = 0; i < r.fields; ++i) r.arg[i] = Le32(p + 4 * i);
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
  if (size == 28) return Ints(RecordKind::kPoint, p, size);
  if (size == 12) return Ints(RecordKind::kEvent, p, size);
  Record r;
  r.bytes = size;
  return r;
}

Record DecodeDatagram(const uint8_t* p, size_t size) {
  Record r;
  r.bytes = size;
  switch (size) {
    case 8:
      return Ints(RecordKind::kGesture, p, size);
    case 20:
      return Ints(RecordKind::kPoint, p, size);
    case 7:
      r.kind = RecordKind::kHover;
      r.fields = 4;
      r.arg[0] = p[0];
      r.arg[1] = Le16(p + 1);
      r.arg[2] = Le16(p + 3);
      r.arg[3] = Le16(p + 5);
      break;
    case 4:
      r.kind = RecordKind::kAzimuth;
      r.fields = 3;
      r.arg[0] = p[0];
      r.arg[1] = p[1];
      r.arg[2] = Le16(p + 2);
      break;
    default:
      break;
  }
  return r;
}

std::string RecordLine(const Record& record) {
  std::string line = KindName(record.kind);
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
