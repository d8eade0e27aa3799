// The escaping of every text that a host tool echoes from its input.
#ifndef HIXUTIL_TOOLS_COMMON_ESCAPE_H_
#define HIXUTIL_TOOLS_COMMON_ESCAPE_H_

#include <string>

namespace tools {

// `text` with every byte outside printable ASCII written as an escape (\t,
// \r, \n, \xNN), so that nothing a tool echoes can drive a terminal.
inline std::string Escape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c < 0x20 || c >= 0x7f) {
      static const char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace tools

#endif  // HIXUTIL_TOOLS_COMMON_ESCAPE_H_
