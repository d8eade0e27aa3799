// Little-endian packing of the event records. Records are built byte by
// byte so that their layout is the same on every host, whatever the width
// of long or the padding rules of a struct.
#ifndef HIXUTIL_SOCKET_WIRE_H_
#define HIXUTIL_SOCKET_WIRE_H_

#include <stddef.h>
#include <stdint.h>

namespace hixutil {

inline void PutLe16(unsigned char* at, uint16_t value) {
  at[0] = static_cast<unsigned char>(value & 0xFFu);
  at[1] = static_cast<unsigned char>(value >> 8);
}

inline void PutLe32(unsigned char* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>((value >> (8 * i)) & 0xFFu);
}

// The low 32 bits of a long, as the 32-bit signed wire value (the
// conversion to unsigned is modular, so no value is out of range).
inline uint32_t Low32(long value) {
  return static_cast<uint32_t>(static_cast<unsigned long>(value) & 0xFFFFFFFFul);
}

// The low 8 bits of an int.
inline unsigned char Low8(int value) {
  return static_cast<unsigned char>(static_cast<unsigned int>(value) & 0xFFu);
}

// A float field of the hover and azimuth datagrams: rounded half away from
// zero, clamped to the 32-bit signed range (NaN as 0), low 16 bits kept.
uint16_t FloatToWire16(float value);

}  // namespace hixutil

#endif  // HIXUTIL_SOCKET_WIRE_H_
