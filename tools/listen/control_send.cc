#include "tools/listen/control_send.h"

namespace tools {

bool ParseControlFlags(const std::string& text, uint8_t message[4], std::string* why) {
  *why =
      "--send wants four numbers from 0 to 255 separated by commas (flag1,flag2,flag3,number, "
      "for example 1,0,1,255), not '" +
      text + "'";
  size_t at = 0;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      if (at >= text.size() || text[at] != ',') return false;
      ++at;
    }
    size_t begin = at;
    unsigned value = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - begin < 3) {
      value = value * 10 + static_cast<unsigned>(text[at] - '0');
      ++at;
    }
    if (at == begin || value > 255) return false;
    message[i] = static_cast<uint8_t>(value);
  }
  return at == text.size();
}

}  // namespace tools
