// A temporary directory of the test's own, removed with everything in it.
#ifndef HIXUTIL_TESTS_SUPPORT_TEMP_DIR_H_
#define HIXUTIL_TESTS_SUPPORT_TEMP_DIR_H_

#include <string>

namespace hixutil_test {

class TempDir {
 public:
  // Creates a fresh directory under $TMPDIR (or /tmp). Its path is absolute,
  // so it names the same directory whatever the working directory becomes.
  TempDir();
  ~TempDir();  // removes it recursively
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + name
  std::string file(const std::string& name) const;
  // Writes `content` to file(name) and returns that path.
  std::string write(const std::string& name, const std::string& content) const;
  // Makes a FIFO file(name) with `mode` and returns that path.
  std::string fifo(const std::string& name, unsigned mode = 0600) const;

 private:
  std::string path_;
};

// Puts the process's working directory and file-creation mask back as they
// were when it was made, for tests of code that changes them.
class WorkingDirectoryGuard {
 public:
  WorkingDirectoryGuard();
  ~WorkingDirectoryGuard();
  WorkingDirectoryGuard(const WorkingDirectoryGuard&) = delete;
  WorkingDirectoryGuard& operator=(const WorkingDirectoryGuard&) = delete;

 private:
  int dir_fd_;
  unsigned mask_;
};

// Sees whether anything opens `path` from its construction on (inotify's
// IN_OPEN; for a directory, also opens of what is in it). Opening a FIFO
// wakes a writer at its other end, and opening some devices acts on the
// device, so code that refuses them must do so without opening them.
class OpenWatch {
 public:
  explicit OpenWatch(const std::string& path);
  ~OpenWatch();
  OpenWatch(const OpenWatch&) = delete;
  OpenWatch& operator=(const OpenWatch&) = delete;

  // True once an open of the path has been seen.
  bool opened();

 private:
  int fd_;
  bool seen_ = false;
};

// Reads a whole file; empty when it cannot be read. Never on a FIFO: it
// would wait for a writer.
std::string ReadFile(const std::string& path);

// The number of descriptors the process has open, -1 when unknown.
int OpenDescriptorCount();

}  // namespace hixutil_test

#endif  // HIXUTIL_TESTS_SUPPORT_TEMP_DIR_H_
