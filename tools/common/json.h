// JSON text for the host tools' documents: every string a literal of valid
// UTF-8, whatever bytes it came from.
#ifndef HIXUTIL_TOOLS_COMMON_JSON_H_
#define HIXUTIL_TOOLS_COMMON_JSON_H_

#include <stddef.h>
#include <stdio.h>

#include <string>

namespace tools {

// Length of the well-formed UTF-8 sequence at `p` (at most `left` bytes), or
// 0: no overlong form, no surrogate (U+D800 to U+DFFF), nothing above
// U+10FFFF. The ranges of the second byte that rule those out depend on the
// first byte; every later byte is 0x80 to 0xbf.
inline size_t Utf8Length(const unsigned char* p, size_t left) {
  const unsigned char c = p[0];
  if (c < 0x80) return 1;
  size_t n = 0;
  unsigned char lo = 0x80, hi = 0xbf;  // the second byte's range
  if (c >= 0xc2 && c <= 0xdf) {
    n = 2;
  } else if (c >= 0xe0 && c <= 0xef) {
    n = 3;
    if (c == 0xe0) lo = 0xa0;  // below: overlong
    if (c == 0xed) hi = 0x9f;  // above: surrogates
  } else if (c >= 0xf0 && c <= 0xf4) {
    n = 4;
    if (c == 0xf0) lo = 0x90;  // below: overlong
    if (c == 0xf4) hi = 0x8f;  // above: beyond U+10FFFF
  } else {
    return 0;  // a continuation byte, an overlong lead (0xc0, 0xc1) or 0xf5 to 0xff
  }
  if (n > left || p[1] < lo || p[1] > hi) return 0;
  for (size_t i = 2; i < n; ++i) {
    if ((p[i] & 0xc0) != 0x80) return 0;
  }
  return n;
}

// A JSON string literal of `text`. Each byte that does not start well-formed
// UTF-8 becomes U+FFFD.
inline std::string Json(const std::string& text) {
  std::string out = "\"";
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  for (size_t i = 0; i < text.size();) {
    unsigned char c = p[i];
    size_t n = Utf8Length(p + i, text.size() - i);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      char hex[7];
      snprintf(hex, sizeof(hex), "\\u%04x", c);
      out += hex;
    } else if (n == 0) {
      out += "\\ufffd";
      n = 1;
    } else {
      out.append(text, i, n);
    }
    i += n == 0 ? 1 : n;
  }
  return out + "\"";
}

}  // namespace tools

#endif  // HIXUTIL_TOOLS_COMMON_JSON_H_
