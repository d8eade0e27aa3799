// The interposer's own behaviour: each wrapped function, armed, fails its
// chosen call the way the system would, and only that call; calls that are
// not armed or come from an exempt thread are neither counted nor failed.
// Runs under the interposer: main() re-executes the program with it
// preloaded.

#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <functional>
#include <ostream>
#include <string>

#include "faultinj.h"
#include "support/temp_dir.h"

namespace {

using hixutil_test::TempDir;

// Looks the control function up by name at run time, because the interposer is preloaded and not
// linked in. dlsym() gives null when the symbol is absent and the callers call the result
// unchecked, so this needs the re-execution in main() to have happened. `Fn` must match the
// symbol's real type, since the cast checks nothing.
template <typename Fn>
Fn Control(const char* name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_DEFAULT, name));
}

// Arms the interposer to fail call `n` of `function` in `mode`.
void Arm(const char* function, long n = 1, const char* mode = "fail") {
  // The settings go through the environment, so all three are in place before faultinj_arm is
  // called. Doing this first also keeps any allocation by setenv() or std::to_string() out of the
  // armed stretch, where a malloc case would count it.
  setenv("FAULTINJ_FUNCTION", function, 1);
  setenv("FAULTINJ_CALL", std::to_string(n).c_str(), 1);
  setenv("FAULTINJ_MODE", mode, 1);
  Control<faultinj_arm_fn>("faultinj_arm")();
}

void Disarm() {
  Control<faultinj_disarm_fn>("faultinj_disarm")();
}

// Turns the name into its index in the interposer's function table and asks for the count under
// that index. The tests read it after Disarm(), so the count has to outlive disarming until the
// next Arm().
long Calls(const char* function) {
  return Control<faultinj_calls_fn>("faultinj_calls")(faultinj::FindFunction(function));
}

bool Injected() {
  return Control<faultinj_injected_fn>("faultinj_injected")() != 0;
}

// F_GETFD only queries the descriptor's flags, so it fails for a number that is not open and
// changes nothing for one that is. Ask before anything else is opened, as the kernel hands out the
// lowest free number again.
bool IsOpen(int fd) {
  return fcntl(fd, F_GETFD) != -1;
}

// What the armed call should do; each case makes its own inputs, calls the
// function once while armed and checks the result after disarming.
struct Case {
  // Serves three purposes: the name to arm, the key for the table lookup and count, and the first
  // half of the test's name.
  const char* function;
  const char* mode;
  // Prepares, then runs `armed` (which makes the one call) and checks.
  std::function<void(const TempDir&, const std::function<void(const std::function<void()>&)>&)>
      body;
};

// The ten bytes are what the short cases halve: a read of 10 must return 5 and give "01234".
std::string Write(const TempDir& dir, const char* name) {
  return dir.write(name, "0123456789");
}

// Two connected stream sockets.
void Pair(int fds[2]) {
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
}

// Each body does its set-up and clean-up outside `armed`, often with the very functions being
// tested, so that only the one call in the lambda can be counted. Results start at a value that
// the failure cannot give, which proves that the armed call set them.
const Case kCases[] = {
    {"malloc", "fail",
     [](const TempDir&, auto armed) {
       // Any non-null value will do; the variable's own address is at hand and needs no
       // allocation.
       void* p = &p;
       armed([&] { p = malloc(16); });
       EXPECT_EQ(p, nullptr);
       EXPECT_EQ(errno, ENOMEM);
     }},
    {"calloc", "fail",
     [](const TempDir&, auto armed) {
       void* p = &p;
       armed([&] { p = calloc(2, 8); });
       EXPECT_EQ(p, nullptr);
       EXPECT_EQ(errno, ENOMEM);
     }},
    {"realloc", "fail",
     [](const TempDir&, auto armed) {
       char* block = static_cast<char*>(malloc(4));
       memcpy(block, "abc", 4);
       void* p = &p;
       // Asks for 1 MiB in place of 4 bytes. A failed realloc() leaves the old block owned by the
       // caller, so it is still readable below and must still be freed.
       armed([&] { p = realloc(block, 1 << 20); });
       EXPECT_EQ(p, nullptr);
       EXPECT_STREQ(block, "abc");  // the old block is left as it was
       free(block);
     }},
    {"fopen", "fail",
     [](const TempDir& dir, auto armed) {
       std::string path = Write(dir, "f");
       FILE* f = stdin;
       armed([&] { f = fopen(path.c_str(), "r"); });
       EXPECT_EQ(f, nullptr);
       EXPECT_EQ(errno, EMFILE);
     }},
    {"open", "fail",
     [](const TempDir& dir, auto armed) {
       std::string path = dir.file("created");
       int fd = 0;
       armed([&] { fd = open(path.c_str(), O_WRONLY | O_CREAT, 0600); });
       EXPECT_EQ(fd, -1);
       EXPECT_EQ(errno, EMFILE);
       EXPECT_NE(access(path.c_str(), F_OK), 0);  // nothing was created
     }},
    {"openat", "fail",
     [](const TempDir& dir, auto armed) {
       Write(dir, "f");
       int fd = 0;
       armed([&] { fd = openat(AT_FDCWD, dir.file("f").c_str(), O_RDONLY); });
       EXPECT_EQ(fd, -1);
     }},
    {"read", "short",
     [](const TempDir& dir, auto armed) {
       int fd = open(Write(dir, "f").c_str(), O_RDONLY);
       char buf[10];
       ssize_t n = 0;
       armed([&] { n = read(fd, buf, sizeof(buf)); });
       EXPECT_EQ(n, 5);
       EXPECT_EQ(std::string(buf, 5), "01234");
       close(fd);
     }},
    {"read", "fail",
     [](const TempDir& dir, auto armed) {
       int fd = open(Write(dir, "f").c_str(), O_RDONLY);
       char buf[10];
       ssize_t n = 0;
       armed([&] { n = read(fd, buf, sizeof(buf)); });
       EXPECT_EQ(n, -1);
       EXPECT_EQ(errno, EIO);
       close(fd);
     }},
    {"fread", "short",
     [](const TempDir& dir, auto armed) {
       FILE* f = fopen(Write(dir, "f").c_str(), "r");
       char buf[10];
       size_t n = 0;
       armed([&] { n = fread(buf, 1, sizeof(buf), f); });
       EXPECT_EQ(n, 5u);
       // A short count alone could mean the end of the file; the error flag is what tells a reader
       // that the stream failed.
       EXPECT_TRUE(ferror(f));
       fclose(f);
     }},
    {"fread", "fail",
     [](const TempDir& dir, auto armed) {
       FILE* f = fopen(Write(dir, "f").c_str(), "r");
       char buf[10];
       size_t n = 1;
       // One item of ten bytes, the other way round from the short case: the result counts whole
       // items, so a failure gives 0. `n` starts at 1 to make that visible.
       armed([&] { n = fread(buf, sizeof(buf), 1, f); });
       EXPECT_EQ(n, 0u);
       EXPECT_TRUE(ferror(f));
       EXPECT_FALSE(feof(f));
       fclose(f);
     }},
    {"getc", "fail",
     [](const TempDir& dir, auto armed) {
       FILE* f = fopen(Write(dir, "f").c_str(), "r");
       int c = 0;
       armed([&] { c = getc(f); });
       EXPECT_EQ(c, EOF);
       EXPECT_TRUE(ferror(f));
       fclose(f);
     }},
    {"fgets", "fail",
     [](const TempDir& dir, auto armed) {
       FILE* f = fopen(Write(dir, "f").c_str(), "r");
       char buf[16];
       char* got = buf;
       armed([&] { got = fgets(buf, sizeof(buf), f); });
       EXPECT_EQ(got, nullptr);
       EXPECT_TRUE(ferror(f));
       fclose(f);
     }},
    {"write", "short",
     [](const TempDir& dir, auto armed) {
       std::string path = dir.file("w");
       int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0600);
       ssize_t n = 0;
       armed([&] { n = write(fd, "abcdef", 6); });
       close(fd);
       EXPECT_EQ(n, 3);
       EXPECT_EQ(hixutil_test::ReadFile(path), "abc");
     }},
    {"write", "fail",
     [](const TempDir& dir, auto armed) {
       int fd = open(dir.file("w").c_str(), O_WRONLY | O_CREAT, 0600);
       ssize_t n = 0;
       armed([&] { n = write(fd, "abcdef", 6); });
       // Closed before the checks; errno still holds the armed call's value because a close() that
       // succeeds leaves it alone on Linux.
       close(fd);
       EXPECT_EQ(n, -1);
       EXPECT_EQ(errno, ENOSPC);
     }},
    {"fwrite", "short",
     [](const TempDir& dir, auto armed) {
       std::string path = dir.file("w");
       FILE* f = fopen(path.c_str(), "w");
       size_t n = 0;
       // Half of six bytes is three, so the file must end up holding "abc".
       armed([&] { n = fwrite("abcdef", 1, 6, f); });
       EXPECT_EQ(n, 3u);
       EXPECT_TRUE(ferror(f));
       // Closing flushes whatever the stream still buffers, so the file can be read back only
       // after this.
       fclose(f);
       EXPECT_EQ(hixutil_test::ReadFile(path), "abc");
     }},
    {"fclose", "fail",
     [](const TempDir& dir, auto armed) {
       FILE* f = fopen(Write(dir, "f").c_str(), "r");
       // Taken while the stream is valid; after fclose() the FILE may not be touched, even when
       // fclose() reported an error.
       int fd = fileno(f);
       int rv = 0;
       armed([&] { rv = fclose(f); });
       EXPECT_EQ(rv, EOF);
       EXPECT_EQ(errno, EIO);
       EXPECT_FALSE(IsOpen(fd));  // the stream is gone all the same
     }},
    {"close", "fail",
     [](const TempDir& dir, auto armed) {
       int fd = open(Write(dir, "f").c_str(), O_RDONLY);
       int rv = 0;
       armed([&] { rv = close(fd); });
       EXPECT_EQ(rv, -1);
       EXPECT_FALSE(IsOpen(fd));  // as on Linux: released despite the error
     }},
    {"fstat", "fail",
     [](const TempDir& dir, auto armed) {
       int fd = open(Write(dir, "f").c_str(), O_RDONLY);
       struct stat st;
       int rv = 0;
       armed([&] { rv = fstat(fd, &st); });
       EXPECT_EQ(rv, -1);
       close(fd);
     }},
    {"stat", "fail",
     [](const TempDir& dir, auto armed) {
       std::string path = Write(dir, "f");
       struct stat st;
       int rv = 0;
       armed([&] { rv = stat(path.c_str(), &st); });
       EXPECT_EQ(rv, -1);
     }},
    {"fchmod", "fail",
     [](const TempDir& dir, auto armed) {
       std::string path = Write(dir, "f");
       // Sets the mode outright, so that the 0600 expected below does not depend on the mask or on
       // how the helper created the file. Had the armed fchmod() taken effect, the mode would read
       // 0644.
       chmod(path.c_str(), 0600);
       int fd = open(path.c_str(), O_RDONLY);
       int rv = 0;
       armed([&] { rv = fchmod(fd, 0644); });
       close(fd);
       struct stat st;
       stat(path.c_str(), &st);
       EXPECT_EQ(rv, -1);
       EXPECT_EQ(errno, EPERM);
       EXPECT_EQ(st.st_mode & 0777, 0600u);
     }},
    {"chdir", "fail",
     [](const TempDir& dir, auto armed) {
       int rv = 0;
       armed([&] { rv = chdir(dir.path().c_str()); });
       EXPECT_EQ(rv, -1);
     }},
    {"unlink", "fail",
     [](const TempDir& dir, auto armed) {
       std::string path = Write(dir, "f");
       int rv = 0;
       armed([&] { rv = unlink(path.c_str()); });
       EXPECT_EQ(rv, -1);
       EXPECT_EQ(access(path.c_str(), F_OK), 0);
     }},
    {"remove", "fail",
     [](const TempDir& dir, auto armed) {
       std::string path = Write(dir, "f");
       int rv = 0;
       armed([&] { rv = remove(path.c_str()); });
       EXPECT_EQ(rv, -1);
       EXPECT_EQ(access(path.c_str(), F_OK), 0);
     }},
    {"opendir", "fail",
     [](const TempDir& dir, auto armed) {
       // A non-null marker that is never dereferenced: the armed call overwrites it.
       DIR* d = reinterpret_cast<DIR*>(1);
       armed([&] { d = opendir(dir.path().c_str()); });
       EXPECT_EQ(d, nullptr);
     }},
    {"readdir", "fail",
     [](const TempDir& dir, auto armed) {
       DIR* d = opendir(dir.path().c_str());
       dirent* e = reinterpret_cast<dirent*>(1);
       // readdir() returns null both at the end and on an error, and leaves errno alone at the
       // end. Clearing it first makes a later EIO attributable to the call.
       errno = 0;
       armed([&] { e = readdir(d); });
       EXPECT_EQ(e, nullptr);
       EXPECT_EQ(errno, EIO);  // an error, not the end of the directory
       closedir(d);
     }},
    {"socket", "fail",
     [](const TempDir&, auto armed) {
       int fd = 0;
       armed([&] { fd = socket(AF_UNIX, SOCK_STREAM, 0); });
       EXPECT_EQ(fd, -1);
     }},
    {"bind", "fail",
     [](const TempDir& dir, auto armed) {
       int fd = socket(AF_UNIX, SOCK_STREAM, 0);
       sockaddr_un address = {};
       address.sun_family = AF_UNIX;
       snprintf(address.sun_path, sizeof(address.sun_path), "%s", dir.file("s").c_str());
       int rv = 0;
       armed([&] { rv = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)); });
       EXPECT_EQ(rv, -1);
       EXPECT_EQ(errno, EADDRINUSE);
       close(fd);
     }},
    {"accept", "fail",
     [](const TempDir& dir, auto armed) {
       int fd = socket(AF_UNIX, SOCK_STREAM, 0);
       sockaddr_un address = {};
       address.sun_family = AF_UNIX;
       snprintf(address.sun_path, sizeof(address.sun_path), "%s", dir.file("s").c_str());
       auto* a = reinterpret_cast<sockaddr*>(&address);
       ASSERT_EQ(bind(fd, a, sizeof(address)), 0);
       ASSERT_EQ(listen(fd, 1), 0);
       int client = socket(AF_UNIX, SOCK_STREAM, 0);
       // With a listening Unix socket, connect() completes as soon as the connection is queued, so
       // one thread can play both sides without an accept() running.
       ASSERT_EQ(connect(client, a, sizeof(address)), 0);
       int got = 0;
       // The case is armed as "accept" but calls accept4(), so the failure and the count of 1 show
       // that both variants are handled under the one name.
       armed([&] { got = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC); });
       EXPECT_EQ(got, -1);
       EXPECT_EQ(errno, EMFILE);
       int later = accept(fd, nullptr, nullptr);  // the connection still waits
       EXPECT_GE(later, 0);
       close(later);
       close(client);
       close(fd);
     }},
    {"recv", "short",
     [](const TempDir&, auto armed) {
       int fds[2];
       Pair(fds);
       send(fds[1], "abcd", 4, 0);
       char buf[4];
       ssize_t n = 0;
       // MSG_WAITALL would normally hold out for all four bytes, which are already queued; the
       // short mode must still return half, 2.
       armed([&] { n = recv(fds[0], buf, sizeof(buf), MSG_WAITALL); });
       EXPECT_EQ(n, 2);
       close(fds[0]);
       close(fds[1]);
     }},
    {"send", "fail",
     [](const TempDir&, auto armed) {
       int fds[2];
       Pair(fds);
       ssize_t n = 0;
       // MSG_NOSIGNAL keeps a genuine broken pipe from killing the process with SIGPIPE.
       armed([&] { n = send(fds[0], "abcd", 4, MSG_NOSIGNAL); });
       EXPECT_EQ(n, -1);
       EXPECT_EQ(errno, EPIPE);
       close(fds[0]);
       close(fds[1]);
     }},
    {"shutdown", "fail",
     [](const TempDir&, auto armed) {
       int fds[2];
       Pair(fds);
       int rv = 0;
       armed([&] { rv = shutdown(fds[0], SHUT_RDWR); });
       EXPECT_EQ(rv, -1);
       char c;
       // The peer is still open and has sent nothing, so this would block if the shutdown had not
       // really happened; 0 means the end of the stream.
       EXPECT_EQ(recv(fds[0], &c, 1, 0), 0);  // it took effect all the same
       close(fds[0]);
       close(fds[1]);
     }},
    {"poll", "fail",
     [](const TempDir&, auto armed) {
       int fds[2];
       Pair(fds);
       // A fresh socket has room to write, so without the injection poll() would return 1 at once,
       // even with a timeout of 0.
       pollfd p = {fds[0], POLLOUT, 0};
       int rv = 0;
       armed([&] { rv = poll(&p, 1, 0); });
       EXPECT_EQ(rv, -1);
       EXPECT_EQ(errno, ENOMEM);
       close(fds[0]);
       close(fds[1]);
     }},
    {"pthread_create", "fail",
     [](const TempDir&, auto armed) {
       pthread_t thread;
       int rv = 0;
       armed([&] {
         rv = pthread_create(
             &thread, nullptr, [](void*) -> void* { return nullptr; }, nullptr);
       });
       // pthread_create() returns its error number and does not report through errno. No thread
       // exists after the failure, so there is nothing to join.
       EXPECT_EQ(rv, EAGAIN);
     }},
};

// googletest finds this through the argument's namespace, so it must stay beside Case; without it
// a failing parameter is printed as raw bytes.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.function << " " << c.mode;
}

class InterposerTest : public testing::TestWithParam<Case> {};

TEST_P(InterposerTest, FailsTheArmedCallAsTheSystemWould) {
  const Case& c = GetParam();
  // The table is indexed straight from the lookup, so each name in kCases must be one that the
  // interposer knows.
  if (FAULTINJ_ASAN && faultinj::kFunctions[faultinj::FindFunction(c.function)].allocation) {
    GTEST_SKIP() << "AddressSanitizer serves the allocation family itself";
  }
  TempDir dir;
  bool called = false;
  // The body's lambda has already been turned into a std::function when this is entered, so any
  // allocation for it happens before Arm(). Between Arm() and Disarm() only the call under test
  // and the saving of errno run.
  c.body(dir, [&](const std::function<void()>& call) {
    Arm(c.function, 1, c.mode);
    int saved = 0;
    call();
    // Saved at once and put back after Disarm(), which may change errno, so that the body can
    // check it as if it had made the call directly.
    saved = errno;
    Disarm();
    errno = saved;
    called = true;
  });
  // Catches a body that left early, as the accept case does when an ASSERT in its set-up fails,
  // and so never made its call.
  EXPECT_TRUE(called);
  EXPECT_TRUE(Injected());
  EXPECT_EQ(Calls(c.function), 1);
}

// The mode is part of the name because some functions appear twice: read_short and read_fail must
// differ, as googletest requires unique names.
std::string CaseName(const testing::TestParamInfo<Case>& info) {
  return std::string(info.param.function) + "_" + info.param.mode;
}

INSTANTIATE_TEST_SUITE_P(Functions, InterposerTest, testing::ValuesIn(kCases), CaseName);

// Only the chosen call fails; armed calls are counted, others are not.
TEST(InterposerCounting, FailsOnlyTheNthArmedCall) {
  TempDir dir;
  std::string path = dir.write("f", "x");
  FILE* before = fopen(path.c_str(), "r");  // not armed: neither counted nor failed
  // Of the three armed calls the second must fail. The counter sees first as 1, second as 2 and
  // third as 3, so the expected total of 3 also shows that `before` and `after` were left out.
  Arm("fopen", 2);
  FILE* first = fopen(path.c_str(), "r");
  FILE* second = fopen(path.c_str(), "r");
  FILE* third = fopen(path.c_str(), "r");
  Disarm();
  FILE* after = fopen(path.c_str(), "r");
  EXPECT_NE(before, nullptr);
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(second, nullptr);
  EXPECT_NE(third, nullptr);
  EXPECT_NE(after, nullptr);
  EXPECT_EQ(Calls("fopen"), 3);
  for (FILE* f : {before, first, third, after}) {
    if (f != nullptr) fclose(f);
  }
}

TEST(InterposerCounting, AnExemptThreadIsNeitherCountedNorFailed) {
  TempDir dir;
  std::string path = dir.write("f", "x");
  auto exempt = Control<faultinj_exempt_fn>("faultinj_exempt");
  Arm("fopen", 1);
  // Returns the thread's earlier setting, which is put back below. Call 1 is armed, so this
  // fopen() would fail if the thread were not exempt.
  int was = exempt(1);
  FILE* f = fopen(path.c_str(), "r");
  exempt(was);
  Disarm();
  EXPECT_NE(f, nullptr);
  EXPECT_EQ(Calls("fopen"), 0);
  EXPECT_FALSE(Injected());
  if (f != nullptr) fclose(f);
}

// True when `fd` was opened (and is now closed), keeping errno otherwise.
bool Closed(int fd) {
  return fd >= 0 && close(fd) == 0;
}

// A hidden directory is not there for the wrapped calls that name it or a
// path in it, and only for those: a sibling that shares its name's start is
// still there, and nothing else is counted or failed.
TEST(InterposerHiding, CallsNamingAHiddenDirectoryFailAsMissing) {
  TempDir dir;
  const std::string hidden = dir.file("hidden");
  ASSERT_EQ(mkdir(hidden.c_str(), 0700), 0);
  const std::string inside = hidden + "/f";
  // Shares the first six letters of "hidden", so a plain comparison of string starts would wrongly
  // hide it; the match has to end at a path separator.
  const std::string sibling = dir.write("hiddenness", "x");
  // Creates the file while it can still be reached. If open() fails, close(-1) fails too, so the
  // one assertion covers both.
  ASSERT_EQ(close(open(inside.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600)), 0);
  struct Call {
    const char* what;
    std::function<bool(const std::string&)> succeeds;
  };
  const Call calls[] = {
      {"open", [](const std::string& p) { return Closed(open(p.c_str(), O_PATH)); }},
      {"openat", [](const std::string& p) { return Closed(openat(AT_FDCWD, p.c_str(), O_PATH)); }},
      {"fopen",
       [](const std::string& p) {
         // On Linux a directory can be opened for reading this way, so the same check serves for
         // the hidden directory itself and for the file in it.
         FILE* f = fopen(p.c_str(), "r");
         return f != nullptr && fclose(f) == 0;
       }},
      {"stat",
       [](const std::string& p) {
         struct stat st;
         return stat(p.c_str(), &st) == 0;
       }},
      {"lstat",
       [](const std::string& p) {
         struct stat st;
         return lstat(p.c_str(), &st) == 0;
       }},
  };
  // Given with a trailing slash on purpose: the directory named without one must be hidden as
  // well.
  setenv("FAULTINJ_HIDE", (hidden + "/").c_str(), 1);
  for (const Call& c : calls) {
    SCOPED_TRACE(c.what);
    for (const std::string& path : {hidden, inside}) {
      // An empty name selects no function to fail, which leaves hiding as the only effect. Arming
      // anew for each path restarts the count, hence exactly 1 each time.
      Arm("");
      errno = 0;
      const bool ok = c.succeeds(path);
      const int err = errno;
      const long hidden_calls = Control<faultinj_hidden_fn>("faultinj_hidden")();
      Disarm();
      EXPECT_FALSE(ok) << path;
      EXPECT_EQ(err, ENOENT) << path;
      EXPECT_EQ(hidden_calls, 1) << path;
      // FAULTINJ_HIDE is still set here, so success shows that hiding applies only while armed,
      // and that the path was there all along.
      EXPECT_TRUE(c.succeeds(path)) << path << ", disarmed";
    }
    Arm("");
    EXPECT_TRUE(c.succeeds(sibling));
    Disarm();
    EXPECT_EQ(Control<faultinj_hidden_fn>("faultinj_hidden")(), 0);
  }
  Arm("");
  // opendir() is tried from both sides in one armed stretch: hidden from the ordinary thread, then
  // found once the same thread is exempt.
  DIR* d = opendir(hidden.c_str());
  auto exempt = Control<faultinj_exempt_fn>("faultinj_exempt");
  int was = exempt(1);
  DIR* exempt_d = opendir(hidden.c_str());
  exempt(was);
  Disarm();
  EXPECT_EQ(d, nullptr);
  EXPECT_NE(exempt_d, nullptr);
  if (exempt_d != nullptr) closedir(exempt_d);
  // The variable would otherwise remain for whatever arms next in this process.
  unsetenv("FAULTINJ_HIDE");
}

}  // namespace

// The dlsym() check ends the re-execution: in the second run the symbol is found and the tests
// start. It comes before InitGoogleTest(), which removes its own flags from argv, so that the new
// process still receives them.
int main(int argc, char** argv) {
  // Runs itself again with the interposer preloaded.
  if (dlsym(RTLD_DEFAULT, "faultinj_arm") == nullptr) {
    // The loader reads LD_PRELOAD only when a program starts, so setting it has no effect on the
    // current process.
    setenv("LD_PRELOAD", HIXUTIL_FAULTINJ_INTERPOSER, 1);
    // Returns only on failure, so the lines after it are the error path.
    execv("/proc/self/exe", argv);
    perror("execv");
    return 1;
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
