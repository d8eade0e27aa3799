// The readers where /proc is missing (a chroot, a sandbox): the interposer
// hides /proc, so that the reopen through /proc/self/fd fails as it does
// there, and the readers must open what they opened with /proc, refuse what
// they refused, and never wait for nor read anything but a regular file.
// Runs under the interposer: main() re-executes the program with it
// preloaded.

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

#include "faultinj.h"
#include "hixutil/util.h"
#include "support/temp_dir.h"
#include "util/data_dir.h"
#include "util/open_file.h"

namespace {

using hixutil_test::OpenWatch;
using hixutil_test::TempDir;

template <typename Fn>
Fn Control(const char* name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_DEFAULT, name));
}

// While alive, /proc is not there for this process's calls.
class WithoutProc {
 public:
  WithoutProc() {
    setenv("FAULTINJ_HIDE", "/proc", 1);
    unsetenv("FAULTINJ_FUNCTION");
    Control<faultinj_arm_fn>("faultinj_arm")();
  }
  ~WithoutProc() {
    Control<faultinj_disarm_fn>("faultinj_disarm")();
    unsetenv("FAULTINJ_HIDE");
  }
  WithoutProc(const WithoutProc&) = delete;
  WithoutProc& operator=(const WithoutProc&) = delete;

  // Calls that found /proc missing so far.
  long hidden() const { return Control<faultinj_hidden_fn>("faultinj_hidden")(); }
};

// What OpenRegularDescriptor() gave, as far as a reader can tell.
struct Opened {
  int error = 0;      // errno of a refusal, 0 when opened
  std::string bytes;  // what it reads
  bool writable = false, blocking = false, close_on_exec = false, same_file = false;

  bool operator==(const Opened& o) const {
    return error == o.error && bytes == o.bytes && writable == o.writable &&
           blocking == o.blocking && close_on_exec == o.close_on_exec && same_file == o.same_file;
  }
};

std::ostream& operator<<(std::ostream& out, const Opened& o) {
  return out << "{error " << o.error << ", \"" << o.bytes << "\", writable " << o.writable
             << ", blocking " << o.blocking << ", close-on-exec " << o.close_on_exec
             << ", the file checked " << o.same_file << "}";
}

Opened Open(const std::string& path, int flags) {
  Opened o;
  struct stat st;
  const int fd = hixutil::OpenRegularDescriptor(path.c_str(), flags, &st);
  if (fd < 0) {
    o.error = errno;
    return o;
  }
  char buf[64];
  const ssize_t n = pread(fd, buf, sizeof(buf), 0);
  if (n > 0) o.bytes.assign(buf, static_cast<size_t>(n));
  o.writable = pwrite(fd, "", 0, 0) == 0;
  o.blocking = (fcntl(fd, F_GETFL) & O_NONBLOCK) == 0;
  o.close_on_exec = (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0;
  struct stat now;
  o.same_file = fstat(fd, &now) == 0 && S_ISREG(st.st_mode) && now.st_dev == st.st_dev &&
                now.st_ino == st.st_ino;
  close(fd);
  return o;
}

// Each kind of file, opened with /proc and without: the same outcome, the
// expected one. A FIFO is refused unopened either way, so that a writer
// waiting at its other end is never woken.
TEST(ReadersWithoutProc, OpenWhatTheyOpenWithProcAndRefuseTheRest) {
  TempDir dir;
  const std::string file = dir.write("file", "bytes");
  const std::string fifo = dir.fifo("fifo");
  ASSERT_EQ(mkdir(dir.file("dir").c_str(), 0700), 0);
  ASSERT_EQ(symlink(file.c_str(), dir.file("link").c_str()), 0);
  ASSERT_EQ(symlink(fifo.c_str(), dir.file("fifo_link").c_str()), 0);
  struct Case {
    std::string path;
    int flags;
    int error;  // 0: opened
    bool watch_open = false;
  };
  const Case cases[] = {
      {file, O_RDONLY, 0},
      {file, O_RDWR | O_NOFOLLOW, 0},
      {dir.file("link"), O_RDONLY, 0},
      {dir.file("link"), O_RDONLY | O_NOFOLLOW, EINVAL},  // the link itself: not regular
      {dir.file("dir"), O_RDONLY, EISDIR},
      {fifo, O_RDONLY, EINVAL, true},
      {fifo, O_RDWR, EINVAL, true},
      {dir.file("fifo_link"), O_RDWR, EINVAL, true},
      {"/dev/null", O_RDWR, EINVAL},
      {dir.file("missing"), O_RDONLY, ENOENT},
  };
  const int fds = hixutil_test::OpenDescriptorCount();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + ((c.flags & O_ACCMODE) == O_RDWR ? " read-write" : " read-only"));
    std::optional<OpenWatch> watch;
    if (c.watch_open) watch.emplace(c.path);
    const Opened with_proc = Open(c.path, c.flags);
    Opened without;
    long hidden = 0;
    {
      WithoutProc no_proc;
      without = Open(c.path, c.flags);
      hidden = no_proc.hidden();
    }
    EXPECT_EQ(without, with_proc);
    EXPECT_EQ(without.error, c.error);
    // Only what was checked to be a regular file is opened again, and only
    // then is /proc looked for.
    EXPECT_EQ(hidden, c.error == 0 ? 1 : 0);
    if (c.error == 0) {
      EXPECT_EQ(without.bytes, "bytes");
      EXPECT_EQ(without.writable, (c.flags & O_ACCMODE) == O_RDWR);
      EXPECT_TRUE(without.blocking);
      EXPECT_TRUE(without.close_on_exec);
      EXPECT_TRUE(without.same_file);
    }
    if (watch) {
      EXPECT_FALSE(watch->opened());
    }
  }
  EXPECT_EQ(hixutil_test::OpenDescriptorCount(), fds);
}

// Without /proc the path is opened a second time, and what it names may have
// changed in between: with a link flipped between a regular file and a FIFO
// as fast as another thread can, a reader gets the file's bytes or a
// refusal, never a FIFO, and never waits (a FIFO opened to be read with no
// writer would hold the open for ever).
TEST(ReadersWithoutProc, NeverWaitForNorReadAFifoSwappedIn) {
  TempDir dir;
  const std::string regular = dir.write("regular", "bytes");
  const std::string fifo = dir.fifo("fifo");
  const std::string link = dir.file("link"), spare = dir.file("spare");
  ASSERT_EQ(symlink(regular.c_str(), link.c_str()), 0);
  const int fds = hixutil_test::OpenDescriptorCount();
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
  {
    WithoutProc no_proc;
    for (int i = 0; i < 20000; ++i) {
      const Opened o = Open(link, i % 2 == 0 ? O_RDONLY : O_RDWR);
      if (o.error != 0) {
        ++refused;
        continue;
      }
      ++read;
      EXPECT_EQ(o.bytes, "bytes");
      EXPECT_TRUE(o.same_file && o.blocking);
    }
  }
  stop = true;
  flipper.join();
  EXPECT_GT(read, 0);
  EXPECT_GT(refused, 0);
  EXPECT_EQ(hixutil_test::OpenDescriptorCount(), fds);
}

// A file that vanishes between the exclusive create, which finds it, and
// the open of what is there is created anew: the claim succeeds, whichever
// of the two files (the PID file or its lock file) it was.
TEST(ClaimWithoutInterference, AFileRemovedBetweenTheTwoOpensIsMadeAnew) {
  // The calls of open() in a claim over an existing lock file and PID file:
  // 1 creates the lock file (EEXIST), 2 names it (O_PATH), 3 opens it
  // through /proc; 4 creates the PID file (EEXIST), 5 names it.
  for (const char* call : {"2", "5"}) {
    SCOPED_TRACE(std::string("open() call ") + call);
    TempDir dir;
    dir.write("d.pid", "1");
    chmod(dir.file("d.pid").c_str(), 0644);
    chmod(dir.write("d.pid.lock", "").c_str(), 0600);
    hixutil::SetDataDirForTesting(dir.path().c_str());
    setenv("FAULTINJ_FUNCTION", "open", 1);
    setenv("FAULTINJ_CALL", call, 1);
    setenv("FAULTINJ_ERRNO", std::to_string(ENOENT).c_str(), 1);
    Control<faultinj_arm_fn>("faultinj_arm")();
    const int claimed = hix_util_claim_pid(812, "d.pid");
    const int injected = Control<faultinj_injected_fn>("faultinj_injected")();
    Control<faultinj_disarm_fn>("faultinj_disarm")();
    for (const char* variable : {"FAULTINJ_FUNCTION", "FAULTINJ_CALL", "FAULTINJ_ERRNO"}) {
      unsetenv(variable);
    }
    EXPECT_EQ(injected, 1);
    EXPECT_EQ(claimed, 0);
    char text[8] = {};
    const int pid = open(dir.file("d.pid").c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_EQ(pread(pid, text, sizeof(text) - 1, 0), 3);
    close(pid);
    EXPECT_STREQ(text, "812");
    EXPECT_EQ(hix_util_remove_declare_pid("d.pid"), 0);
    hixutil::SetDataDirForTesting(nullptr);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Runs itself again with the interposer preloaded.
  if (dlsym(RTLD_DEFAULT, "faultinj_arm") == nullptr) {
    setenv("LD_PRELOAD", HIXUTIL_FAULTINJ_INTERPOSER, 1);
    execv("/proc/self/exe", argv);
    perror("execv");
    return 1;
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
