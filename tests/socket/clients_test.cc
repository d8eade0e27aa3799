// The Unix-domain sockets among the others a daemon meets: several of its
// own threads on one socket, clients that leave and come back, other users
// that would connect first.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "hixutil/socket.h"
#include "socket/faults.h"
#include "socket/socket_test_util.h"
#include "socket/stamped.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace {

using hixutil_test::ConnectUnix;
using hixutil_test::Fd;
using hixutil_test::Kind;
using hixutil_test::LogCapture;
using hixutil_test::NothingArrives;
using hixutil_test::StampChecker;
using hixutil_test::TempDir;
using hixutil_test::WaitFor;
using std::chrono::milliseconds;

using Lines = std::vector<std::string>;

std::atomic<int> g_connects{0};
void CountConnect() {
  g_connects.fetch_add(1);
}

bool g_flag1, g_flag2, g_flag3;
int32_t g_number;

std::unique_ptr<UnSocket> MakeSocket(Kind kind, const std::string& path) {
  if (kind == Kind::kPoint) return std::make_unique<DataUnSocket>(path.c_str());
  return std::make_unique<ControlUnSocket>(
      path.c_str(), dynamic_config{&g_flag1, &g_flag2, &g_flag3, &g_number}, &CountConnect);
}

const char* Name(Kind kind) {
  return kind == Kind::kPoint ? "data" : "control";
}

// Reads everything that comes on `fd` into a checker until stopped and
// the stream has been quiet for a moment.
class Reader {
 public:
  Reader(int fd, Kind kind) : checker_(kind), thread_([this, fd] { Run(fd); }) {}
  ~Reader() { Finish(); }
  void Finish() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  const StampChecker& checker() const { return checker_; }

 private:
  void Run(int fd) {
    char buffer[4096];
    for (;;) {
      if (stop_ && NothingArrives(fd, milliseconds(200))) return;
      ssize_t n = recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT);
      if (n > 0) {
        checker_.Feed(buffer, static_cast<size_t>(n));
      } else if (n == 0) {
        return;
      } else {
        NothingArrives(fd, milliseconds(5));  // waits for data, briefly
      }
    }
  }
  StampChecker checker_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Waits until `socket` serves a client: a probe record goes out. Returns the
// sequence the probe used (thread 99).
bool WaitUntilServed(UnSocket& socket, Kind kind, int* probe) {
  return WaitFor([&] {
    return hixutil_test::SendStamped(socket, kind, 99, (*probe)++) ==
           static_cast<int>(hixutil_test::RecordSize(kind));
  });
}

// Four threads on one object, the kernel taking every fiftieth record in
// part: the reader sees every record whole, each thread's in order, and
// every record whose send succeeded.
TEST(ClientsTest, ManySendingThreadsNeverTearARecord) {
  for (Kind kind : {Kind::kPoint, Kind::kEvent}) {
    TempDir dir;
    const std::string path = dir.file("s");
    std::unique_ptr<UnSocket> socket = MakeSocket(kind, path);
    ASSERT_EQ(socket->start(), 0);
    Fd client = ConnectUnix(path);
    ASSERT_TRUE(client.valid());
    int probe = 0;
    ASSERT_TRUE(WaitUntilServed(*socket, kind, &probe));
    // The client reads fast, but a sender may still find it full: waiting
    // a little keeps most records.
    socket->set_send_wait(1000);
    Reader reader(client.get(), kind);
    hixutil_test::ShortenSends(50, 10);
    constexpr int kThreads = 4, kRecords = 20000;
    std::vector<std::vector<int>> sent(kThreads);
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t) {
      senders.emplace_back([&, t] {
        for (int i = 0; i < kRecords; ++i) {
          int result = hixutil_test::SendStamped(*socket, kind, t, i);
          if (result == static_cast<int>(hixutil_test::RecordSize(kind))) sent[t].push_back(i);
        }
      });
    }
    for (auto& sender : senders) sender.join();
    hixutil_test::ShortenSends(0, 0);
    reader.Finish();
    const StampChecker& got = reader.checker();
    EXPECT_EQ(got.bad(), 0) << Name(kind);
    EXPECT_EQ(got.pending(), 0u) << Name(kind);
    EXPECT_GT(hixutil_test::SendsShortened(), 100) << Name(kind);
    for (int t = 0; t < kThreads; ++t) {
      auto found = got.received().find(t);
      ASSERT_NE(found, got.received().end()) << Name(kind) << " thread " << t;
      EXPECT_EQ(found->second, sent[t]) << Name(kind) << " thread " << t;
    }
  }
}

// A client that leaves costs one line, whatever the sends after it; the
// given-up client's descriptor is closed by the destructor.
TEST(ClientsTest, ALostClientIsLoggedOnceAndClosedByTheDestructor) {
  for (Kind kind : {Kind::kPoint, Kind::kEvent}) {
    TempDir dir;
    const std::string path = dir.file("s");
    int fds = hixutil_test::OpenDescriptorCount();
    {
      std::unique_ptr<UnSocket> socket = MakeSocket(kind, path);
      ASSERT_EQ(socket->start(), 0);
      Fd client = ConnectUnix(path);
      int probe = 0;
      ASSERT_TRUE(WaitUntilServed(*socket, kind, &probe));
      LogCapture log;
      client.reset();
      int ok = 0;
      for (int i = 0; i < 200; ++i) {
        if (hixutil_test::SendStamped(*socket, kind, 1, i) > 0) ++ok;
      }
      // A record or two may still go into the socket before it learns
      // that the client has gone.
      EXPECT_LE(ok, 2) << Name(kind);
      Lines lines = log.lines();
      std::string send = kind == Kind::kPoint ? "send_point" : "send_event";
      Lines writes;
      for (const std::string& line : lines) {
        if (line.find("write() failed") != std::string::npos) writes.push_back(line);
      }
      EXPECT_EQ(writes,
                Lines{"E/vek_unix_domain_socket: " + send + ": write() failed, Broken pipe"})
          << Name(kind);
      // The listening socket and the given-up client are still open.
      EXPECT_EQ(hixutil_test::OpenDescriptorCount(), fds + 2) << Name(kind);
    }
    EXPECT_EQ(hixutil_test::OpenDescriptorCount(), fds) << Name(kind);
  }
}

// In the next-client mode a client that leaves makes way for the next one,
// which waited in the backlog meanwhile; each is served from its start.
TEST(ClientsTest, TheNextClientIsServedOnceTheCurrentOneHasGone) {
  for (Kind kind : {Kind::kPoint, Kind::kEvent}) {
    for (bool given_up : {false, true}) {
      std::string what = std::string(Name(kind)) + (given_up ? ", given up" : ", left");
      TempDir dir;
      const std::string path = dir.file("s");
      int fds = hixutil_test::OpenDescriptorCount();
      g_connects = 0;
      std::unique_ptr<UnSocket> socket = MakeSocket(kind, path);
      socket->set_accept_next_client(true);
      ASSERT_EQ(socket->start(), 0);
      const size_t size = hixutil_test::RecordSize(kind);
      int probe = 0;
      Fd first = ConnectUnix(path);
      ASSERT_TRUE(WaitUntilServed(*socket, kind, &probe)) << what;
      Fd second = ConnectUnix(path);
      ASSERT_TRUE(second.valid());
      ASSERT_EQ(hixutil_test::SendStamped(*socket, kind, 1, 1), static_cast<int>(size));
      EXPECT_TRUE(NothingArrives(second.get(), milliseconds(100))) << what;
      if (kind == Kind::kEvent) {
        EXPECT_EQ(g_connects.load(), 1) << what;
        // Half a message from the first client is not the start of the
        // second one's.
        ASSERT_TRUE(hixutil_test::WriteAll(first.get(), std::string("\x01\x01", 2)));
      }
      if (given_up) {
        // The client stops reading: a full buffer and a short wait give up
        // nothing (the stream is whole); a torn record would. Leaving is
        // the common way; a shut-down read end has the same effect.
        shutdown(first.get(), SHUT_RD);
      }
      first.reset();
      // Sends while no client is there fail; then the second is served.
      ASSERT_TRUE(WaitUntilServed(*socket, kind, &probe)) << what;
      StampChecker got(kind);
      for (;;) {
        auto bytes = hixutil_test::ReadExactly(second.get(), size, milliseconds(2000));
        ASSERT_TRUE(bytes.has_value()) << what;
        got.Feed(bytes->data(), bytes->size());
        if (got.received().count(99) != 0) break;
      }
      EXPECT_EQ(got.bad(), 0) << what;
      EXPECT_EQ(got.received().count(1), 0u) << what << ": a record of the first client's";
      if (kind == Kind::kEvent) {
        EXPECT_TRUE(WaitFor([] { return g_connects.load() == 2; })) << what;
        ASSERT_TRUE(hixutil_test::WriteAll(second.get(), std::string("\x00\x00\x00\x07", 4)));
        EXPECT_TRUE(WaitFor([] { return __atomic_load_n(&g_number, __ATOMIC_ACQUIRE) == 7; }))
            << what;
        EXPECT_FALSE(__atomic_load_n(&g_flag1, __ATOMIC_ACQUIRE)) << what;
      }
      socket.reset();
      second.reset();
      unlink(path.c_str());
      EXPECT_EQ(hixutil_test::OpenDescriptorCount(), fds) << what;
    }
  }
}

// The socket file has its mode (and group) before the socket listens; by
// default the mask's.
TEST(ClientsTest, TheSocketFileGetsTheModeAndGroupAsked) {
  struct Case {
    const char* what;
    int mode;  // -1: not asked
    bool group;
  };
  const Case cases[] = {
      {"default", -1, false}, {"0600", 0600, false}, {"0660 and group", 0660, true}};
  // A daemon's mask after start-up: the mode comes whole with the file's
  // creation (what the mask takes away is set afterwards, see
  // socket_file_test.cc).
  hixutil_test::WorkingDirectoryGuard restore;
  const mode_t mask = 0;
  umask(mask);
  for (const Case& c : cases) {
    TempDir dir;
    const std::string path = dir.file("s");
    DataUnSocket socket(path.c_str());
    if (c.mode >= 0) {
      socket.set_socket_mode(static_cast<mode_t>(c.mode),
                             c.group ? getegid() : static_cast<gid_t>(-1));
    }
    // start() listens before it starts the worker; by then the mode holds.
    struct stat at_start = {};
    hixutil_test::HoldThreadCreation([&] { return true; });
    ASSERT_EQ(socket.start(), 0) << c.what;
    ASSERT_EQ(lstat(path.c_str(), &at_start), 0);
    mode_t want = c.mode >= 0 ? static_cast<mode_t>(c.mode) : (0777 & ~mask);
    EXPECT_EQ(at_start.st_mode & 07777, want) << c.what;
    EXPECT_TRUE(S_ISSOCK(at_start.st_mode)) << c.what;
    if (c.group) {
      EXPECT_EQ(at_start.st_gid, getegid()) << c.what;
    }
    EXPECT_TRUE(ConnectUnix(path).valid()) << c.what;
  }
}

}  // namespace
