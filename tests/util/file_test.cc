// Whole-file reading and writing, and frame files.

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <poll.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "hixutil/util.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "util/open_file.h"

namespace {

using hixutil_test::LogCapture;
using hixutil_test::ReadFile;
using hixutil_test::TempDir;
using Lines = std::vector<std::string>;

std::string Error(const char* function, const std::string& text) {
  return std::string("E/hix_util: ") + function + ": " + text;
}

std::string Warn(const std::string& text) {
  return "W/hix_util: hix_util_get_file: " + text;
}

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Opens a frame file and says where it ended up: the path of the file that
// the stream writes to, or "" for a null stream.
std::string OpenedPath(FILE* f) {
  if (f == nullptr) return "";
  char link[64];
  snprintf(link, sizeof(link), "/proc/self/fd/%d", fileno(f));
  char target[4096] = {};
  ssize_t n = readlink(link, target, sizeof(target) - 1);
  fclose(f);
  return n > 0 ? std::string(target, static_cast<size_t>(n)) : "?";
}

class FileTest : public ::testing::Test {
 protected:
  // Every path of every case leaves the descriptors as it found them.
  void SetUp() override { fds_ = hixutil_test::OpenDescriptorCount(); }
  void TearDown() override { EXPECT_EQ(hixutil_test::OpenDescriptorCount(), fds_); }

  TempDir dir_;
  LogCapture log_;
  int fds_ = 0;
};

TEST_F(FileTest, WriteFileWritesFourBytesPerCount) {
  const uint32_t words[3] = {0x04030201, 0x08070605, 0x0c0b0a09};
  const std::string path = dir_.file("words.raw");
  dir_.write("words.raw", "older and longer content");
  hix_util_write_file(path.c_str(), const_cast<uint32_t*>(words), 3);
  EXPECT_EQ(ReadFile(path), std::string(reinterpret_cast<const char*>(words), 12));
  EXPECT_TRUE(log_.lines().empty());
}

TEST_F(FileTest, WriteFileRefusesBadArguments) {
  uint32_t word = 1;
  const std::string kept = dir_.write("kept", "kept");
  const std::string absent = dir_.file("absent");
  struct Case {
    const char* path;
    void* data;
    unsigned count;
  };
  for (const Case& c : {Case{kept.c_str(), &word, 0}, Case{absent.c_str(), &word, 0},
                        Case{absent.c_str(), nullptr, 1}, Case{nullptr, &word, 1}}) {
    log_.clear();
    hix_util_write_file(c.path, c.data, c.count);
    EXPECT_EQ(log_.lines(), Lines{Error("hix_util_write_file", "Invalid input arguments")});
  }
  EXPECT_EQ(ReadFile(kept), "kept");
  EXPECT_FALSE(Exists(absent));
}

// A full device fails every write. Root writes a node of its own, made in a
// private mount namespace over the test's directory: a writer gone wrong
// must not change or replace the machine's /dev/full. Other users cannot
// change /dev/full, and write that one.
TEST_F(FileTest, WriteFileReportsWhatCannotBeWritten) {
  uint32_t word = 1;
  const std::string missing = dir_.file("no/such.raw");
  hix_util_write_file(missing.c_str(), &word, 1);
  EXPECT_EQ(log_.lines(), Lines{Error("hix_util_write_file", "Could not open file " + missing)});

  // A few words stay in the stream's buffer until the close; many fail in
  // the write itself. Both are one short-write line, and the device keeps
  // its mode.
  auto writes_fail = [this](const std::string& full) {
    struct stat before, after;
    if (stat(full.c_str(), &before) != 0) return false;
    std::vector<uint32_t> many(1 << 16, 7);
    for (unsigned count : {1u, 3u, static_cast<unsigned>(many.size())}) {
      log_.clear();
      hix_util_write_file(full.c_str(), many.data(), count);
      if (log_.lines() !=
          Lines{Error("hix_util_write_file", "Error encountered while writing to file " + full)}) {
        ADD_FAILURE() << count << ": " << ::testing::PrintToString(log_.lines());
        return false;
      }
    }
    return stat(full.c_str(), &after) == 0 && S_ISCHR(after.st_mode) &&
           after.st_mode == before.st_mode && after.st_rdev == before.st_rdev;
  };
  if (geteuid() != 0) {
    EXPECT_TRUE(writes_fail("/dev/full"));
    return;
  }
  // The test's process (each test runs in one of its own) moves into a
  // mount namespace of its own, without a fork, which some emulators of
  // other targets do not survive.
  const std::string dir = dir_.path();
  if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount("hixutil-test", dir.c_str(), "tmpfs", 0, "mode=0700") != 0) {
    GTEST_SKIP() << "as root, needs a private mount namespace to make a full device of its own";
  }
  const std::string full = dir + "/full";
  const bool made =
      mknod(full.c_str(), S_IFCHR | 0640, makedev(1, 7)) == 0 && chmod(full.c_str(), 0640) == 0;
  if (made) {
    EXPECT_TRUE(writes_fail(full));
  }
  EXPECT_EQ(umount2(dir.c_str(), MNT_DETACH), 0);
  if (!made) GTEST_SKIP() << "cannot make a device node in a private tmpfs";
}

TEST_F(FileTest, MallocReadReturnsTheWholeFile) {
  const std::string path = dir_.write("ten", std::string("0123\0\x01\x02xyz", 10));
  unsigned size = 99;
  void* block = hix_util_malloc_read(path.c_str(), size);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(size, 10u);
  EXPECT_EQ(std::string(static_cast<char*>(block), size), std::string("0123\0\x01\x02xyz", 10));
  free(block);
  EXPECT_TRUE(log_.lines().empty());
}

TEST_F(FileTest, MallocReadFailures) {
  const std::string empty = dir_.write("empty", "");
  const std::string missing = dir_.file("missing");
  const std::string dir = dir_.path();
  // A FIFO without a writer would hold an open that waits for one forever.
  const std::string fifo = dir_.fifo("fifo");
  struct Case {
    const char* path;
    unsigned size_after;  // starts out as 99
    std::string line;
    bool refused_unopened = false;
  };
  const Case cases[] = {
      {nullptr, 99, Error("hix_util_malloc_read", "File name is NULL")},
      {missing.c_str(), 99, Error("hix_util_malloc_read", "Could not open file " + missing)},
      // An empty file has no block to give: the size is known all the same.
      {empty.c_str(), 0,
       Error("hix_util_malloc_read", "Could not read 0 bytes from " + empty + "; errno=0")},
      // What is not a regular file has no size to read: refused at the open.
      // Refused without even being opened.
      {dir.c_str(), 99, Error("hix_util_malloc_read", "Could not open file " + dir), true},
      {fifo.c_str(), 99, Error("hix_util_malloc_read", "Could not open file " + fifo), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path != nullptr ? c.path : "null");
    std::optional<hixutil_test::OpenWatch> watch;
    if (c.refused_unopened) watch.emplace(c.path);
    log_.clear();
    const int fds = hixutil_test::OpenDescriptorCount();
    unsigned size = 99;
    EXPECT_EQ(hix_util_malloc_read(c.path, size), nullptr);
    if (watch) {
      EXPECT_FALSE(watch->opened());
    }
    EXPECT_EQ(size, c.size_after);
    EXPECT_EQ(log_.lines(), Lines{c.line});
    EXPECT_EQ(hixutil_test::OpenDescriptorCount(), fds);
  }
}

// A file of 4 GiB or more does not fit the size: refused before anything is
// allocated or read, not read as a block of its low 32 bits.
TEST_F(FileTest, MallocReadRefusesFilesOf4GiBOrMore) {
  const std::string path = dir_.file("huge");
  for (uint64_t length : {uint64_t{1} << 32, (uint64_t{1} << 32) + 10, uint64_t{1} << 40}) {
    SCOPED_TRACE(length);
    // Beyond the process's file-size limit the truncate would end it by
    // SIGXFSZ.
    struct rlimit limit;
    if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        limit.rlim_cur < length) {
      GTEST_SKIP() << "the file-size limit (ulimit -f) allows no file of " << length << " bytes";
    }
    FILE* f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    const bool sparse = ftruncate(fileno(f), static_cast<off_t>(length)) == 0;
    fclose(f);
    if (!sparse) GTEST_SKIP() << "the file system holds no sparse file of " << length << " bytes";
    log_.clear();
    unsigned size = 99;
    EXPECT_EQ(hix_util_malloc_read(path.c_str(), size), nullptr);
    EXPECT_EQ(size, UINT_MAX);
    EXPECT_EQ(log_.lines(), Lines{Error("hix_util_malloc_read",
                                        "Could not alloc 2147483647 bytes "
                                        "for file " +
                                            path)});
  }
}

// Writers never wait at the open: a FIFO without a reader is refused at
// once, one with a reader is written; get_file opens one for reading and
// writing, which needs no other end.
TEST_F(FileTest, WritersDoNotWaitForAFifo) {
  const std::string fifo = dir_.fifo("fifo");
  uint32_t word = 0x64636261;  // "abcd" on a little-endian host
  hix_util_write_file(fifo.c_str(), &word, 1);
  EXPECT_EQ(log_.lines(), Lines{Error("hix_util_write_file", "Could not open file " + fifo)});

  log_.clear();
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  hix_util_write_file(fifo.c_str(), &word, 1);
  EXPECT_TRUE(log_.lines().empty());
  uint32_t back = 0;
  EXPECT_EQ(read(reader, &back, sizeof(back)), 4);
  EXPECT_EQ(back, word);
  close(reader);

  std::string name = fifo;
  FILE* f = hix_util_get_frame_file(&name[0], nullptr);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(fclose(f), 0);
}

// Reads the FIFO `path` as a reader that opens it, pauses and then reads on
// until the writer is done: what the writer sent, byte for byte.
class PausingReader {
 public:
  PausingReader(const std::string& path, std::chrono::milliseconds pause)
      : fd_(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) {
    if (fd_ >= 0) thread_ = std::thread([this, pause] { Read(pause); });
  }
  ~PausingReader() {
    writer_done_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  // Called once the writer has closed its end: every byte it wrote.
  std::string Received() {
    writer_done_ = true;
    thread_.join();
    return received_;
  }

 private:
  void Read(std::chrono::milliseconds pause) {
    std::this_thread::sleep_for(pause);
    char buf[65536];
    for (;;) {
      const ssize_t n = read(fd_, buf, sizeof(buf));
      if (n > 0) {
        received_.append(buf, static_cast<size_t>(n));
      } else if (n == 0 && writer_done_) {
        break;  // the writer has closed its end and everything is read
      } else if (n == 0 || errno == EAGAIN || errno == EINTR) {
        // No writer (yet, or between its close and writer_done_), or
        // nothing to read at this moment.
        struct pollfd p = {fd_, POLLIN, 0};
        if (poll(&p, 1, 10) < 0 && errno != EINTR) break;
        if (n == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      } else {
        break;
      }
    }
  }

  int fd_;
  std::atomic<bool> writer_done_{false};
  std::string received_;
  std::thread thread_;
};

// A FIFO pushes back on purpose: both writers wait for a reader that pauses
// longer than a pipe's room lasts, and it gets every byte.
TEST_F(FileTest, WritersWaitForAFifoWhoseReaderPauses) {
  const std::string fifo = dir_.fifo("fifo");
  std::vector<uint32_t> words(1 << 16);  // 262,144 bytes: four times a pipe's default room
  for (size_t i = 0; i < words.size(); ++i) words[i] = static_cast<uint32_t>(i * 2654435761u);
  const std::string sent(reinterpret_cast<const char*>(words.data()), words.size() * 4);
  struct Writer {
    const char* name;
    bool (*write)(const std::string& path, std::vector<uint32_t>& words);
  };
  const Writer writers[] = {
      {"hix_util_write_file",
       [](const std::string& path, std::vector<uint32_t>& w) {
         hix_util_write_file(path.c_str(), w.data(), static_cast<unsigned>(w.size()));
         return true;
       }},
      {"hix_util_get_frame_file",
       [](const std::string& path, std::vector<uint32_t>& w) {
         std::string name = path;
         FILE* f = hix_util_get_frame_file(&name[0], nullptr);
         if (f == nullptr) return false;
         const bool all = fwrite(w.data(), 4, w.size(), f) == w.size() && ferror(f) == 0;
         return fclose(f) == 0 && all;
       }},
  };
  for (const Writer& w : writers) {
    SCOPED_TRACE(w.name);
    log_.clear();
    PausingReader reader(fifo, std::chrono::milliseconds(1500));
    ASSERT_TRUE(reader.ok());
    EXPECT_TRUE(w.write(fifo, words));
    const std::string received = reader.Received();
    EXPECT_EQ(received.size(), sent.size());
    EXPECT_TRUE(received == sent);
    EXPECT_TRUE(log_.lines().empty()) << ::testing::PrintToString(log_.lines());
  }
}

// Files that the writers create are 0644 less the mask, never 0666: with the
// mask that start-up sets (0), no other user may write them. A file that is
// there already keeps its mode.
TEST_F(FileTest, WritersCreateFiles0644LessTheMask) {
  hixutil_test::WorkingDirectoryGuard restores_the_mask;
  const std::string kept = dir_.write("kept", "old");
  ASSERT_EQ(chmod(kept.c_str(), 0660), 0);
  struct Writer {
    const char* name;
    void (*write)(const std::string& path);
  };
  const Writer writers[] = {
      {"hix_util_write_file",
       [](const std::string& path) {
         uint32_t word = 1;
         hix_util_write_file(path.c_str(), &word, 1);
       }},
      {"hix_util_get_file",
       [](const std::string& path) {
         std::string name = path;
         FILE* f = hix_util_get_file(&name[0], nullptr, true);
         if (f != nullptr) fclose(f);
       }},
      {"hix_util_get_frame_file",
       [](const std::string& path) {
         std::string name = path;
         FILE* f = hix_util_get_frame_file(&name[0], nullptr);
         if (f != nullptr) fclose(f);
       }},
  };
  for (const Writer& w : writers) {
    for (mode_t mask : {mode_t{0}, mode_t{022}, mode_t{027}, mode_t{077}}) {
      SCOPED_TRACE(std::string(w.name) + " under mask " + std::to_string(mask));
      const std::string path = dir_.file(std::string(w.name) + std::to_string(mask));
      umask(mask);
      w.write(path);
      w.write(kept);
      umask(022);
      struct stat st;
      ASSERT_EQ(stat(path.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0644u & ~mask);
      ASSERT_EQ(stat(kept.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0660u);
    }
  }
  EXPECT_TRUE(log_.lines().empty());
}

// The kernel's rule for links in sticky directories, in every directory: a
// writer follows a symbolic link, on the way or at the end, only when the
// effective user or the directory's owner owns it. What another user's link
// points to is left as it was.
TEST_F(FileTest, WritersFollowOnlyLinksThatTheirOwnerCouldPlant) {
  const bool root = geteuid() == 0;
  const uid_t other = 65534;
  const std::string target_dir = dir_.file("real");
  ASSERT_EQ(mkdir(target_dir.c_str(), 0755), 0);
  const std::string shared = dir_.file("shared");  // another user's directory
  ASSERT_EQ(mkdir(shared.c_str(), 0777), 0);
  if (root) {
    ASSERT_EQ(chown(shared.c_str(), other, other), 0);
  }
  struct Link {
    std::string name;
    bool foreign;
    std::string target;
  };
  const Link links[] = {
      {"own", false, target_dir + "/own.raw"},
      {"own_relative", false, "real/relative.raw"},
      {"foreign", true, target_dir + "/foreign.raw"},
      {"foreign_dir", true, target_dir},
      {"shared/by_owner", true, target_dir + "/by_owner.raw"},
      {"loop", false, "loop"},
  };
  for (const Link& l : links) {
    ASSERT_EQ(symlink(l.target.c_str(), dir_.file(l.name).c_str()), 0) << l.name;
    if (l.foreign && root) {
      ASSERT_EQ(lchown(dir_.file(l.name).c_str(), other, other), 0);
    }
  }
  struct Case {
    std::string path;   // written through
    std::string lands;  // the file written, "" when refused
    bool needs_root;
  };
  const Case cases[] = {
      {dir_.file("own"), target_dir + "/own.raw", false},
      {dir_.file("own_relative"), target_dir + "/relative.raw", false},
      {dir_.file("foreign"), "", true},
      {dir_.file("foreign_dir/x.raw"), "", true},
      {dir_.file("shared/by_owner"), target_dir + "/by_owner.raw", true},
      {dir_.file("loop"), "", false},
      {dir_.file("real/../own"), target_dir + "/own.raw", false},
  };
  uint32_t word = 0x64636261;
  for (const Case& c : cases) {
    if (c.needs_root && !root) continue;
    SCOPED_TRACE(c.path);
    log_.clear();
    hix_util_write_file(c.path.c_str(), &word, 1);
    std::string name = c.path;
    FILE* f = hix_util_get_frame_file(&name[0], nullptr);
    if (c.lands.empty()) {
      EXPECT_EQ(log_.lines(), Lines{Error("hix_util_write_file", "Could not open file " + c.path)});
      EXPECT_EQ(f, nullptr);
    } else {
      EXPECT_TRUE(log_.lines().empty());
      EXPECT_EQ(OpenedPath(f), c.lands);
      f = nullptr;
      EXPECT_EQ(ReadFile(c.lands), "");  // truncated by the frame file
    }
    if (f != nullptr) fclose(f);
  }
  for (const char* refused : {"foreign.raw", "x.raw"}) {
    EXPECT_FALSE(Exists(target_dir + "/" + refused)) << refused;
  }
  if (!root) GTEST_SKIP() << "needs root to make another user's links";
}

// `length` bytes of names of 99 `c`s, each followed by a slash: a path
// that no name in it makes too long.
std::string Names(size_t length, char c) {
  std::string path(length, c);
  for (size_t i = 99; i < length; i += 100) path[i] = '/';
  return path;
}

// A writer's walk holds every path of fewer than PATH_MAX bytes, also after
// a link's target has taken the place of the link's name, and refuses the
// rest (ENAMETOOLONG) before it looks anything up. Each path is also opened
// with descriptor 0 free, as in a daemon that closed its standard input: the
// walk's own descriptors then start at 0.
TEST_F(FileTest, WritersWalkEveryPathThatFitsAndRefuseTheRest) {
  const std::string base = dir_.path() + "/";
  ASSERT_EQ(mkdir(dir_.file("a").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir_.file("a/b").c_str(), 0755), 0);
  // After "fits" or "over", `rest` is left of the path; their targets are
  // relative, of directories that are not there.
  const std::string rest = "/" + Names(999, 'r');
  ASSERT_EQ(symlink(Names(PATH_MAX - 1 - rest.size(), 't').c_str(), dir_.file("fits").c_str()), 0);
  ASSERT_EQ(symlink(Names(PATH_MAX - rest.size(), 't').c_str(), dir_.file("over").c_str()), 0);
  struct Case {
    std::string path;
    int error;  // 0: opened
  };
  const Case cases[] = {
      {base + "a/b/c.raw", 0},
      {base + Names(PATH_MAX - 1 - base.size(), 'p'), ENOENT},
      {base + Names(PATH_MAX - base.size(), 'p'), ENAMETOOLONG},
      {base + "fits" + rest, ENOENT},
      {base + "over" + rest, ENAMETOOLONG},
  };
  for (bool zero_free : {false, true}) {
    const int kept = zero_free ? fcntl(0, F_DUPFD_CLOEXEC, 3) : -1;
    if (zero_free) close(0);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.path.substr(base.size(), 40) + (zero_free ? ", descriptor 0 free" : ""));
      errno = 0;
      const int fd = hixutil::OpenForWritingDescriptor(c.path.c_str(), O_WRONLY | O_CREAT, 0644);
      const int error = errno;
      if (fd >= 0) close(fd);
      EXPECT_EQ(fd >= 0, c.error == 0);
      EXPECT_EQ(fd >= 0 ? 0 : error, c.error) << strerror(error);
    }
    if (kept >= 0) {
      dup2(kept, 0);
      close(kept);
    }
  }
  EXPECT_TRUE(Exists(base + "a/b/c.raw"));
}

// The check and the open see the same file: with a link flipped between a
// regular file and a FIFO as fast as another thread can, a reader gets the
// file's bytes or fails, and the FIFO is never opened.
TEST_F(FileTest, ReadersNeverOpenAFifoSwappedIn) {
  const std::string regular = dir_.write("regular", "bytes");
  const std::string fifo = dir_.fifo("fifo");
  const std::string link = dir_.file("link"), spare = dir_.file("spare");
  ASSERT_EQ(symlink(regular.c_str(), link.c_str()), 0);
  hixutil_test::OpenWatch watch(fifo);
  std::atomic<bool> stop{false};
  std::thread flipper([&] {
    for (bool to_fifo = true; !stop.load(); to_fifo = !to_fifo) {
      unlink(spare.c_str());
      if (symlink((to_fifo ? fifo : regular).c_str(), spare.c_str()) == 0) {
        rename(spare.c_str(), link.c_str());
      }
    }
  });
  int read = 0, refused = 0;
  for (int i = 0; i < 20000; ++i) {
    unsigned size = 0;
    void* block = hix_util_malloc_read(link.c_str(), size);
    if (block != nullptr) {
      EXPECT_EQ(std::string(static_cast<char*>(block), size), "bytes");
      free(block);
      ++read;
    } else {
      ++refused;
    }
    FILE* f = hixutil::OpenRegularFile(link.c_str(), "r+");  // as the configuration is
    if (f != nullptr) fclose(f);
  }
  stop = true;
  flipper.join();
  EXPECT_FALSE(watch.opened());
  EXPECT_GT(read, 0);
  EXPECT_GT(refused, 0);
}

TEST_F(FileTest, GetFileBuildsThePath) {
  const std::string prefix_slash = dir_.path() + "/";
  const std::string prefix = dir_.path();
  const std::string full = dir_.file("full.raw");
  struct Case {
    const char* name;
    const char* prefix;
    std::string opened;
  };
  const Case cases[] = {
      {"frames.raw", prefix_slash.c_str(), dir_.file("frames.raw")},
      {"frames.raw", prefix.c_str(), dir_.path() + "frames.raw"},  // no separator added
      {full.c_str(), nullptr, full},                               // a slash: the whole path
      {full.c_str(), "/ignored/", full},
  };
  for (const Case& c : cases) {
    std::string name = c.name;
    std::string pre = c.prefix != nullptr ? c.prefix : "";
    EXPECT_EQ(OpenedPath(hix_util_get_file(&name[0], c.prefix ? &pre[0] : nullptr, true)),
              c.opened);
    EXPECT_EQ(OpenedPath(hix_util_get_frame_file(&name[0], c.prefix ? &pre[0] : nullptr)),
              c.opened);
  }
  EXPECT_TRUE(log_.lines().empty());
  unlink((dir_.path() + "frames.raw").c_str());
}

TEST_F(FileTest, GetFileTruncatesAndOpensForReadingAndWriting) {
  const std::string path = dir_.write("frames.raw", "old frames");
  std::string name = path;
  for (bool text : {true, false}) {
    FILE* f = hix_util_get_file(&name[0], nullptr, text);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(ReadFile(path), "");
    ASSERT_EQ(fputs("abc", f), 1);
    rewind(f);
    char back[4] = {};
    EXPECT_EQ(fread(back, 1, 3, f), 3u);
    EXPECT_STREQ(back, "abc");
    fclose(f);
  }
}

TEST_F(FileTest, GetFileRefusals) {
  // Every path lies in the test's directory, under a folder that does not
  // exist, so that nothing can be created even where a check fails.
  const std::string missing = dir_.file("missing/");
  ASSERT_LT(missing.size(), 400u);
  const std::string prefix490 = missing + std::string(490 - missing.size(), 'p');
  const std::string slash499 = missing + std::string(499 - missing.size(), 's');
  const std::string slash500 = slash499 + "s";
  const std::string folder = dir_.path() + "/";
  struct Case {
    const char* name;
    const char* prefix;
    Lines lines;
  };
  const Case cases[] = {
      {nullptr, folder.c_str(), {Warn("Emtpty frame file name")}},
      {"", folder.c_str(), {Warn("Emtpty frame file name")}},
      {"frames.raw", nullptr, {Warn("NULL parameter.")}},
      {"123456789", prefix490.c_str(), {}},  // 500 bytes: fits, does not open
      {"1234567890", prefix490.c_str(), {Warn("frameFileName is too long - 501 instead of 500")}},
      {slash499.c_str(), nullptr, {}},
      {slash500.c_str(), nullptr, {Warn("frameFileName is too long - 501 instead of 500")}},
      {folder.c_str(), nullptr, {}},  // a directory does not open for writing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name != nullptr ? strlen(c.name) : 0);
    log_.clear();
    std::string name = c.name != nullptr ? c.name : "";
    std::string pre = c.prefix != nullptr ? c.prefix : "";
    EXPECT_EQ(hix_util_get_file(c.name ? &name[0] : nullptr, c.prefix ? &pre[0] : nullptr, false),
              nullptr);
    EXPECT_EQ(log_.lines(), c.lines);
  }
}

TEST_F(FileTest, LongSlashNameIsNotCut) {
  // Below nested directories, so that the cut name would be a file that
  // could be created: one the caller never named.
  std::string name = dir_.path() + "/";
  for (int i = 0; i < 4; ++i) {
    name += std::string(100, 'd');
    ASSERT_EQ(mkdir(name.c_str(), 0755), 0);
    name += "/";
  }
  ASSERT_LT(name.size(), 499u);
  name += std::string(499 - name.size(), 'a');
  std::string fits = name;
  EXPECT_EQ(OpenedPath(hix_util_get_file(&fits[0], nullptr, false)), name);
  ASSERT_EQ(unlink(name.c_str()), 0);
  std::string too_long = name + "b";
  EXPECT_EQ(hix_util_get_file(&too_long[0], nullptr, false), nullptr);
  EXPECT_EQ(log_.lines(), Lines{Warn("frameFileName is too long - 501 instead of 500")});
  EXPECT_FALSE(Exists(name));
}

}  // namespace
