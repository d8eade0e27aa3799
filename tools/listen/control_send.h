// The listener's --send FLAGS: a control message written as four numbers,
// in the order the message carries them (flag1,flag2,flag3,number), each
// 0 to 255.
#ifndef HIXUTIL_TOOLS_LISTEN_CONTROL_SEND_H_
#define HIXUTIL_TOOLS_LISTEN_CONTROL_SEND_H_

#include <stdint.h>

#include <string>

namespace tools {

// The message's four bytes from "A,B,C,D"; false with `*why` (for a usage
// line) when `text` is anything else.
bool ParseControlFlags(const std::string& text, uint8_t message[4], std::string* why);

}  // namespace tools

#endif  // HIXUTIL_TOOLS_LISTEN_CONTROL_SEND_H_
