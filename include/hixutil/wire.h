// The records that the event sockets carry, as bytes: their sizes, the
// layout of their fields, and functions that encode and decode them. The
// library builds every record it sends with these functions and a client
// may decode with them, so that the two cannot disagree.
//
// Every record is a run of fields with no header, type code or padding; a
// field is an unsigned byte, or a 16- or 32-bit signed little-endian
// integer. Records are packed byte by byte, so their bytes are the same on
// every host. Nothing here allocates; C++11 is enough.
//
//   kind              where                               size  fields
//   kPoint            DataUnSocket, library to client       28  7 x int32
//   kEvent            ControlUnSocket, library to client    12  3 x int32
//   kControl          ControlUnSocket, client to library     4  4 x uint8
//   kGesture          SocketServ datagram                    8  2 x int32
//   kDatagramPoint    SocketServ datagram                   20  5 x int32
//   kHover            SocketServ datagram                    7  uint8, 3 x int16
//   kAzimuth          SocketServ datagram                    4  2 x uint8, int16
//
// A datagram's kind is told by its size alone; a stream's records are of
// the one kind that its socket carries.
#ifndef HIXUTIL_WIRE_H_
#define HIXUTIL_WIRE_H_

#include <math.h>
#include <stddef.h>
#include <stdint.h>

namespace hixutil {
namespace wire {

enum Kind { kPoint, kEvent, kControl, kGesture, kDatagramPoint, kHover, kAzimuth };

// The most fields any record has.
const int kMaxFields = 7;
// The largest record.
const size_t kMaxSize = 28;

const size_t kPointSize = 28;
const size_t kEventSize = 12;
const size_t kControlSize = 4;
const size_t kGestureSize = 8;
const size_t kDatagramPointSize = 20;
const size_t kHoverSize = 7;
const size_t kAzimuthSize = 4;

// A kind's layout: its size, its field count and each field's width in
// bytes (1 an unsigned byte, 2 and 4 signed little-endian).
struct Layout {
  Kind kind;
  size_t size;
  int fields;
  unsigned char widths[kMaxFields];
};

// The layout of `kind`.
inline const Layout& LayoutOf(Kind kind) {
  static const Layout kLayouts[] = {
      {kPoint, kPointSize, 7, {4, 4, 4, 4, 4, 4, 4}},
      {kEvent, kEventSize, 3, {4, 4, 4, 0, 0, 0, 0}},
      {kControl, kControlSize, 4, {1, 1, 1, 1, 0, 0, 0}},
      {kGesture, kGestureSize, 2, {4, 4, 0, 0, 0, 0, 0}},
      {kDatagramPoint, kDatagramPointSize, 5, {4, 4, 4, 4, 4, 0, 0}},
      {kHover, kHoverSize, 4, {1, 2, 2, 2, 0, 0, 0}},
      {kAzimuth, kAzimuthSize, 3, {1, 1, 2, 0, 0, 0, 0}},
  };
  return kLayouts[kind];
}

// The kind of a datagram of `size` bytes; false for a size of no kind.
inline bool DatagramKind(size_t size, Kind* kind) {
  static const Kind kDatagrams[] = {kGesture, kDatagramPoint, kHover, kAzimuth};
  for (size_t i = 0; i < sizeof(kDatagrams) / sizeof(kDatagrams[0]); ++i) {
    if (LayoutOf(kDatagrams[i]).size == size) {
      *kind = kDatagrams[i];
      return true;
    }
  }
  return false;
}

// The smallest and largest value a field of `width` bytes holds: what a
// decoder can return, and what an encoder keeps unchanged.
inline int32_t FieldMin(int width) {
  return width == 1 ? 0 : width == 2 ? -32768 : -2147483647 - 1;
}
inline int32_t FieldMax(int width) {
  return width == 1 ? 255 : width == 2 ? 32767 : 2147483647;
}

// The 32-bit signed integer whose two's-complement bits are `bits`.
inline int32_t FromBits(uint32_t bits) {
  return bits <= 0x7FFFFFFFu ? static_cast<int32_t>(bits)
                             : -static_cast<int32_t>(~bits) - 1;  // ~bits <= 0x7FFFFFFF
}

// The low 32 bits of `value` as a 32-bit signed integer (a point field that
// the daemon passes as a long).
inline int32_t Low32(long value) {
  return FromBits(static_cast<uint32_t>(static_cast<unsigned long>(value) & 0xFFFFFFFFul));
}

// A float field of the hover and azimuth datagrams: rounded to the nearest
// integer with halves away from zero and clamped to the 32-bit signed range
// (NaN becomes 0). The encoder then keeps its low 16 bits, so values beyond
// -32768 to 32767 wrap.
inline int32_t FloatField(float value) {
  double rounded = round(static_cast<double>(value));
  // A double outside the int32_t range does not convert: the limits (and
  // the infinities) are caught first.
  if (isnan(rounded)) return 0;
  if (rounded >= 2147483647.0) return 2147483647;
  if (rounded <= -2147483648.0) return -2147483647 - 1;
  return static_cast<int32_t>(rounded);
}

inline void PutLe16(unsigned char* at, uint32_t value) {
  at[0] = static_cast<unsigned char>(value & 0xFFu);
  at[1] = static_cast<unsigned char>((value >> 8) & 0xFFu);
}

inline void PutLe32(unsigned char* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>((value >> (8 * i)) & 0xFFu);
}

inline uint32_t GetLe32(const unsigned char* at) {
  return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
         static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24;
}

inline int32_t GetLe16Signed(const unsigned char* at) {
  uint32_t bits = static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8;
  return bits <= 0x7FFFu ? static_cast<int32_t>(bits) : static_cast<int32_t>(bits) - 65536;
}

// Writes a record of `kind` from its fields (LayoutOf(kind).fields of them)
// into `out`, which holds LayoutOf(kind).size bytes, and returns that size.
// Each field is stored as its low 8, 16 or 32 bits, as its width says.
inline size_t Encode(Kind kind, const int32_t* fields, unsigned char* out) {
  const Layout& layout = LayoutOf(kind);
  unsigned char* at = out;
  for (int i = 0; i < layout.fields; ++i) {
    uint32_t bits = static_cast<uint32_t>(fields[i]);
    switch (layout.widths[i]) {
      case 1:
        at[0] = static_cast<unsigned char>(bits & 0xFFu);
        break;
      case 2:
        PutLe16(at, bits);
        break;
      default:
        PutLe32(at, bits);
        break;
    }
    at += layout.widths[i];
  }
  return layout.size;
}

// Reads the fields of a record of `kind` from the LayoutOf(kind).size bytes
// at `in` into `fields` (LayoutOf(kind).fields of them) and returns the
// field count. Each lies between FieldMin and FieldMax of its width.
inline int Decode(Kind kind, const unsigned char* in, int32_t* fields) {
  const Layout& layout = LayoutOf(kind);
  const unsigned char* at = in;
  for (int i = 0; i < layout.fields; ++i) {
    switch (layout.widths[i]) {
      case 1:
        fields[i] = at[0];
        break;
      case 2:
        fields[i] = GetLe16Signed(at);
        break;
      default:
        fields[i] = FromBits(GetLe32(at));
        break;
    }
    at += layout.widths[i];
  }
  return layout.fields;
}

// The datagrams with float fields, as SocketServ::SendHover and SendAzimuth
// send them. `out` holds the record's size, which is returned.
inline size_t EncodeHover(int a1, float a2, float a3, float a4, unsigned char* out) {
  const int32_t fields[] = {a1, FloatField(a2), FloatField(a3), FloatField(a4)};
  return Encode(kHover, fields, out);
}
inline size_t EncodeAzimuth(int a1, int a2, float a3, unsigned char* out) {
  const int32_t fields[] = {a1, a2, FloatField(a3)};
  return Encode(kAzimuth, fields, out);
}

// A control message as ControlUnSocket applies it: each flag is true when
// its byte is not 0, the number is the last byte, 0 to 255.
struct ControlMessage {
  bool flag1;
  bool flag2;
  bool flag3;
  int32_t number;
};

inline ControlMessage DecodeControl(const unsigned char* in) {
  ControlMessage message;
  message.flag1 = in[0] != 0;
  message.flag2 = in[1] != 0;
  message.flag3 = in[2] != 0;
  message.number = in[3];
  return message;
}

// The four bytes of `message`: each flag as 1 or 0, the number's low 8 bits.
inline size_t EncodeControl(const ControlMessage& message, unsigned char* out) {
  const int32_t fields[] = {message.flag1 ? 1 : 0, message.flag2 ? 1 : 0, message.flag3 ? 1 : 0,
                            message.number};
  return Encode(kControl, fields, out);
}

}  // namespace wire
}  // namespace hixutil

#endif  // HIXUTIL_WIRE_H_
