#include "tools/check/files.h"

#include <errno.h>
#include <limits.h>
#include <string.h>

#include "config/key_table.h"
#include "startup/startup.h"
#include "tools/check/text.h"
#include "util/open_file.h"

namespace check {

namespace {

// Opens `path` as start-up opens its files: regular files only, and never
// waiting at the open (a FIFO or a device would). Null, with the reason in
// `*why`, when that fails.
FILE* OpenAsStartUp(const std::string& path, std::string* why) {
  FILE* f = hixutil::OpenRegularFile(path.c_str(), "r");
  if (f == nullptr) {
    *why = errno == EINVAL ? "not a regular file, and start-up reads only regular files"
                           : strerror(errno);
  }
  return f;
}

// Reads what the parser reads of `f` into `*out`; only whether anything
// follows the first NUL is kept of the rest. Leaves `f` at its start. A
// text of 2 GiB or more fails (EFBIG): the device's start-up cannot size
// such a file, and its lines would not fit the int that numbers them.
bool ReadText(FILE* f, FileText* out) {
  char buf[65536];
  size_t n;
  bool after_nul = false;
  while ((n = fread(buf, 1, sizeof(buf), f)) > 0) {
    const char* begin = buf;
    if (!after_nul && out->text.size() + n >= static_cast<size_t>(INT_MAX)) {
      rewind(f);
      errno = EFBIG;
      return false;
    }
    if (!after_nul) {
      const void* nul = memchr(buf, '\0', n);
      begin = nul != nullptr ? static_cast<const char*>(nul) : buf + n;
      out->text.append(buf, static_cast<size_t>(begin - buf));
      after_nul = nul != nullptr;
    }
    for (const char* p = begin; p < buf + n && !out->more_after_nul; ++p)
      out->more_after_nul = *p != '\0';
  }
  const bool ok = ferror(f) == 0;
  const int err = errno;
  rewind(f);
  errno = err;
  return ok;
}

void DumpEntry(const char* name, int32_t port, const float* coords) {
  printf("%s %d, %g, %g\n", name, port, static_cast<double>(coords[0]),
         static_cast<double>(coords[1]));
}

}  // namespace

FILE* OpenAndRead(const std::string& path, FileText* text, std::string* why) {
  FILE* f = OpenAsStartUp(path, why);
  if (f != nullptr && !ReadText(f, text)) {
    *why = strerror(errno);
    fclose(f);
    f = nullptr;
  }
  return f;
}

int LoadFormFactor(const std::string& path, FormStruct* form) {
  return hixutil::ParseFormFactor(path.c_str(), form);
}

void Dump(const us_all_info& info, const FormStruct& form) {
  const auto* record = reinterpret_cast<const unsigned char*>(&info);
  for (const hixutil::KeyInfo& key : hixutil::KeyTable()) {
    const unsigned char* field = record + key.offset;
    int32_t i32;
    uint32_t u32;
    uint16_t u16;
    switch (key.kind) {
      case hixutil::KeyKind::kInt32:
      case hixutil::KeyKind::kKeyword:
      case hixutil::KeyKind::kSampleRate:
        memcpy(&i32, field, sizeof(i32));
        printf("%s %d\n", key.name, i32);
        break;
      case hixutil::KeyKind::kUint16:
        memcpy(&u16, field, sizeof(u16));
        printf("%s %u\n", key.name, static_cast<unsigned>(u16));
        break;
      case hixutil::KeyKind::kUint32:
        memcpy(&u32, field, sizeof(u32));
        printf("%s %u\n", key.name, u32);
        break;
      case hixutil::KeyKind::kText256:
      case hixutil::KeyKind::kText100: {
        // An empty text is a key alone, without a trailing blank.
        std::string text(reinterpret_cast<const char*>(field),
                         strnlen(reinterpret_cast<const char*>(field), key.size));
        printf("%s%s%s\n", key.name, text.empty() ? "" : " ", Escape(text).c_str());
        break;
      }
      case hixutil::KeyKind::kCount:
        memcpy(&i32, reinterpret_cast<const unsigned char*>(&form) + key.offset, sizeof(i32));
        printf("%s %d\n", key.name, i32);
        break;
      case hixutil::KeyKind::kMicEntry:
        DumpEntry(key.name, form.mic_port_ids[key.arg], form.mic_coords[key.arg]);
        break;
      case hixutil::KeyKind::kSpeakerEntry:
        DumpEntry(key.name, form.speaker_port_ids[key.arg], form.speaker_coords[key.arg]);
        break;
    }
  }
}

}  // namespace check
