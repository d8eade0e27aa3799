// The Unix-domain sockets among the others a daemon meets: several of its
// own threads on one socket, clients that leave and come back, other users
// that would connect first.

#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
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

// A data socket's client sends nothing the object reads; in the next-client
// mode the worker still takes in whatever it writes, read after read, and
// keeps serving it: only its leaving makes way for the next.
TEST(ClientsTest, WhatADataClientWritesDoesNotEndItsTurn) {
  TempDir dir;
  const std::string path = dir.file("s");
  std::unique_ptr<UnSocket> socket = MakeSocket(Kind::kPoint, path);
  socket->set_accept_next_client(true);
  ASSERT_EQ(socket->start(), 0);
  int probe = 0;
  Fd client = ConnectUnix(path);
  ASSERT_TRUE(WaitUntilServed(*socket, Kind::kPoint, &probe));
  // Many of the worker's reads' worth.
  ASSERT_TRUE(hixutil_test::WriteAll(client.get(), std::string(4096, 'x')));
  // Once the worker has read it all, nothing waits in the client's queue.
  ASSERT_TRUE(WaitFor([&] {
    int queued = -1;
    return ioctl(client.get(), SIOCOUTQ, &queued) == 0 && queued == 0;
  }));
  const int size = static_cast<int>(hixutil_test::RecordSize(Kind::kPoint));
  EXPECT_EQ(hixutil_test::SendStamped(*socket, Kind::kPoint, 1, 1), size);
  Fd second = ConnectUnix(path);
  ASSERT_TRUE(second.valid());
  EXPECT_EQ(hixutil_test::SendStamped(*socket, Kind::kPoint, 1, 2), size);
  EXPECT_TRUE(NothingArrives(second.get(), milliseconds(50)));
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

// --- Several clients at once (set_max_clients)

// A client that reads all the time, with the count of records so far for
// the test to wait on.
class LiveReader {
 public:
  LiveReader(Fd fd, Kind kind) : fd_(std::move(fd)), checker_(kind), thread_([this] { Run(); }) {}
  ~LiveReader() { Leave(); }
  // Closes the client's end: the daemon sees it leave.
  void Leave() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    fd_.reset();
  }
  size_t records() const { return records_.load(); }
  // The stamps of `thread` received so far, whole and in order (bad() 0).
  std::vector<int> Received(int thread, int* bad) const {
    std::lock_guard<std::mutex> lock(mutex_);
    *bad = checker_.bad() + (checker_.pending() != 0 ? 1 : 0);
    auto found = checker_.received().find(thread);
    return found == checker_.received().end() ? std::vector<int>() : found->second;
  }

 private:
  void Run() {
    char buffer[4096];
    while (!stop_) {
      ssize_t n = recv(fd_.get(), buffer, sizeof(buffer), MSG_DONTWAIT);
      if (n > 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        checker_.Feed(buffer, static_cast<size_t>(n));
        records_.store(checker_.records());
      } else if (n == 0) {
        return;
      } else {
        NothingArrives(fd_.get(), milliseconds(2));
      }
    }
  }
  Fd fd_;
  mutable std::mutex mutex_;
  StampChecker checker_;
  std::atomic<size_t> records_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Sends probe records (thread 99) until every reader has one more record
// than it had: each is served from then on.
bool UntilServed(UnSocket& socket, Kind kind, const std::vector<LiveReader*>& readers, int* probe) {
  std::vector<size_t> before;
  for (LiveReader* r : readers) before.push_back(r->records());
  return WaitFor([&] {
    hixutil_test::SendStamped(socket, kind, 99, (*probe)++);
    for (size_t i = 0; i < readers.size(); ++i) {
      if (readers[i]->records() <= before[i]) return false;
    }
    return true;
  });
}

bool IsRun(const std::vector<int>& got, int from, int to) {
  if (got.size() != static_cast<size_t>(to - from)) return false;
  for (int i = from; i < to; ++i) {
    if (got[i - from] != i) return false;
  }
  return true;
}

// Four clients, one never reading: every client that reads gets every
// record sent while it was there, whole and in order; one leaves (one
// line), one takes its place; the stalled one holds up nobody.
TEST(ManyClientsTest, AStalledClientCostsTheOthersNoRecord) {
  for (Kind kind : {Kind::kPoint, Kind::kEvent}) {
    SCOPED_TRACE(Name(kind));
    TempDir dir;
    const std::string path = dir.file("s");
    std::unique_ptr<UnSocket> socket = MakeSocket(kind, path);
    ASSERT_EQ(socket->set_max_clients(4), 0);
    ASSERT_EQ(socket->start(), 0);
    LogCapture log;
    // The stalled client reads nothing; a small buffer fills at once.
    Fd stalled = ConnectUnix(path);
    ASSERT_TRUE(stalled.valid());
    int small = 1024;
    setsockopt(stalled.get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
    auto a = std::make_unique<LiveReader>(ConnectUnix(path), kind);
    auto b = std::make_unique<LiveReader>(ConnectUnix(path), kind);
    auto c = std::make_unique<LiveReader>(ConnectUnix(path), kind);
    int probe = 0;
    ASSERT_TRUE(UntilServed(*socket, kind, {a.get(), b.get(), c.get()}, &probe));
    // Paced so that the readers keep up: a gap may only be the stalled one's.
    const int size = static_cast<int>(hixutil_test::RecordSize(kind));
    constexpr int kRecords = 3000, kLeaves = 1000, kJoins = 1500;
    std::unique_ptr<LiveReader> e;
    int joined_at = -1;
    for (int i = 0; i < kRecords; ++i) {
      if (i == kLeaves) {
        // b has every record sent so far (the check after the last fifty):
        // it leaves after a whole record. records() would also count the
        // probes, of which a client served earlier may hold more.
        b->Leave();
      }
      if (i == kJoins) {
        e = std::make_unique<LiveReader>(ConnectUnix(path), kind);
        ASSERT_TRUE(UntilServed(*socket, kind, {e.get()}, &probe));
        joined_at = i;
      }
      ASSERT_EQ(hixutil_test::SendStamped(*socket, kind, 1, i), size) << i;
      if (i % 50 == 49) {
        auto has = [i](const LiveReader& r, int from) {
          int ignored;
          return r.Received(1, &ignored).size() >= static_cast<size_t>(i + 1 - from);
        };
        ASSERT_TRUE(WaitFor([&] {
          return has(*a, 0) && has(*c, 0) && (i >= kLeaves || has(*b, 0)) &&
                 (e == nullptr || has(*e, joined_at));
        })) << i;
      }
    }
    int bad = 0;
    EXPECT_TRUE(IsRun(a->Received(1, &bad), 0, kRecords));
    EXPECT_EQ(bad, 0);
    EXPECT_TRUE(IsRun(c->Received(1, &bad), 0, kRecords));
    EXPECT_EQ(bad, 0);
    std::vector<int> got_b = b->Received(1, &bad);
    EXPECT_TRUE(IsRun(got_b, 0, kLeaves)) << got_b.size();
    EXPECT_EQ(bad, 0);
    ASSERT_TRUE(WaitFor([&] {
      int ignored;
      return e->Received(1, &ignored).size() == static_cast<size_t>(kRecords - joined_at);
    }));
    EXPECT_TRUE(IsRun(e->Received(1, &bad), joined_at, kRecords));
    EXPECT_EQ(bad, 0);
    // What the stalled client holds is whole records, in order, with gaps.
    StampChecker held(kind);
    char buffer[4096];
    ssize_t n;
    while ((n = recv(stalled.get(), buffer, sizeof(buffer), MSG_DONTWAIT)) > 0) {
      held.Feed(buffer, static_cast<size_t>(n));
    }
    EXPECT_EQ(held.bad(), 0);
    EXPECT_EQ(held.pending(), 0u);
    EXPECT_LT(held.records(), static_cast<size_t>(kRecords));
    int left = 0;
    for (const std::string& line : log.lines()) {
      // Told by the worker that saw it leave, or by the send that found it
      // gone first; never both.
      for (const char* said :
           {"a client left", "a client was lost", "Broken pipe", "reset by peer"}) {
        if (line.find(said) != std::string::npos) ++left;
      }
    }
    EXPECT_EQ(left, 1) << ::testing::PrintToString(log.lines());
  }
}

// Beyond the limit a connection is closed at once: its client reads an end
// of stream and no record; a place that frees takes the next one.
TEST(ManyClientsTest, AConnectionBeyondTheLimitIsClosedAtOnce) {
  for (Kind kind : {Kind::kPoint, Kind::kEvent}) {
    SCOPED_TRACE(Name(kind));
    TempDir dir;
    const std::string path = dir.file("s");
    std::unique_ptr<UnSocket> socket = MakeSocket(kind, path);
    ASSERT_EQ(socket->set_max_clients(2), 0);
    ASSERT_EQ(socket->start(), 0);
    LogCapture log;
    auto a = std::make_unique<LiveReader>(ConnectUnix(path), kind);
    auto b = std::make_unique<LiveReader>(ConnectUnix(path), kind);
    int probe = 0;
    ASSERT_TRUE(UntilServed(*socket, kind, {a.get(), b.get()}, &probe));
    Fd third = ConnectUnix(path);
    ASSERT_TRUE(third.valid());
    char byte;
    ASSERT_TRUE(WaitFor([&] { return recv(third.get(), &byte, 1, MSG_DONTWAIT) == 0; }));
    // The worker closes the connection, then logs.
    ASSERT_TRUE(WaitFor([&] { return !log.lines().empty(); }));
    Lines lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("thread_func: a client refused: all 2 places are taken"),
              std::string::npos)
        << lines[0];
    a->Leave();
    auto d = std::make_unique<LiveReader>(ConnectUnix(path), kind);
    EXPECT_TRUE(UntilServed(*socket, kind, {b.get(), d.get()}, &probe));
  }
}

// Control messages from two clients, one of them in pieces around the
// other's: each applied whole, in the order each became whole.
TEST(ManyClientsTest, ControlMessagesComeFromEveryClient) {
  TempDir dir;
  const std::string path = dir.file("s");
  bool f1 = false, f2 = false, f3 = false;
  int32_t number = 0;
  ControlUnSocket socket(path.c_str(), dynamic_config{&f1, &f2, &f3, &number}, &CountConnect);
  ASSERT_EQ(socket.set_max_clients(2), 0);
  int connects = g_connects.load();
  ASSERT_EQ(socket.start(), 0);
  Fd one = ConnectUnix(path), two = ConnectUnix(path);
  ASSERT_TRUE(WaitFor([&] { return g_connects.load() == connects + 2; }));
  auto number_is = [&](int32_t n) {
    return WaitFor([&] { return __atomic_load_n(&number, __ATOMIC_ACQUIRE) == n; });
  };
  ASSERT_TRUE(hixutil_test::WriteAll(one.get(), std::string("\x01\x00\x01\x07", 4)));
  ASSERT_TRUE(number_is(7));
  EXPECT_TRUE(__atomic_load_n(&f1, __ATOMIC_ACQUIRE));
  EXPECT_FALSE(__atomic_load_n(&f2, __ATOMIC_ACQUIRE));
  ASSERT_TRUE(hixutil_test::WriteAll(one.get(), std::string("\x00\x01", 2)));
  ASSERT_TRUE(hixutil_test::WriteAll(two.get(), std::string("\x01\x01\x01\xc8", 4)));
  ASSERT_TRUE(number_is(200));
  EXPECT_TRUE(__atomic_load_n(&f1, __ATOMIC_ACQUIRE));
  ASSERT_TRUE(hixutil_test::WriteAll(one.get(), std::string("\x00\xff", 2)));
  ASSERT_TRUE(number_is(255));
  EXPECT_FALSE(__atomic_load_n(&f1, __ATOMIC_ACQUIRE));
  EXPECT_TRUE(__atomic_load_n(&f2, __ATOMIC_ACQUIRE));
  EXPECT_FALSE(__atomic_load_n(&f3, __ATOMIC_ACQUIRE));
}

// The default, and 1 said outright, serve one client: a second connection
// waits unserved, neither closed nor sent anything. set_max_clients()
// refuses what is no count, and once started.
TEST(ManyClientsTest, OneClientUnlessAskedForMore) {
  for (int asked : {0, 1}) {
    SCOPED_TRACE(asked);
    TempDir dir;
    const std::string path = dir.file("s");
    DataUnSocket socket(path.c_str());
    if (asked != 0) {
      ASSERT_EQ(socket.set_max_clients(asked), 0);
    }
    {
      LogCapture log;
      EXPECT_EQ(socket.set_max_clients(0), -1);
      EXPECT_EQ(socket.set_max_clients(-3), -1);
      ASSERT_EQ(log.lines().size(), 2u);
      EXPECT_NE(log.lines()[0].find("set_max_clients: 0 is not a number of clients"),
                std::string::npos);
    }
    ASSERT_EQ(socket.start(), 0);
    EXPECT_EQ(socket.set_max_clients(4), -1);
    EXPECT_EQ(socket.send_point(1, 2, 3, 4, 5, 6, 7), -1);
    Fd first = ConnectUnix(path);
    int probe = 0;
    ASSERT_TRUE(WaitUntilServed(socket, Kind::kPoint, &probe));
    Fd second = ConnectUnix(path);
    ASSERT_TRUE(second.valid());
    EXPECT_EQ(socket.send_point(1, 2, 3, 4, 5, 6, 7), 28);
    EXPECT_TRUE(NothingArrives(second.get(), milliseconds(200)));
  }
}

// With several places, a send that no client takes returns -1: none there,
// or the only one full.
TEST(ManyClientsTest, ASendNoClientTookReturnsMinusOne) {
  TempDir dir;
  const std::string path = dir.file("s");
  DataUnSocket socket(path.c_str());
  ASSERT_EQ(socket.set_max_clients(3), 0);
  ASSERT_EQ(socket.start(), 0);
  EXPECT_EQ(socket.send_point(1, 2, 3, 4, 5, 6, 7), -1);
  Fd client = ConnectUnix(path);
  int probe = 0;
  ASSERT_TRUE(WaitUntilServed(socket, Kind::kPoint, &probe));
  int small = 1024;
  setsockopt(client.get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
  EXPECT_TRUE(WaitFor([&] { return socket.send_point(1, 2, 3, 4, 5, 6, 7) == -1; }));
}
