// PID files in the data directory and the version line.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "hixutil/util.h"
#include "platform/hix/hix_control.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "util/data_dir.h"

namespace {

using hixutil_test::LogCapture;
using hixutil_test::ReadFile;
using hixutil_test::TempDir;
using Lines = std::vector<std::string>;

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

mode_t Mode(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The two calls that write a PID file, under the same rules.
struct Writer {
  const char* name;
  int (*write)(int, char const*);
};
const Writer kWriters[] = {{"hix_util_declare_pid", hix_util_declare_pid},
                           {"hix_util_claim_pid", hix_util_claim_pid}};

class PidFileTest : public ::testing::Test {
 protected:
  // Nothing is written unless the PID files are sure to go into the test's
  // own directory.
  // Every path of every case leaves the descriptors as it found them.
  void SetUp() override {
    hixutil::SetDataDirForTesting(data_.path().c_str());
    ASSERT_STREQ(hixutil::DataDir(), data_.path().c_str());
    fds_ = hixutil_test::OpenDescriptorCount();
  }
  void TearDown() override {
    hixutil::SetDataDirForTesting(nullptr);
    EXPECT_EQ(hixutil_test::OpenDescriptorCount(), fds_);
  }

  // A name below nested directories (each name within the file system's
  // limit) whose whole path is `length` characters long.
  std::string NameWithPathLength(size_t length) {
    const std::string component(100, 'd');
    std::string name;
    while (data_.path().size() + 1 + name.size() + component.size() + 1 + 100 < length) {
      name += component;
      mkdir(data_.file(name).c_str(), 0755);
      name += '/';
    }
    const size_t used = data_.path().size() + 1 + name.size();
    EXPECT_LT(used, length);
    return name + std::string(length - used, 'p');
  }

  static std::string Error(const char* function, const std::string& text) {
    return std::string("E/hix_util: ") + function + ": " + text;
  }

  TempDir data_;
  LogCapture log_;
  int fds_ = 0;
};

TEST_F(PidFileTest, WritesJustTheDecimalPid) {
  EXPECT_EQ(hix_util_declare_pid(812, "daemon.pid"), 0);
  EXPECT_EQ(ReadFile(data_.file("daemon.pid")), "812");
  EXPECT_EQ(hix_util_declare_pid(56, "daemon.pid"), 0);  // truncates
  EXPECT_EQ(ReadFile(data_.file("daemon.pid")), "56");
  EXPECT_EQ(hix_util_declare_pid(0, "zero"), 0);
  EXPECT_EQ(ReadFile(data_.file("zero")), "0");
  EXPECT_EQ(hix_util_declare_pid(2147483647, "max"), 0);
  EXPECT_EQ(ReadFile(data_.file("max")), "2147483647");
  EXPECT_TRUE(log_.lines().empty());
}

// 0644 on a file that the call creates, whatever the mask; an existing file
// of the caller's keeps its mode and gets the pid.
TEST_F(PidFileTest, CreatedFilesGet0644LessTheMaskExistingOnesKeepTheirMode) {
  data_.write("private.pid", "12345");
  data_.write("read_only.pid", "1");
  ASSERT_EQ(chmod(data_.file("private.pid").c_str(), 0600), 0);
  ASSERT_EQ(chmod(data_.file("read_only.pid").c_str(), 0644), 0);
  const mode_t old_mask = umask(0);
  EXPECT_EQ(hix_util_declare_pid(1, "new.pid"), 0);
  EXPECT_EQ(hix_util_declare_pid(2, "read_only.pid"), 0);
  umask(077);
  EXPECT_EQ(hix_util_declare_pid(3, "strict.pid"), 0);
  EXPECT_EQ(hix_util_declare_pid(4, "private.pid"), 0);
  umask(old_mask);
  EXPECT_EQ(Mode(data_.file("new.pid")), 0644u);
  EXPECT_EQ(Mode(data_.file("strict.pid")), 0600u);
  EXPECT_EQ(Mode(data_.file("read_only.pid")), 0644u);
  EXPECT_EQ(Mode(data_.file("private.pid")), 0600u);
  EXPECT_EQ(ReadFile(data_.file("read_only.pid")), "2");
  EXPECT_EQ(ReadFile(data_.file("private.pid")), "4");
  EXPECT_TRUE(log_.lines().empty());
}

// A symbolic link as the last component is not followed, to a file or to
// nothing: what it points to keeps its content and mode, nothing is created.
TEST_F(PidFileTest, SymbolicLinkIsRefused) {
  const std::string target = data_.write("target", "target");
  ASSERT_EQ(chmod(target.c_str(), 0600), 0);
  ASSERT_EQ(symlink(target.c_str(), data_.file("link.pid").c_str()), 0);
  ASSERT_EQ(symlink(data_.file("absent").c_str(), data_.file("dangling.pid").c_str()), 0);
  for (const Writer& w : kWriters) {
    for (const char* name : {"link.pid", "dangling.pid"}) {
      log_.clear();
      EXPECT_EQ(w.write(812, name), -1);
      EXPECT_EQ(log_.lines(),
                Lines{Error(w.name, "Problem opening " + data_.file(name) + " for writing.")});
    }
  }
  EXPECT_EQ(ReadFile(target), "target");
  EXPECT_EQ(Mode(target), 0600u);
  EXPECT_FALSE(Exists(data_.file("absent")));
}

// What is not a regular file of the caller's own, that only it may write,
// is refused untouched: a FIFO whose pipe is full would hold the write for
// ever (it is not even opened), and a file that group or others may write
// would let them choose which process a stop script signals.
TEST_F(PidFileTest, UnsafeFilesAreRefusedUntouched) {
  const std::string fifo = data_.fifo("fifo.pid", 0640);
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  const int filler = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
  ASSERT_GE(filler, 0);
  const std::string block(4096, 'x');
  while (write(filler, block.data(), block.size()) > 0) {
  }
  struct Case {
    const char* name;
    mode_t mode;  // 0 for the FIFO
  };
  for (const Case& c : {Case{"group.pid", 0664}, Case{"others.pid", 0646}, Case{"all.pid", 0666}}) {
    data_.write(c.name, "12345");
    ASSERT_EQ(chmod(data_.file(c.name).c_str(), c.mode), 0);
  }
  for (const Writer& w : kWriters) {
    for (const Case& c : {Case{"fifo.pid", 0}, Case{"group.pid", 0664}, Case{"others.pid", 0646},
                          Case{"all.pid", 0666}}) {
      SCOPED_TRACE(std::string(w.name) + " " + c.name);
      hixutil_test::OpenWatch watch(data_.file(c.name));
      log_.clear();
      EXPECT_EQ(w.write(812, c.name), -1);
      EXPECT_EQ(log_.lines(),
                Lines{Error(w.name, "Problem opening " + data_.file(c.name) + " for writing.")});
      if (c.mode == 0) {
        EXPECT_FALSE(watch.opened());
      } else {
        EXPECT_EQ(ReadFile(data_.file(c.name)), "12345");
        EXPECT_EQ(Mode(data_.file(c.name)), c.mode);
      }
    }
  }
  EXPECT_EQ(Mode(fifo), 0640u);
  close(filler);
  close(reader);
}

// Runs `body` in a child process and returns its exit status: 0 when all
// went as expected, 77 when the child could not get what the test needs.
template <typename Body>
int InChild(Body body) {
  pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// A write that fails is reported as a failed declaration: here the file
// size limit of the process stops it after the first byte.
TEST_F(PidFileTest, FailedWriteIsReported) {
  const std::string path = data_.file("limited.pid");
  int status = InChild([&] {
    const struct rlimit one_byte = {1, 1};
    if (signal(SIGXFSZ, SIG_IGN) == SIG_ERR || setrlimit(RLIMIT_FSIZE, &one_byte) != 0) return 77;
    log_.clear();
    if (hix_util_declare_pid(812, "limited.pid") != -1) return 1;
    return log_.lines() ==
                   Lines{Error("hix_util_declare_pid", "Problem opening " + path + " for writing.")}
               ? 0
               : 2;
  });
  if (status == 77) GTEST_SKIP() << "cannot limit the file size";
  EXPECT_EQ(status, 0);
  EXPECT_EQ(ReadFile(path), "8");
}

// Device nodes of the test's own: in a private mount namespace, on a tmpfs
// mounted over the data directory there, so that neither the node nor the
// mount outlives the child and the machine's /dev is never touched. Needs
// root.
TEST_F(PidFileTest, DeviceIsRefusedUntouched) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make device nodes in a mount namespace";
  // The test's process (each test runs in one of its own) moves into a
  // mount namespace of its own, without a fork, which some emulators of
  // other targets do not survive.
  const std::string dir = data_.path();
  if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount("hixutil-test", dir.c_str(), "tmpfs", 0, "mode=0700") != 0) {
    GTEST_SKIP() << "no private mount namespace with a tmpfs here";
  }
  const std::string full = dir + "/full.pid", null = dir + "/null.pid";
  const bool made = mknod(full.c_str(), S_IFCHR | 0640, makedev(1, 7)) == 0 &&
                    mknod(null.c_str(), S_IFCHR | 0620, makedev(1, 3)) == 0 &&
                    chmod(full.c_str(), 0640) == 0 && chmod(null.c_str(), 0620) == 0;
  if (made) {
    for (const Writer& w : kWriters) {
      for (const std::string& device : {null, full}) {
        log_.clear();
        EXPECT_EQ(w.write(812, device.substr(dir.size() + 1).c_str()), -1);
        EXPECT_EQ(log_.lines(),
                  Lines{Error(w.name, "Problem opening " + device + " for writing.")});
      }
    }
    EXPECT_EQ(Mode(null), 0620u);
    EXPECT_EQ(Mode(full), 0640u);
  }
  EXPECT_EQ(umount2(dir.c_str(), MNT_DETACH), 0);
  if (!made) GTEST_SKIP() << "cannot make device nodes in a private tmpfs";
}

// A file that another user created first is not the caller's to write,
// even where it may: that user would choose which process a stop script
// signals.
TEST_F(PidFileTest, FileOfAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make another user's file";
  const std::string path = data_.write("other.pid", "12345");
  ASSERT_EQ(chmod(path.c_str(), 0644), 0);
  ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
  for (const Writer& w : kWriters) {
    log_.clear();
    EXPECT_EQ(w.write(812, "other.pid"), -1);
    EXPECT_EQ(log_.lines(), Lines{Error(w.name, "Problem opening " + path + " for writing.")});
  }
  EXPECT_EQ(ReadFile(path), "12345");
  EXPECT_EQ(Mode(path), 0644u);
}

TEST_F(PidFileTest, BadParametersWriteNothing) {
  for (int pid : {-1, -2147483647 - 1}) {
    log_.clear();
    EXPECT_EQ(hix_util_declare_pid(pid, "neg.pid"), -1);
    EXPECT_EQ(log_.lines(), Lines{Error("hix_util_declare_pid", "Problem with parameters")});
  }
  EXPECT_FALSE(Exists(data_.file("neg.pid")));
  log_.clear();
  EXPECT_EQ(hix_util_declare_pid(5, nullptr), -1);
  EXPECT_EQ(log_.lines(), Lines{Error("hix_util_declare_pid", "Problem with parameters")});
}

TEST_F(PidFileTest, PathThatWouldBeCutIsRefused) {
  const std::string fits = NameWithPathLength(hixutil::kPathSize - 1);
  EXPECT_EQ(hix_util_declare_pid(7, fits.c_str()), 0);
  EXPECT_EQ(ReadFile(data_.file(fits)), "7");
  const std::string cut_off = NameWithPathLength(hixutil::kPathSize);
  EXPECT_EQ(cut_off.substr(0, cut_off.size() - 1), fits);
  EXPECT_EQ(hix_util_declare_pid(8, cut_off.c_str()), -1);
  EXPECT_EQ(log_.lines(), Lines{Error("hix_util_declare_pid", "Problem with parameters")});
  EXPECT_EQ(ReadFile(data_.file(fits)), "7");  // not the file of the cut name
  EXPECT_FALSE(Exists(data_.file(cut_off)));
}

TEST_F(PidFileTest, UnopenableFileIsReported) {
  const std::string path = data_.file("missing/daemon.pid");
  EXPECT_EQ(hix_util_declare_pid(812, "missing/daemon.pid"), -1);
  EXPECT_EQ(log_.lines(),
            Lines{Error("hix_util_declare_pid", "Problem opening " + path + " for writing.")});
}

TEST_F(PidFileTest, Remove) {
  ASSERT_EQ(hix_util_declare_pid(812, "daemon.pid"), 0);
  EXPECT_EQ(hix_util_remove_declare_pid("daemon.pid"), 0);
  EXPECT_FALSE(Exists(data_.file("daemon.pid")));
  EXPECT_EQ(hix_util_remove_declare_pid("daemon.pid"), -1);  // no longer there
  EXPECT_TRUE(log_.lines().empty());
}

TEST_F(PidFileTest, RemoveRefusesBadNames) {
  // Cutting the path would remove the file of another name.
  const std::string fits = NameWithPathLength(hixutil::kPathSize - 1);
  ASSERT_EQ(hix_util_declare_pid(7, fits.c_str()), 0);
  const std::string cut_off = NameWithPathLength(hixutil::kPathSize);
  for (const char* name : {static_cast<const char*>(nullptr), cut_off.c_str()}) {
    log_.clear();
    EXPECT_EQ(hix_util_remove_declare_pid(name), -1);
    EXPECT_EQ(log_.lines(), Lines{Error("hix_util_remove_declare_pid", "Problem with parameters")});
  }
  EXPECT_TRUE(Exists(data_.file(fits)));
  EXPECT_EQ(hix_util_remove_declare_pid(fits.c_str()), 0);
  EXPECT_FALSE(Exists(data_.file(fits)));
}

// A first instance in a process of its own: it claims `name`, writes one
// byte to `ready`, waits for one byte on `go`, then removes the file unless
// `leave` and exits with 0 when all of that succeeded. Returns once it has
// claimed, or -1.
pid_t StartHolder(const char* name, bool leave, int* ready, int* go) {
  int up[2], down[2];
  if (pipe(up) != 0 || pipe(down) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    close(up[0]);
    close(down[1]);
    int rc = hix_util_claim_pid(static_cast<int>(getpid()), name) == 0 ? 0 : 1;
    char byte = 'r';
    if (write(up[1], &byte, 1) != 1 || read(down[0], &byte, 1) != 1) rc = 2;
    if (rc == 0 && !leave && hix_util_remove_declare_pid(name) != 0) rc = 3;
    _exit(rc);
  }
  close(up[1]);
  close(down[0]);
  *ready = up[0];
  *go = down[1];
  char byte = 0;
  return pid > 0 && read(up[0], &byte, 1) == 1 ? pid : -1;
}

int Finish(pid_t pid, int ready, int go) {
  char byte = 'g';
  int status = -1;
  const bool sent = write(go, &byte, 1) == 1;
  close(go);
  close(ready);
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return sent ? WEXITSTATUS(status) : -2;
}

// While the first instance holds the file, a second one gets -1 and a line
// with the first one's pid, and neither changes nor removes the file; the
// holder removes it.
TEST_F(PidFileTest, ClaimKeepsASecondInstanceOut) {
  const std::string path = data_.file("d.pid");
  int ready = -1, go = -1;
  const pid_t first = StartHolder("d.pid", false, &ready, &go);
  ASSERT_GT(first, 0);
  const std::string first_pid = std::to_string(first);
  struct stat before, after;
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  EXPECT_EQ(ReadFile(path), first_pid);

  EXPECT_EQ(hix_util_claim_pid(12345, "d.pid"), -1);
  EXPECT_EQ(hix_util_remove_declare_pid("d.pid"), -1);
  EXPECT_EQ(log_.lines(), (Lines{Error("hix_util_claim_pid",
                                       path + " is held by the running instance, pid " + first_pid),
                                 "W/hix_util: hix_util_remove_declare_pid: " + path +
                                     " is held by a running instance; left in place"}));
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(ReadFile(path), first_pid);

  EXPECT_EQ(Finish(first, ready, go), 0);
  EXPECT_FALSE(Exists(path));
}

// A file whose holder ended without removing it is taken over; a second
// claim in the holder's own process is a second instance too.
TEST_F(PidFileTest, ClaimTakesOverAFileLeftBehind) {
  const std::string path = data_.file("d.pid");
  int ready = -1, go = -1;
  const pid_t gone = StartHolder("d.pid", true, &ready, &go);
  ASSERT_GT(gone, 0);
  EXPECT_EQ(Finish(gone, ready, go), 0);
  EXPECT_EQ(ReadFile(path), std::to_string(gone));

  EXPECT_EQ(hix_util_claim_pid(812, "d.pid"), 0);
  EXPECT_EQ(ReadFile(path), "812");
  EXPECT_TRUE(log_.lines().empty());
  EXPECT_EQ(hix_util_claim_pid(813, "d.pid"), -1);
  EXPECT_EQ(log_.lines(),
            Lines{Error("hix_util_claim_pid", path + " is held by the running instance, pid " +
                                                  std::to_string(getpid()))});
  EXPECT_EQ(ReadFile(path), "812");
  EXPECT_EQ(hix_util_remove_declare_pid("d.pid"), 0);
  EXPECT_FALSE(Exists(path));
  EXPECT_EQ(hix_util_claim_pid(814, "d.pid"), 0);  // the lock went with the file
  EXPECT_EQ(hix_util_remove_declare_pid("d.pid"), 0);
}

TEST_F(PidFileTest, ClaimRefusesBadParameters) {
  for (int pid : {-1, 5}) {
    log_.clear();
    EXPECT_EQ(hix_util_claim_pid(pid, pid < 0 ? "neg.pid" : nullptr), -1);
    EXPECT_EQ(log_.lines(), Lines{Error("hix_util_claim_pid", "Problem with parameters")});
  }
  EXPECT_FALSE(Exists(data_.file("neg.pid")));
}

// The data directory compiled in by default, as built; nothing is written
// there.
TEST(DefaultDataDirTest, BuiltInDirectoryIsDataVek) {
  EXPECT_STREQ(hixutil::DataDir(), "/data/vek");
  TempDir dir;
  hixutil::SetDataDirForTesting(dir.path().c_str());
  EXPECT_STREQ(hixutil::DataDir(), dir.path().c_str());
  hixutil::SetDataDirForTesting(nullptr);
  EXPECT_STREQ(hixutil::DataDir(), "/data/vek");
}

class VersionTest : public ::testing::Test {
 protected:
  void SetUp() override { hixutil::hix::Reset(); }

  static std::string Line(const char* calc, const char* version) {
    return std::string("I/hix_util: hix_util_print_US_version: vek version[") +
           hixutil::hix::kDefaultVekVersion + "], hix version[" + hixutil::hix::kDefaultHixVersion +
           "], calc[" + calc + "] version[" + version + "]";
  }

  LogCapture log_;
};

TEST_F(VersionTest, VersionLine) {
  struct Case {
    const char* name;
    const char* version;
    std::string line;
  };
  const Case cases[] = {
      {nullptr, nullptr, Line("-", "-")},
      {"calc", nullptr, Line("calc", "-")},
      {nullptr, "2.1", Line("-", "2.1")},
      {"calc", "2.1", Line("calc", "2.1")},
      {"", "", Line("", "")},
  };
  for (const Case& c : cases) {
    log_.clear();
    hix_util_print_US_version(c.name, c.version);
    EXPECT_EQ(log_.lines(), Lines{c.line});
  }
  EXPECT_EQ(hixutil::hix::CallCount(hixutil::hix::Call::kGetVersion), 5);
}

TEST_F(VersionTest, MissingDriverVersionIsAFailure) {
  struct Case {
    const char* vek;
    const char* hix;
  };
  for (const Case& c : {Case{nullptr, "h"}, Case{"v", nullptr}, Case{nullptr, nullptr}}) {
    hixutil::hix::SetVekVersion(c.vek);
    hixutil::hix::SetHixVersion(c.hix);
    us_versions_type v = {nullptr, nullptr};
    hix_get_version(v);  // the pointers the function will be handed
    char expected[200];
    snprintf(expected, sizeof(expected),
             "E/hix_util: hix_util_print_US_version: hix_get_version failure: vek_ver=0x%p, "
             "hix_ver=0x%p",
             static_cast<const void*>(v.vek_ver), static_cast<const void*>(v.hix_ver));
    log_.clear();
    hix_util_print_US_version("calc", "2.1");
    EXPECT_EQ(log_.lines(), Lines{expected});
  }
}

}  // namespace
