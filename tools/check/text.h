// The checker's output texts: JSON string literals, and the escaping that
// every echoed text goes through.
#ifndef HIXUTIL_TOOLS_CHECK_TEXT_H_
#define HIXUTIL_TOOLS_CHECK_TEXT_H_

#include <optional>
#include <string>

#include "tools/common/escape.h"
#include "tools/common/json.h"

namespace check {

// The program's name, at the head of its own lines.
constexpr const char* kProg = "hixutil-check";

using tools::Escape;

// A JSON string literal of `text` (tools/common/json.h). Each byte that does
// not start well-formed UTF-8 (possible only in paths and the daemon name;
// echoed text is escaped already) becomes U+FFFD.
using tools::Json;

// Json(*text), or null when there is no text.
inline std::string JsonOrNull(const std::optional<std::string>& text) {
  return text ? Json(*text) : "null";
}

}  // namespace check

#endif  // HIXUTIL_TOOLS_CHECK_TEXT_H_
