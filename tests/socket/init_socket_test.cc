// DataUnSocket and ControlUnSocket on listening sockets handed over the way
// Android's init (ANDROID_SOCKET_<name>) and systemd (LISTEN_PID,
// LISTEN_FDS, LISTEN_FDNAMES, descriptors from 3) hand them over.

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "hixutil/socket.h"
#include "socket/faults.h"
#include "socket/socket_test_util.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace {

using hixutil_test::ConnectUnix;
using hixutil_test::Fd;
using hixutil_test::Hex;
using hixutil_test::LogCapture;
using hixutil_test::ReadExactly;
using hixutil_test::TempDir;
using hixutil_test::WaitFor;
using hixutil_test::WriteAll;

using Lines = std::vector<std::string>;

constexpr char kVariables[][32] = {"ANDROID_SOCKET_sock", "ANDROID_SOCKET_data", "LISTEN_PID",
                                   "LISTEN_FDS", "LISTEN_FDNAMES"};

// Clears the variables of both conventions when made and when it goes.
struct CleanEnvironment {
  CleanEnvironment() { Clear(); }
  ~CleanEnvironment() { Clear(); }
  static void Clear() {
    for (const char* variable : kVariables) unsetenv(variable);
  }
};

std::string Env(const char* variable) {
  const char* value = getenv(variable);
  return value != nullptr ? value : "(unset)";
}

// A Unix-domain socket of `type` bound to `path`, listening when `listen_on`.
Fd UnixSocket(int type, const std::string& path, bool listen_on) {
  Fd fd(socket(AF_UNIX, type, 0));
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  EXPECT_EQ(bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0) << path;
  if (listen_on) {
    EXPECT_EQ(listen(fd.get(), 5), 0);
  }
  return fd;
}

Fd ListeningAt(const std::string& path, mode_t mode = 0640) {
  Fd fd = UnixSocket(SOCK_STREAM, path, true);
  EXPECT_EQ(chmod(path.c_str(), mode), 0);
  return fd;
}

// Descriptors 3, 4, ..., where systemd puts its sockets: whatever the
// process has there (the test runner may leave one open) is set aside while
// the guard lives and put back after.
class ListenSlots {
 public:
  explicit ListenSlots(int count) {
    for (int fd = 3; fd < 3 + count; ++fd) {
      int saved = fcntl(fd, F_GETFD) >= 0 ? fcntl(fd, F_DUPFD_CLOEXEC, 100) : -1;
      if (saved >= 0) close(fd);
      saved_.push_back(saved);
    }
  }
  ~ListenSlots() {
    for (size_t i = 0; i < saved_.size(); ++i) {
      if (saved_[i] < 0) continue;
      dup2(saved_[i], 3 + static_cast<int>(i));
      close(saved_[i]);
    }
  }

 private:
  std::vector<int> saved_;
};

// Moves `fd` to descriptor `target`, a slot of a ListenSlots.
Fd At(Fd fd, int target) {
  if (fd.get() == target) return fd;
  EXPECT_EQ(dup2(fd.get(), target), target);
  return Fd(target);
}

void HandOverAndroid(const std::string& name, int fd) {
  setenv(("ANDROID_SOCKET_" + name).c_str(), std::to_string(fd).c_str(), 1);
}

void HandOverSystemd(const std::string& count, const std::string& names) {
  setenv("LISTEN_PID", std::to_string(getpid()).c_str(), 1);
  setenv("LISTEN_FDS", count.c_str(), 1);
  setenv("LISTEN_FDNAMES", names.c_str(), 1);
}

struct stat Stat(const std::string& path) {
  struct stat st = {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st;
}

// The socket file is the very one the init system made, as it made it.
void ExpectUntouched(const std::string& path, const struct stat& before) {
  struct stat now = Stat(path);
  EXPECT_EQ(now.st_ino, before.st_ino) << path;
  EXPECT_EQ(now.st_mode, before.st_mode) << path;
  EXPECT_EQ(now.st_uid, before.st_uid) << path;
  EXPECT_EQ(now.st_gid, before.st_gid) << path;
}

// A listening socket at data.sock in a directory of its own, handed over
// as ANDROID_SOCKET_data.
struct AndroidHandOver {
  AndroidHandOver() : path(dir.file("data.sock")), listening(ListeningAt(path)), made(Stat(path)) {
    HandOverAndroid("data", listening.get());
  }
  CleanEnvironment env;
  TempDir dir;
  LogCapture log;
  const std::string path;
  Fd listening;  // released by a test whose object took it (and closes it)
  const struct stat made;
};

TEST(InitSocketTest, AnAndroidSocketIsServedTakenOnceAndItsFileLeftAlone) {
  AndroidHandOver init;
  const std::string& path = init.path;
  const struct stat& made = init.made;
  Fd& listening = init.listening;
  TempDir& dir = init.dir;
  LogCapture& log = init.log;
  {
    DataUnSocket data(path.c_str());
    ExpectUntouched(path, made);  // the constructor removed nothing
    ASSERT_EQ(data.use_init_socket("data"), 0);
    ASSERT_EQ(data.start(), 0);
    EXPECT_EQ(data.get_scoket_fd(), listening.get());
    EXPECT_EQ(Env("ANDROID_SOCKET_data"), "(unset)");
    EXPECT_EQ(fcntl(listening.get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    EXPECT_EQ(data.use_init_socket(nullptr), -1);

    Fd client = ConnectUnix(path);
    ASSERT_TRUE(client.valid());
    ASSERT_TRUE(WaitFor([&] { return data.send_point(1, 2, 3, 4, 5, 6, -1) == 28; }));
    auto record = ReadExactly(client.get(), 28);
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(
        Hex(*record),
        "01 00 00 00 02 00 00 00 03 00 00 00 04 00 00 00 05 00 00 00 06 00 00 00 FF FF FF FF");

    // A second object finds nothing under the name any more.
    DataUnSocket again(dir.file("again.sock").c_str());
    ASSERT_EQ(again.use_init_socket("data"), 0);
    EXPECT_EQ(again.start(), -1);
    EXPECT_EQ(log.lines(),
              (Lines{"E/vek_unix_domain_socket: use_init_socket: already started",
                     "E/vek_unix_domain_socket: start: handed-over socket data: neither "
                     "ANDROID_SOCKET_data nor LISTEN_FDNAMES names it"}));
  }
  ExpectUntouched(path, made);  // nor did the destructors
  listening.release();          // closed by the object
}

// Record sizes of the two classes, each served on a socket systemd handed
// over; the second socket's object also reads control messages.
bool g_connected = false;
void OnConnect() {
  __atomic_store_n(&g_connected, true, __ATOMIC_RELEASE);
}

TEST(InitSocketTest, SystemdSocketsAreFoundByNameAndTheVariablesGoWithTheLast) {
  CleanEnvironment env;
  TempDir dir;
  LogCapture log;
  const std::string data_path = dir.file("data.sock");
  const std::string control_path = dir.file("control.sock");
  ListenSlots slots(2);
  Fd data_fd = At(ListeningAt(data_path), 3);
  Fd control_fd = At(ListeningAt(control_path), 4);
  const struct stat data_made = Stat(data_path), control_made = Stat(control_path);
  HandOverSystemd("2", "data:control");

  bool flag1 = false, flag2 = false, flag3 = false;
  int32_t number = 0;
  Fd control_client, data_client;  // outlive the objects: no client leaves first
  {
    ControlUnSocket control(control_path.c_str(), {&flag1, &flag2, &flag3, &number}, &OnConnect);
    DataUnSocket data(data_path.c_str());
    ASSERT_EQ(control.use_init_socket("control"), 0);
    ASSERT_EQ(data.use_init_socket("data"), 0);
    ASSERT_EQ(control.start(), 0);
    EXPECT_EQ(control.get_scoket_fd(), 4);
    EXPECT_EQ(Env("LISTEN_FDNAMES"), "data:");
    EXPECT_EQ(Env("LISTEN_FDS"), "2");
    ASSERT_EQ(data.start(), 0);
    EXPECT_EQ(data.get_scoket_fd(), 3);
    for (const char* variable : {"LISTEN_PID", "LISTEN_FDS", "LISTEN_FDNAMES"}) {
      EXPECT_EQ(Env(variable), "(unset)") << variable;
    }

    control_client = ConnectUnix(control_path);
    ASSERT_TRUE(WaitFor([] { return __atomic_load_n(&g_connected, __ATOMIC_ACQUIRE); }));
    ASSERT_TRUE(WriteAll(control_client.get(), std::string("\x80\x00\x01\xFF", 4)));
    EXPECT_TRUE(WaitFor([&] { return __atomic_load_n(&number, __ATOMIC_ACQUIRE) == 255; }));
    EXPECT_EQ(control.send_event(7, 8, 9), 12);
    auto event = ReadExactly(control_client.get(), 12);
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(Hex(*event), "07 00 00 00 08 00 00 00 09 00 00 00");

    data_client = ConnectUnix(data_path);
    ASSERT_TRUE(WaitFor([&] { return data.send_point(1, 2, 3, 4, 5, 6, 7) == 28; }));
    EXPECT_TRUE(ReadExactly(data_client.get(), 28).has_value());
  }
  ExpectUntouched(data_path, data_made);
  ExpectUntouched(control_path, control_made);
  EXPECT_EQ(log.lines(), Lines{});
  data_fd.release();
  control_fd.release();
}

// The init system keeps its own copy of the socket and may go on listening
// on it: ending the object's worker must leave the socket as it was.
TEST(InitSocketTest, DestructionEndsTheWaitWithoutShuttingTheSocketDown) {
  AndroidHandOver init;
  HandOverAndroid("data", dup(init.listening.get()));  // the object's copy
  {
    DataUnSocket data(init.path.c_str());
    ASSERT_EQ(data.use_init_socket("data"), 0);
    ASSERT_EQ(data.start(), 0);
  }  // returns only once the worker, waiting for a client, has ended
  Fd client = ConnectUnix(init.path);
  ASSERT_TRUE(client.valid());
  Fd accepted(accept(init.listening.get(), nullptr, nullptr));
  EXPECT_TRUE(accepted.valid()) << strerror(errno);
  EXPECT_EQ(init.log.lines(), Lines{});
}

TEST(InitSocketTest, AFailedThreadCreationKeepsTheTakenSocketForTheRetry) {
  AndroidHandOver init;
  DataUnSocket data(init.path.c_str());
  ASSERT_EQ(data.use_init_socket("data"), 0);
  hixutil_test::FailThreadCreation(1, EAGAIN);
  EXPECT_EQ(data.start(), EAGAIN);
  EXPECT_EQ(data.get_scoket_fd(), init.listening.get());
  ExpectUntouched(init.path, init.made);
  ASSERT_EQ(data.start(), 0);
  Fd client = ConnectUnix(init.path);
  EXPECT_TRUE(WaitFor([&] { return data.send_point(1, 2, 3, 4, 5, 6, 7) == 28; }));
  EXPECT_EQ(init.log.lines(), Lines{});
  init.listening.release();
}

// What is handed over under the name "sock" for an object at `path`.
struct Wrong {
  const char* what;
  // Makes the descriptor and the environment; returns the descriptor (kept
  // open for the row) and the text of the expected line after
  // "start: handed-over socket sock: ".
  std::function<std::string(const TempDir&, const std::string& path, Fd* keep)> make;
};

std::string Descriptor(int fd, const char* where) {
  return "descriptor " + std::to_string(fd) + " (" + where + ") ";
}

TEST(InitSocketTest, WrongDescriptorsAreRefusedAndLeftAsTheyWere) {
  const Wrong rows[] = {
      {"a regular file",
       [](const TempDir& dir, const std::string&, Fd* keep) {
         *keep = Fd(open(dir.write("file", "x").c_str(), O_RDONLY));
         HandOverAndroid("sock", keep->get());
         return Descriptor(keep->get(), "ANDROID_SOCKET_sock") + "is not a socket";
       }},
      {"a datagram socket",
       [](const TempDir&, const std::string& path, Fd* keep) {
         *keep = UnixSocket(SOCK_DGRAM, path, false);
         HandOverAndroid("sock", keep->get());
         return Descriptor(keep->get(), "ANDROID_SOCKET_sock") + "is not a stream socket";
       }},
      {"a socket that is not listening",
       [](const TempDir&, const std::string& path, Fd* keep) {
         *keep = UnixSocket(SOCK_STREAM, path, false);
         HandOverAndroid("sock", keep->get());
         return Descriptor(keep->get(), "ANDROID_SOCKET_sock") + "is not listening";
       }},
      {"a number that is not open",
       [](const TempDir&, const std::string&, Fd*) {
         Fd probe(open("/", O_RDONLY | O_CLOEXEC));
         int free_fd = fcntl(probe.get(), F_DUPFD_CLOEXEC, 200);
         close(free_fd);
         HandOverAndroid("sock", free_fd);
         return Descriptor(free_fd, "ANDROID_SOCKET_sock") + "is not open";
       }},
      {"a TCP socket",
       [](const TempDir&, const std::string&, Fd* keep) {
         *keep = Fd(socket(AF_INET, SOCK_STREAM, 0));
         sockaddr_in loopback = {};
         loopback.sin_family = AF_INET;
         loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
         EXPECT_EQ(bind(keep->get(), reinterpret_cast<sockaddr*>(&loopback), sizeof(loopback)), 0);
         EXPECT_EQ(listen(keep->get(), 1), 0);
         HandOverAndroid("sock", keep->get());
         return Descriptor(keep->get(), "ANDROID_SOCKET_sock") + "is not a Unix-domain socket";
       }},
      {"a socket at another path",
       [](const TempDir& dir, const std::string& path, Fd* keep) {
         *keep = ListeningAt(dir.file("other"));
         HandOverAndroid("sock", keep->get());
         return Descriptor(keep->get(), "ANDROID_SOCKET_sock") + "is bound to '" +
                dir.file("other") + "', not '" + path + "'";
       }},
      {"not a number",
       [](const TempDir&, const std::string&, Fd*) {
         setenv("ANDROID_SOCKET_sock", "3x", 1);
         return std::string("ANDROID_SOCKET_sock is not a descriptor number: '3x'");
       }},
      {"nothing",
       [](const TempDir&, const std::string&, Fd*) {
         return std::string("neither ANDROID_SOCKET_sock nor LISTEN_FDNAMES names it");
       }},
      {"another name from systemd",
       [](const TempDir&, const std::string& path, Fd* keep) {
         *keep = At(ListeningAt(path), 3);
         HandOverSystemd("1", "other");
         return std::string("neither ANDROID_SOCKET_sock nor LISTEN_FDNAMES names it");
       }},
      {"descriptors meant for another process",
       [](const TempDir&, const std::string& path, Fd* keep) {
         *keep = At(ListeningAt(path), 3);
         HandOverSystemd("1", "sock");
         setenv("LISTEN_PID", "1", 1);
         return "LISTEN_PID is '1', not this process (" + std::to_string(getpid()) + ")";
       }},
      {"a count that is not a number",
       [](const TempDir&, const std::string& path, Fd* keep) {
         *keep = At(ListeningAt(path), 3);
         HandOverSystemd("1x", "sock");
         return std::string("LISTEN_FDS is not a count: '1x'");
       }},
      {"fewer names than descriptors",
       [](const TempDir&, const std::string& path, Fd* keep) {
         *keep = At(ListeningAt(path), 3);
         HandOverSystemd("2", "sock");
         return std::string("LISTEN_FDNAMES names 1 descriptors, LISTEN_FDS counts 2");
       }},
      {"a regular file from systemd",
       [](const TempDir& dir, const std::string&, Fd* keep) {
         *keep = At(Fd(open(dir.write("file", "x").c_str(), O_RDONLY)), 3);
         HandOverSystemd("1", "sock");
         return Descriptor(3, "LISTEN_FDNAMES") + "is not a socket";
       }},
  };
  ListenSlots slots(1);
  for (const Wrong& row : rows) {
    SCOPED_TRACE(row.what);
    CleanEnvironment env;
    TempDir dir;
    const std::string path = dir.file("sock");
    Fd keep;
    const std::string why = row.make(dir, path, &keep);
    std::vector<std::string> before;
    for (const char* variable : kVariables) before.push_back(Env(variable));
    const int fd_flags = keep.valid() ? fcntl(keep.get(), F_GETFD) : -1;
    // A socket that the init system bound at the path and that nobody
    // listens at yet is no stale socket: the object removes nothing there.
    struct stat made = {};
    const bool made_there = lstat(path.c_str(), &made) == 0;
    LogCapture log;
    {
      DataUnSocket data(path.c_str());
      ASSERT_EQ(data.use_init_socket("sock"), 0);
      EXPECT_EQ(data.start(), -1);
      EXPECT_EQ(data.get_scoket_fd(), -1);
    }
    EXPECT_EQ(log.lines(),
              Lines{"E/vek_unix_domain_socket: start: handed-over socket sock: " + why});
    // Nothing taken: the environment and the descriptor are as they were.
    std::vector<std::string> after;
    for (const char* variable : kVariables) after.push_back(Env(variable));
    EXPECT_EQ(after, before);
    if (keep.valid()) {
      EXPECT_EQ(fcntl(keep.get(), F_GETFD), fd_flags);
    }
    if (made_there) ExpectUntouched(path, made);
  }
}

}  // namespace
