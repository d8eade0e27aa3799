// Whole-file reading and writing, and frame files.

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "hixutil/util.h"
#include "util/log.h"
#include "util/open_file.h"
#include "util/write_all.h"

namespace hixutil {
namespace {

constexpr size_t kFrameNameSize = 500;  // frameFileName, its terminating zero included

void LogTooLong(const char* function, size_t needed) {
  HIXUTIL_LOG(ANDROID_LOG_WARN, function, "frameFileName is too long - %d instead of %d",
              static_cast<int>(needed), static_cast<int>(kFrameNameSize));
}

// A size as the messages' int shows it: sizes beyond its range as INT_MAX.
int Shown(unsigned int size) {
  return size > INT_MAX ? INT_MAX : static_cast<int>(size);
}

}  // namespace
}  // namespace hixutil

void hix_util_write_file(char const* path, void* data, unsigned int count) {
  constexpr char kFunction[] = "hix_util_write_file";
  if (path == nullptr || data == nullptr || count == 0) {
    HIXUTIL_LOG(ANDROID_LOG_ERROR, kFunction, "Invalid input arguments");
    return;
  }
  int fd = hixutil::OpenForWritingDescriptor(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                                             hixutil::kNewFileMode);
  if (fd < 0) {
    HIXUTIL_LOG(ANDROID_LOG_ERROR, kFunction, "Could not open file %s", path);
    return;
  }
  // The words go out in as few writes as the file takes; a FIFO whose
  // reader pauses holds the call until it reads on, as fwrite() would.
  // close() reports the errors of a deferred write-back. More words than
  // memory can hold cannot be there: a short write.
  bool ok =
      static_cast<size_t>(count) <= SIZE_MAX / 4 &&
      hixutil::WriteAll(fd, data, static_cast<size_t>(count) * 4) == static_cast<size_t>(count) * 4;
  if (close(fd) != 0) ok = false;
  if (!ok) {
    HIXUTIL_LOG(ANDROID_LOG_ERROR, kFunction, "Error encountered while writing to file %s", path);
  }
}

void* hix_util_malloc_read(char const* path, unsigned int& size) {
  constexpr char kFunction[] = "hix_util_malloc_read";
  if (path == nullptr) {
    HIXUTIL_LOG(ANDROID_LOG_ERROR, kFunction, "File name is NULL");
    return nullptr;
  }
  // Only a regular file has a size to read: a FIFO, a directory or a device
  // is refused as a file that does not open.
  FILE* f = hixutil::OpenRegularFile(path, "rb");
  if (f == nullptr) {
    HIXUTIL_LOG(ANDROID_LOG_ERROR, kFunction, "Could not open file %s", path);
    return nullptr;
  }
  // The size of the file that was opened, not of whatever the name leads to
  // by now.
  struct stat st;
  if (fstat(fileno(f), &st) != 0) {
    HIXUTIL_LOG(ANDROID_LOG_ERROR, kFunction, "stat of file %s failed; errno=%d", path, errno);
    fclose(f);
    return nullptr;
  }
  // The caller learns the size even when the block cannot be had. A file of
  // 4 GiB or more does not fit the size: its block is refused, and the size
  // shows as the largest one that fits rather than as its low 32 bits.
  const bool too_large = static_cast<uint64_t>(st.st_size) > UINT_MAX;
  size = too_large ? UINT_MAX : static_cast<unsigned int>(st.st_size);
  void* block = too_large ? nullptr : malloc(size);
  if (block == nullptr) {
    HIXUTIL_LOG(ANDROID_LOG_ERROR, kFunction, "Could not alloc %d bytes for file %s",
                hixutil::Shown(size), path);
    fclose(f);
    return nullptr;
  }
  // One item of the whole size: an empty file reads as incomplete. errno is
  // cleared so that a read that merely ends early reports 0.
  errno = 0;
  if (fread(block, size, 1, f) != 1) {
    int err = errno;
    HIXUTIL_LOG(ANDROID_LOG_ERROR, kFunction, "Could not read %d bytes from %s; errno=%d",
                hixutil::Shown(size), path, err);
    free(block);
    fclose(f);
    return nullptr;
  }
  fclose(f);
  return block;
}

FILE* hix_util_get_file(char* name, char* prefix, bool text) {
  constexpr char kFunction[] = "hix_util_get_file";
  char path[hixutil::kFrameNameSize] = {};
  if (name == nullptr || name[0] == '\0') {
    HIXUTIL_LOG(ANDROID_LOG_WARN, kFunction, "Emtpty frame file name");
    return nullptr;
  }
  const size_t name_len = strlen(name);
  if (strchr(name, '/') != nullptr) {
    // A name with a slash is the whole path. One that does not fit is
    // refused: cutting it would create a file the caller never named.
    if (name_len + 1 > sizeof(path)) {
      hixutil::LogTooLong(kFunction, name_len + 1);
      return nullptr;
    }
    memcpy(path, name, name_len);
  } else {
    if (prefix == nullptr) {
      HIXUTIL_LOG(ANDROID_LOG_WARN, kFunction, "NULL parameter.");
      return nullptr;
    }
    const size_t prefix_len = strlen(prefix);
    const size_t needed = prefix_len + name_len + 1;
    if (needed > sizeof(path)) {
      hixutil::LogTooLong(kFunction, needed);
      return nullptr;
    }
    // No separator is added: a prefix meant as a directory ends with its own.
    memcpy(path, prefix, prefix_len);
    memcpy(path + prefix_len, name, name_len);
  }
  // The stream is the caller's: it stays open across an exec as fopen()'s.
  return hixutil::OpenForWriting(path, text ? "w+" : "wb+", false);
}

FILE* hix_util_get_frame_file(char* name, char* prefix) {
  return hix_util_get_file(name, prefix, false);
}
