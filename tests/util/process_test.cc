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
// keeps its mode and gets the pid.
TEST_F(PidFileTest, CreatedFilesGet0644LessTheMaskExistingOnesKeepTheirMode) {
  data_.write("open.pid", "1");
  data_.write("private.pid", "12345");
  ASSERT_EQ(chmod(data_.file("open.pid").c_str(), 0666), 0);
  ASSERT_EQ(chmod(data_.file("private.pid").c_str(), 0600), 0);
  const mode_t old_mask = umask(0);
  EXPECT_EQ(hix_util_declare_pid(1, "new.pid"), 0);
  EXPECT_EQ(hix_util_declare_pid(2, "open.pid"), 0);
  umask(077);
  EXPECT_EQ(hix_util_declare_pid(3, "strict.pid"), 0);
  EXPECT_EQ(hix_util_declare_pid(4, "private.pid"), 0);
  umask(old_mask);
  EXPECT_EQ(Mode(data_.file("new.pid")), 0644u);
  EXPECT_EQ(Mode(data_.file("strict.pid")), 0600u);
  EXPECT_EQ(Mode(data_.file("open.pid")), 0666u);
  EXPECT_EQ(Mode(data_.file("private.pid")), 0600u);
  EXPECT_EQ(ReadFile(data_.file("open.pid")), "2");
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
  for (const char* name : {"link.pid", "dangling.pid"}) {
    log_.clear();
    EXPECT_EQ(hix_util_declare_pid(812, name), -1);
    EXPECT_EQ(log_.lines(), Lines{Error("hix_util_declare_pid",
                                        "Problem opening " + data_.file(name) + " for writing.")});
  }
  EXPECT_EQ(ReadFile(target), "target");
  EXPECT_EQ(Mode(target), 0600u);
  EXPECT_FALSE(Exists(data_.file("absent")));
}

// A FIFO at the path neither hangs the call nor changes its mode; a reader
// that is there gets the pid.
TEST_F(PidFileTest, FifoIsWrittenWithoutWaiting) {
  const std::string fifo = data_.fifo("fifo.pid", 0640);
  EXPECT_EQ(hix_util_declare_pid(812, "fifo.pid"), 0);  // no reader: the pid is lost
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  EXPECT_EQ(hix_util_declare_pid(56, "fifo.pid"), 0);
  char back[8] = {};
  EXPECT_EQ(read(reader, back, sizeof(back)), 2);
  EXPECT_STREQ(back, "56");
  close(reader);
  EXPECT_EQ(Mode(fifo), 0640u);
  EXPECT_TRUE(log_.lines().empty());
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
TEST_F(PidFileTest, DeviceIsWrittenWithoutChangingItsMode) {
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
    log_.clear();
    EXPECT_EQ(hix_util_declare_pid(812, "null.pid"), 0);
    EXPECT_EQ(hix_util_declare_pid(812, "full.pid"), -1);  // the device is full
    EXPECT_EQ(log_.lines(),
              Lines{Error("hix_util_declare_pid", "Problem opening " + full + " for writing.")});
    EXPECT_EQ(Mode(null), 0620u);
    EXPECT_EQ(Mode(full), 0640u);
  }
  EXPECT_EQ(umount2(dir.c_str(), MNT_DETACH), 0);
  if (!made) GTEST_SKIP() << "cannot make device nodes in a private tmpfs";
}

// An existing file that the caller may write but not chmod (another user's)
// gets the pid: it is never left truncated and empty.
TEST_F(PidFileTest, FileOfAnotherUserGetsThePid) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  const std::string path = data_.write("other.pid", "12345");
  ASSERT_EQ(chmod(path.c_str(), 0666), 0);
  ASSERT_EQ(chmod(data_.path().c_str(), 0755), 0);  // let the unprivileged child in
  int status = InChild([&] {
    const uid_t nobody = 65534;
    if (setgroups(0, nullptr) != 0 || setresgid(nobody, nobody, nobody) != 0 ||
        setresuid(nobody, nobody, nobody) != 0) {
      return 77;
    }
    return hix_util_declare_pid(812, "other.pid") == 0 ? 0 : 1;
  });
  if (status == 77) GTEST_SKIP() << "cannot become another user";
  EXPECT_EQ(status, 0);
  EXPECT_EQ(ReadFile(path), "812");
  EXPECT_EQ(Mode(path), 0666u);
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
