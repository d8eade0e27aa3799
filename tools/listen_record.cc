/*
 * Decodes wire bytes into a Record by table lookup and renders it as text. The stream and datagram
 * entry points differ only in the layout table they give Decode, which picks the row whose size
 * matches exactly. RecordLine and LinePrinter then print what Decode filled in.
 */
#include "tools/listen_record.h"

namespace tools {
namespace {

int32_t Le32(const uint8_t* p) {
  // Each byte is made unsigned first, since shifting 128 or more by 24 would overflow a signed
  // int.
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                              static_cast<uint32_t>(p[2]) << 16 |
                              static_cast<uint32_t>(p[3]) << 24);
}

int32_t Le16(const uint8_t* p) {
  // The int16_t cast lets the sign survive the widening: bytes FE FF give -2, not 65534.
  return static_cast<int16_t>(static_cast<uint16_t>(p[0] | p[1] << 8));
}

// A kind's layout on the wire: its size and the width of each field in
// bytes, 1 an unsigned byte, 2 and 4 signed little-endian.
struct Layout {
  RecordKind kind;
  size_t bytes;
  // A zero ends the list early. The widths must add up to bytes, or Decode would read past the
  // record or leave part of it out.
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
    // With no match, p is never read and the record stays kUnknown with no fields.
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
