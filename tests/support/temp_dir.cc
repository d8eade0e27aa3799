/*
 * Gives tests scratch files and ways to observe or undo what code does to the process. The classes
 * acquire their resource in the constructor, throw std::runtime_error when that fails, and release
 * it in the destructor. The free functions keep no state.
 */
#include "support/temp_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace hixutil_test {
namespace {

// remove() takes files and empty directories alike. A non-zero result ends the nftw walk.
int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
  return remove(path);
}

}  // namespace

TempDir::TempDir() {
  const char* base = getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/hixutil-test-XXXXXX";
  // mkdtemp writes the chosen name over the X characters, so it needs a writable, terminated
  // buffer.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  // A relative $TMPDIR would otherwise follow the working directory, which
  // start-up moves to "/".
  char absolute[PATH_MAX];
  if (realpath(buf.data(), absolute) == nullptr) {
    // The destructor does not run when the constructor throws, so the new directory is removed
    // here.
    rmdir(buf.data());
    throw std::runtime_error("realpath failed");
  }
  path_ = absolute;
}

TempDir::~TempDir() {
  // FTW_DEPTH visits contents before their directory, which is then empty when removed. FTW_PHYS
  // keeps the walk from following symbolic links out of the tree.
  nftw(path_.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

std::string TempDir::file(const std::string& name) const {
  return path_ + "/" + name;
}

std::string TempDir::write(const std::string& name, const std::string& content) const {
  std::string p = file(name);
  std::ofstream out(p, std::ios::binary);
  out << content;
  return p;
}

std::string TempDir::fifo(const std::string& name, unsigned mode) const {
  std::string p = file(name);
  // mkfifo's mode is reduced by the umask: with 022, 0666 would become 0644. The chmod sets the
  // exact mode.
  if (mkfifo(p.c_str(), mode) != 0 || chmod(p.c_str(), mode) != 0) {
    throw std::runtime_error("mkfifo failed");
  }
  return p;
}

OpenWatch::OpenWatch(const std::string& path) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
  if (fd_ < 0 || inotify_add_watch(fd_, path.c_str(), IN_OPEN) < 0) {
    if (fd_ >= 0) close(fd_);
    throw std::runtime_error("cannot watch " + path);
  }
}

OpenWatch::~OpenWatch() {
  close(fd_);
}

bool OpenWatch::opened() {
  // Aligned because the kernel writes inotify_event structures into it. The descriptor is
  // non-blocking, so reading stops once no event is waiting.
  alignas(inotify_event) char events[4096];
  while (read(fd_, events, sizeof(events)) > 0) seen_ = true;
  return seen_;
}

int OpenDescriptorCount() {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  int count = 0;
  while (readdir(dir) != nullptr) ++count;
  closedir(dir);
  return count;
}

WorkingDirectoryGuard::WorkingDirectoryGuard()
    : dir_fd_(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)), mask_(umask(022)) {
  // The umask can only be read by setting it, so the initialiser's 022 is replaced at once by the
  // saved value.
  umask(static_cast<mode_t>(mask_));
  if (dir_fd_ < 0) throw std::runtime_error("cannot open the working directory");
}

WorkingDirectoryGuard::~WorkingDirectoryGuard() {
  if (fchdir(dir_fd_) != 0) perror("WorkingDirectoryGuard: fchdir");
  close(dir_fd_);
  umask(static_cast<mode_t>(mask_));
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace hixutil_test
