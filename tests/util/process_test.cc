// PID files in the data directory and the version line.

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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

ino_t Inode(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The names in `dir`, sorted: what a call that changes nothing leaves.
std::vector<std::string> Listing(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return names;
  while (const dirent* e = readdir(d)) {
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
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

// 0644 on a file that the call creates, whatever the mask.
TEST_F(PidFileTest, CreatedFilesGet0644LessTheMask) {
  const mode_t old_mask = umask(0);
  EXPECT_EQ(hix_util_declare_pid(1, "new.pid"), 0);
  umask(077);
  EXPECT_EQ(hix_util_declare_pid(3, "strict.pid"), 0);
  umask(old_mask);
  EXPECT_EQ(Mode(data_.file("new.pid")), 0644u);
  EXPECT_EQ(Mode(data_.file("strict.pid")), 0600u);
  EXPECT_TRUE(log_.lines().empty());
}

// An existing file of the caller's own is written whatever its mode, as
// the PID files that earlier releases made 0666 are after an upgrade, and
// loses group's and others' write bits; every other bit stays.
TEST_F(PidFileTest, OwnFileIsWrittenWhateverItsModeAndLosesOthersWrite) {
  struct Case {
    mode_t before, after;
  };
  const Case cases[] = {{0666, 0644}, {0664, 0644}, {0646, 0644}, {0622, 0600},
                        {0777, 0755}, {0644, 0644}, {0640, 0640}, {0600, 0600}};
  const mode_t old_mask = umask(0);
  for (const Writer& w : kWriters) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(w.name) + " " + std::to_string(c.before));
      const std::string path = data_.write("old.pid", "12345");
      ASSERT_EQ(chmod(path.c_str(), c.before), 0);
      const ino_t inode = Inode(path);
      EXPECT_EQ(w.write(812, "old.pid"), 0);
      EXPECT_EQ(ReadFile(path), "812");
      EXPECT_EQ(Mode(path), c.after);
      EXPECT_EQ(Inode(path), inode);  // written in place, not replaced
      EXPECT_EQ(hix_util_remove_declare_pid("old.pid"), 0);
    }
  }
  umask(old_mask);
  EXPECT_TRUE(log_.lines().empty());
  EXPECT_TRUE(Listing(data_.path()).empty());
}

// A symbolic link as the last component is not followed, to a file or to
// nothing: what it points to keeps its content and mode, nothing is created
// (a claim's lock file neither).
TEST_F(PidFileTest, SymbolicLinkIsRefused) {
  const std::string target = data_.write("target", "target");
  ASSERT_EQ(chmod(target.c_str(), 0600), 0);
  ASSERT_EQ(symlink(target.c_str(), data_.file("link.pid").c_str()), 0);
  ASSERT_EQ(symlink(data_.file("absent").c_str(), data_.file("dangling.pid").c_str()), 0);
  const std::vector<std::string> before = Listing(data_.path());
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
  EXPECT_EQ(Listing(data_.path()), before);
}

// What is not a regular file of the caller's own with no other name is
// refused untouched: a FIFO whose pipe is full would hold the write for
// ever (it is not even opened), and a second hard link may be any other
// file of the caller's, which the write and the change of mode would reach.
TEST_F(PidFileTest, UnsafeFilesAreRefusedUntouched) {
  const std::string fifo = data_.fifo("fifo.pid", 0640);
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  const int filler = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
  ASSERT_GE(filler, 0);
  const std::string block(4096, 'x');
  while (write(filler, block.data(), block.size()) > 0) {
  }
  const std::string secret = data_.write("secret", "12345");
  ASSERT_EQ(chmod(secret.c_str(), 0666), 0);
  ASSERT_EQ(link(secret.c_str(), data_.file("linked.pid").c_str()), 0);
  const std::vector<std::string> before = Listing(data_.path());
  for (const Writer& w : kWriters) {
    for (const char* name : {"fifo.pid", "linked.pid"}) {
      SCOPED_TRACE(std::string(w.name) + " " + name);
      hixutil_test::OpenWatch watch(fifo);
      log_.clear();
      EXPECT_EQ(w.write(812, name), -1);
      EXPECT_EQ(log_.lines(),
                Lines{Error(w.name, "Problem opening " + data_.file(name) + " for writing.")});
      EXPECT_FALSE(watch.opened());
    }
  }
  EXPECT_EQ(Mode(fifo), 0640u);
  EXPECT_EQ(ReadFile(secret), "12345");
  EXPECT_EQ(Mode(secret), 0666u);
  EXPECT_EQ(Listing(data_.path()), before);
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
    EXPECT_EQ(Listing(dir), (std::vector<std::string>{"full.pid", "null.pid"}));
  }
  EXPECT_EQ(umount2(dir.c_str(), MNT_DETACH), 0);
  if (!made) GTEST_SKIP() << "cannot make device nodes in a private tmpfs";
}

// A file that another user created first is not the caller's to write,
// even where it may, nor to change: that user would choose which process a
// stop script signals.
TEST_F(PidFileTest, FileOfAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make another user's file";
  for (mode_t mode : {0644, 0666}) {
    const std::string path = data_.write("other.pid", "12345");
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
    ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
    for (const Writer& w : kWriters) {
      SCOPED_TRACE(std::string(w.name) + " " + std::to_string(mode));
      log_.clear();
      EXPECT_EQ(w.write(812, "other.pid"), -1);
      EXPECT_EQ(log_.lines(), Lines{Error(w.name, "Problem opening " + path + " for writing.")});
      EXPECT_EQ(ReadFile(path), "12345");
      EXPECT_EQ(Mode(path), mode);
      EXPECT_EQ(Listing(data_.path()), Lines{"other.pid"});
    }
  }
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
// with the first one's pid, and changes, removes or creates nothing; the
// holder removes the PID file and its lock file.
TEST_F(PidFileTest, ClaimKeepsASecondInstanceOut) {
  const std::string path = data_.file("d.pid"), lock = path + ".lock";
  int ready = -1, go = -1;
  const pid_t first = StartHolder("d.pid", false, &ready, &go);
  ASSERT_GT(first, 0);
  const std::string first_pid = std::to_string(first);
  const ino_t pid_inode = Inode(path), lock_inode = Inode(lock);
  EXPECT_EQ(ReadFile(path), first_pid);
  EXPECT_EQ(Listing(data_.path()), (Lines{"d.pid", "d.pid.lock"}));

  EXPECT_EQ(hix_util_claim_pid(12345, "d.pid"), -1);
  EXPECT_EQ(hix_util_remove_declare_pid("d.pid"), -1);
  EXPECT_EQ(log_.lines(), (Lines{Error("hix_util_claim_pid",
                                       path + " is held by the running instance, pid " + first_pid),
                                 "W/hix_util: hix_util_remove_declare_pid: " + path +
                                     " is held by a running instance; left in place"}));
  EXPECT_EQ(Inode(path), pid_inode);
  EXPECT_EQ(Inode(lock), lock_inode);
  EXPECT_EQ(ReadFile(path), first_pid);
  EXPECT_EQ(Listing(data_.path()), (Lines{"d.pid", "d.pid.lock"}));

  EXPECT_EQ(Finish(first, ready, go), 0);
  EXPECT_TRUE(Listing(data_.path()).empty());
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
  EXPECT_TRUE(Listing(data_.path()).empty());
  EXPECT_EQ(hix_util_claim_pid(814, "d.pid"), 0);  // the lock went with the file
  EXPECT_EQ(hix_util_remove_declare_pid("d.pid"), 0);
}

// The lock is taken on NAME.lock, which only the caller's user may open: it
// is 0600 under start-up's mask of 0, and empty. One that others may open
// was not made by a claim: it is replaced, so that a descriptor opened on
// it meanwhile does not reach the new lock.
TEST_F(PidFileTest, LockFileIsTheUsersAlone) {
  const std::string lock = data_.file("d.pid.lock");
  const mode_t old_mask = umask(0);
  ASSERT_EQ(hix_util_claim_pid(812, "d.pid"), 0);
  EXPECT_EQ(Mode(data_.file("d.pid")), 0644u);
  EXPECT_EQ(Mode(lock), 0600u);
  EXPECT_EQ(ReadFile(lock), "");
  EXPECT_EQ(hix_util_remove_declare_pid("d.pid"), 0);
  EXPECT_TRUE(Listing(data_.path()).empty());
  for (mode_t loose : {0644, 0660, 0606, 0640}) {
    SCOPED_TRACE(loose);
    data_.write("d.pid.lock", "");
    ASSERT_EQ(chmod(lock.c_str(), loose), 0);
    const int opened = open(lock.c_str(), O_RDONLY | O_CLOEXEC);  // as another user could
    ASSERT_GE(opened, 0);
    EXPECT_EQ(hix_util_claim_pid(812, "d.pid"), 0);
    EXPECT_EQ(Mode(lock), 0600u);
    EXPECT_EQ(flock(opened, LOCK_SH | LOCK_NB), 0) << "the old file is still the lock";
    close(opened);
    EXPECT_EQ(hix_util_remove_declare_pid("d.pid"), 0);
  }
  umask(old_mask);
  EXPECT_TRUE(log_.lines().empty());
  EXPECT_TRUE(Listing(data_.path()).empty());
}

// A claim that fails leaves nothing of its own behind: nothing when the
// lock file is not a regular file of the caller's own with no other name
// (the line names it), not the files it made when the pid cannot be
// written.
TEST_F(PidFileTest, FailedClaimLeavesNoFileBehind) {
  const std::string path = data_.file("d.pid"), lock = path + ".lock";
  const std::string target = data_.write("target", "");
  struct Case {
    const char* what;
    int (*make)(const char* target, const char* lock);
  };
  const Case cases[] = {
      {"symbolic link", [](const char* t, const char* l) { return symlink(t, l); }},
      {"dangling symbolic link", [](const char*, const char* l) { return symlink("absent", l); }},
      {"FIFO", [](const char*, const char* l) { return mkfifo(l, 0600); }},
      {"hard link", [](const char* t, const char* l) { return link(t, l); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(c.make(target.c_str(), lock.c_str()), 0);
    const std::vector<std::string> before = Listing(data_.path());
    log_.clear();
    EXPECT_EQ(hix_util_claim_pid(812, "d.pid"), -1);
    EXPECT_EQ(log_.lines(),
              Lines{Error("hix_util_claim_pid", "Problem opening " + lock + " for writing.")});
    EXPECT_EQ(Listing(data_.path()), before);
    ASSERT_EQ(unlink(lock.c_str()), 0);
  }
  ASSERT_EQ(unlink(target.c_str()), 0);

  // The PID file refused (a FIFO) or its write stopped by the file size
  // limit, in a child.
  data_.fifo("d.pid");
  log_.clear();
  EXPECT_EQ(hix_util_claim_pid(812, "d.pid"), -1);
  EXPECT_EQ(log_.lines(),
            Lines{Error("hix_util_claim_pid", "Problem opening " + path + " for writing.")});
  EXPECT_EQ(Listing(data_.path()), Lines{"d.pid"});
  ASSERT_EQ(unlink(path.c_str()), 0);
  int status = InChild([&] {
    const struct rlimit one_byte = {1, 1};
    if (signal(SIGXFSZ, SIG_IGN) == SIG_ERR || setrlimit(RLIMIT_FSIZE, &one_byte) != 0) return 77;
    log_.clear();
    if (hix_util_claim_pid(812, "d.pid") != -1) return 1;
    return log_.lines() ==
                   Lines{Error("hix_util_claim_pid", "Problem opening " + path + " for writing.")}
               ? 0
               : 2;
  });
  if (status == 77) GTEST_SKIP() << "cannot limit the file size";
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(Listing(data_.path()).empty());
}

// A holder that claims `name`, forks a keeper that inherits the lock's
// descriptor, and ends: the lock lives on in a process that never took it.
// Once `*release` is closed the keeper lets the claim go and writes 'd' to
// `*released`. Returns the holder's pid once it has ended, or -1.
pid_t PassOnTheLock(const char* name, int* release, int* released) {
  int down[2], up[2];
  if (pipe(down) != 0 || pipe(up) != 0) return -1;
  const pid_t holder = fork();
  if (holder == 0) {
    close(down[1]);
    close(up[0]);
    if (hix_util_claim_pid(static_cast<int>(getpid()), name) != 0) _exit(1);
    if (fork() == 0) {
      char byte = 0;
      while (read(down[0], &byte, 1) > 0) {
      }
      byte = hix_util_remove_declare_pid(name) == 0 ? 'd' : 'f';
      _exit(write(up[1], &byte, 1) == 1 ? 0 : 1);
    }
    _exit(0);
  }
  close(down[0]);
  close(up[1]);
  *release = down[1];
  *released = up[0];
  int status = -1;
  const bool ended = holder > 0 && waitpid(holder, &status, 0) == holder && WIFEXITED(status) &&
                     WEXITSTATUS(status) == 0;
  return ended ? holder : -1;
}

// The line calls a pid the running instance only when that process holds
// the lock: here its taker has ended and the lock lives on in its child, so
// the line says that the file is locked and what pid the file names, or that
// it names none.
TEST_F(PidFileTest, ClaimNamesAsRunningOnlyALiveHolder) {
  const std::string path = data_.file("d.pid");
  int release = -1, released = -1;
  const pid_t gone = PassOnTheLock("d.pid", &release, &released);
  ASSERT_GT(gone, 0);
  const std::string locked = path + " is locked by another process, which could not be identified";
  EXPECT_EQ(hix_util_claim_pid(812, "d.pid"), -1);
  EXPECT_EQ(log_.lines(), Lines{Error("hix_util_claim_pid", locked + " (the file names pid " +
                                                                std::to_string(gone) + ")")});
  // A text is a pid whole or not at all: one longer than the longest read
  // names none, not the pid of its first digits.
  struct Named {
    std::string text, line;
  };
  const Named rows[] = {
      {"000000000000042", locked + " (the file names pid 42)"},
      {"0000000000000042", locked},
      {"000000000000004x", locked},
      {"", locked},
  };
  for (const Named& row : rows) {
    SCOPED_TRACE(row.text);
    data_.write("d.pid", row.text);
    log_.clear();
    EXPECT_EQ(hix_util_claim_pid(812, "d.pid"), -1);
    EXPECT_EQ(log_.lines(), Lines{Error("hix_util_claim_pid", row.line)});
    EXPECT_EQ(ReadFile(path), row.text);
  }

  close(release);
  char byte = 0;
  EXPECT_EQ(read(released, &byte, 1), 1);
  close(released);
  EXPECT_EQ(byte, 'd');
  log_.clear();
  EXPECT_EQ(hix_util_claim_pid(812, "d.pid"), 0);
  EXPECT_EQ(hix_util_remove_declare_pid("d.pid"), 0);
  EXPECT_TRUE(log_.lines().empty());
}

// Exit statuses of the other user's process below.
constexpr int kCannotBecomeOther = 77, kCannotReachDirectory = 78;

// Another user can neither take the lock nor hold it: not after a crash,
// when it may read the PID file (an earlier release's, 0666) and hold a
// shared lock on it, which is not the lock, and not in the moment between
// the lock file's creation and its lock, which a user who tries all the
// while never gets to open.
TEST_F(PidFileTest, AnotherUserCannotTakeOrHoldTheLock) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a process as another user";
  ASSERT_EQ(chmod(data_.path().c_str(), 0755), 0);  // let the other user in
  const std::string path = data_.file("d.pid"), lock = path + ".lock";
  int ready = -1, go = -1;
  const pid_t gone = StartHolder("d.pid", true, &ready, &go);
  ASSERT_GT(gone, 0);
  ASSERT_EQ(Finish(gone, ready, go), 0);
  ASSERT_EQ(chmod(path.c_str(), 0666), 0);

  int up[2], down[2];
  ASSERT_EQ(pipe(up), 0);
  ASSERT_EQ(pipe(down), 0);
  const pid_t other = fork();
  if (other == 0) {
    close(up[0]);
    close(down[1]);
    const uid_t nobody = 65534;
    if (setgroups(0, nullptr) != 0 || setresgid(nobody, nobody, nobody) != 0 ||
        setresuid(nobody, nobody, nobody) != 0) {
      _exit(kCannotBecomeOther);
    }
    const int pid_file = open(path.c_str(), O_RDONLY);
    if (pid_file < 0) _exit(kCannotReachDirectory);
    if (flock(pid_file, LOCK_SH | LOCK_NB) != 0) _exit(1);
    char byte = 'r';
    if (write(up[1], &byte, 1) != 1) _exit(2);
    // A lock file opened is held, locked, until the end, as an attacker
    // would hold it.
    struct pollfd stop = {down[0], POLLIN, 0};
    while (poll(&stop, 1, 0) == 0) {
      const int fd = open(lock.c_str(), O_RDONLY | O_NONBLOCK);
      if (fd >= 0 && flock(fd, LOCK_SH | LOCK_NB) == 0) {
        while (read(down[0], &byte, 1) > 0) {
        }
        _exit(3);
      }
      if (fd >= 0) close(fd);
    }
    _exit(0);
  }
  close(up[1]);
  close(down[0]);
  char byte = 0;
  const bool running = read(up[0], &byte, 1) == 1;
  if (running) {
    // The claim after the crash, while the other user holds what it can.
    EXPECT_EQ(hix_util_claim_pid(812, "d.pid"), 0);
    EXPECT_EQ(ReadFile(path), "812");
    EXPECT_EQ(Mode(path), 0644u);
    EXPECT_EQ(hix_util_remove_declare_pid("d.pid"), 0);
    // Starts while the other user tries to open the lock file.
    int had = 0;
    for (int i = 0; i < 200; ++i) {
      if (hix_util_claim_pid(812, "d.pid") == 0) ++had;
      hix_util_remove_declare_pid("d.pid");
    }
    EXPECT_EQ(had, 200);
  }
  close(down[1]);
  close(up[0]);
  int status = -1;
  ASSERT_EQ(waitpid(other, &status, 0), other);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == kCannotBecomeOther) GTEST_SKIP() << "cannot become user 65534";
  if (WEXITSTATUS(status) == kCannotReachDirectory)
    GTEST_SKIP() << "user 65534 cannot reach the test's directory " << data_.path();
  EXPECT_TRUE(running);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the other user opened the lock file";
  EXPECT_TRUE(log_.lines().empty());
}

TEST_F(PidFileTest, ClaimRefusesBadParameters) {
  for (int pid : {-1, 5}) {
    log_.clear();
    EXPECT_EQ(hix_util_claim_pid(pid, pid < 0 ? "neg.pid" : nullptr), -1);
    EXPECT_EQ(log_.lines(), Lines{Error("hix_util_claim_pid", "Problem with parameters")});
  }
  EXPECT_FALSE(Exists(data_.file("neg.pid")));
  // The lock file's path, the PID file's and ".lock", must fit too.
  const std::string fits = NameWithPathLength(hixutil::kPathSize - 1 - strlen(".lock"));
  log_.clear();
  EXPECT_EQ(hix_util_claim_pid(7, fits.c_str()), 0);
  EXPECT_EQ(hix_util_remove_declare_pid(fits.c_str()), 0);
  const std::string too_long = fits + "p";
  EXPECT_EQ(hix_util_claim_pid(7, too_long.c_str()), -1);
  EXPECT_EQ(log_.lines(), Lines{Error("hix_util_claim_pid", "Problem with parameters")});
  EXPECT_FALSE(Exists(data_.file(too_long)));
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
