// DataUnSocket and ControlUnSocket on real Unix-domain sockets in the test's
// own directory.

#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "hixutil/socket.h"
#include "socket/connected.h"
#include "socket/faults.h"
#include "socket/socket_test_util.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace {

using hixutil_test::Connected;
using hixutil_test::ConnectUnix;
using hixutil_test::Fd;
using hixutil_test::Hex;
using hixutil_test::LogCapture;
using hixutil_test::NothingArrives;
using hixutil_test::ReadExactly;
using hixutil_test::Sender;
using hixutil_test::Senders;
using hixutil_test::Targets;
using hixutil_test::TempDir;
using hixutil_test::WaitFor;
using hixutil_test::WriteAll;
using std::chrono::milliseconds;

using Lines = std::vector<std::string>;

// Tests compare whole log lines, so level and tag are checked along with the text.
constexpr char kTag[] = "E/vek_unix_domain_socket: ";

std::string Line(const std::string& text) {
  return kTag + text;
}

bool Exists(const std::string& path) {
  struct stat st;
  // lstat() does not follow links, so a dangling symbolic link at the path would still count as
  // existing.
  return lstat(path.c_str(), &st) == 0;
}

// Shared by all tests here, because the connect callback takes no argument that could tell the
// sockets apart.
std::atomic<int> g_connects{0};
void CountConnect() {
  g_connects.fetch_add(1);
}

// A data socket with a connected client, waited for until the worker has
// accepted it.
struct ConnectedData {
  explicit ConnectedData(const std::string& path) : socket(path.c_str()) {
    // These checks are EXPECT, not ASSERT: a fatal assertion returns from its function, which
    // gtest does not allow in a constructor. A test goes on after a failure here.
    EXPECT_EQ(socket.start(), 0);
    client = ConnectUnix(path);
    EXPECT_TRUE(client.valid());
    // Records sent while the accept is still under way return -1 and are
    // lost; the probe is read away once one went out.
    EXPECT_TRUE(WaitFor([&] { return socket.send_point(0, 0, 0, 0, 0, 0, 0) == 28; }));
    EXPECT_TRUE(ReadExactly(client.get(), 28).has_value());
  }
  DataUnSocket socket;
  Fd client;
};

struct ConnectedControl {
  ConnectedControl(const std::string& path, Targets& targets)
      : socket(path.c_str(), targets.config(), &CountConnect) {
    // Reset before start(), since the worker may run the callback as soon as a client connects; a
    // later reset could wipe out that call.
    g_connects = 0;
    EXPECT_EQ(socket.start(), 0);
    client = ConnectUnix(path);
    EXPECT_TRUE(client.valid());
    // The callback is the sign that the accept is done, so no probe record is needed and the first
    // bytes the client reads are the test's own. Tests send right after this and rely on the
    // client being in place by the time the callback runs.
    EXPECT_TRUE(WaitFor([] { return g_connects.load() == 1; }));
  }
  ControlUnSocket socket;
  Fd client;
};

TEST(DataUnSocketTest, PointRecordsAreLittleEndian32BitValues) {
  struct Case {
    long values[7];
    const char* bytes;
  };
  // The second case covers the edges of the 32-bit range. The lowest value is written as
  // -0x7FFFFFFF - 1 because the literal 0x80000000 is unsigned where int has 32 bits. The byte
  // order shows in 0x12345678, which goes out as 78 56 34 12.
  std::vector<Case> cases = {
      {{1, 2, 3, 4, 5, 6, 7},
       "01 00 00 00 02 00 00 00 03 00 00 00 04 00 00 00 05 00 00 00 06 00 00 00 07 00 00 00"},
      {{-1, 0, 0x7FFFFFFF, -0x7FFFFFFF - 1, 0x12345678, 256, -256},
       "FF FF FF FF 00 00 00 00 FF FF FF 7F 00 00 00 80 78 56 34 12 00 01 00 00 00 FF FF FF"},
  };
  if (sizeof(long) > 4) {
    // Only the low 32 bits of a wider long go on the wire.
    long const high = static_cast<long>(0x100000005LL);
    // In 64 bits this is 0xFFFFFFFEFFFFFFFE. Its low half is 0xFFFFFFFE, or -2, and goes out as FE
    // FF FF FF, while `high` leaves 5.
    long const low = -static_cast<long>(0x100000002LL);
    cases.push_back({{high, low, 0, 0, 0, 0, 0},
                     "05 00 00 00 FE FF FF FF 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
                     "00 00 00"});
  }
  TempDir dir;
  LogCapture log;
  ConnectedData data(dir.file("data"));
  for (const Case& c : cases) {
    const long* v = c.values;
    EXPECT_EQ(data.socket.send_point(v[0], v[1], v[2], v[3], v[4], v[5], v[6]), 28);
    auto got = ReadExactly(data.client.get(), 28);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(Hex(*got), c.bytes);
  }
  EXPECT_EQ(log.lines(), Lines{});
}

TEST(ControlUnSocketTest, EventRecordsAreLittleEndian32BitValues) {
  TempDir dir;
  LogCapture log;
  Targets targets;
  ConnectedControl control(dir.file("control"), targets);
  // Three fields of 4 bytes make 12. The negative value checks the sign bits: -2 becomes FE FF FF
  // FF.
  EXPECT_EQ(control.socket.send_event(1, -2, 0x01020304), 12);
  auto got = ReadExactly(control.client.get(), 12);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(Hex(*got), "01 00 00 00 FE FF FF FF 04 03 02 01");
  EXPECT_EQ(log.lines(), Lines{});
}

TEST(ControlUnSocketTest, ControlMessagesSetTheFourTargets) {
  struct Case {
    std::string message;
    const char* targets;  // flag1 flag2 flag3 number
  };
  // Each message is four bytes, one for each target. A flag byte counts as true when it is not
  // zero, so 0x80 and 0x02 both give 1, and the last byte is unsigned, so 0xFF gives 255 and not
  // -1. The explicit length keeps the zero bytes, at which a plain C string would end.
  const Case cases[] = {
      {std::string("\x80\x00\x01\xFF", 4), "1 0 1 255"},
      {std::string("\x00\x02\x00\x00", 4), "0 1 0 0"},
      {std::string("\x01\x01\x01\x7F", 4), "1 1 1 127"},
  };
  TempDir dir;
  LogCapture log;
  Targets targets;
  ConnectedControl control(dir.file("control"), targets);
  for (const Case& c : cases) {
    ASSERT_TRUE(WriteAll(control.client.get(), c.message));
    // Waits for each message before sending the next; otherwise a later one could overwrite the
    // state that this case expects before it was seen.
    EXPECT_TRUE(targets.reach(c.targets)) << Hex(c.message) << " gave " << targets.now();
  }
  EXPECT_EQ(g_connects.load(), 1);
  EXPECT_EQ(log.lines(), Lines{});
}

TEST(ControlUnSocketTest, MessageInTwoPiecesIsAppliedOnceWhole) {
  TempDir dir;
  LogCapture log;
  Targets targets;
  ConnectedControl control(dir.file("control"), targets);
  const std::string before = targets.now();
  ASSERT_TRUE(WriteAll(control.client.get(), std::string("\x01\x01", 2)));
  // That nothing happens can only be checked by waiting: the pause gives the worker time to
  // receive the first half and, if it were wrong, to apply it.
  std::this_thread::sleep_for(milliseconds(50));
  EXPECT_EQ(targets.now(), before);
  // The second half completes the message 01 01 01 09. Had the worker dropped the first two bytes,
  // it would still be waiting for two more and the targets would not change.
  ASSERT_TRUE(WriteAll(control.client.get(), std::string("\x01\x09", 2)));
  EXPECT_TRUE(targets.reach("1 1 1 9")) << targets.now();
  EXPECT_EQ(log.lines(), Lines{});
}

TEST(ControlUnSocketTest, ClientLeavingEndsTheWorkerAndKeepsTheTargets) {
  signal(SIGPIPE, SIG_DFL);  // a raised SIGPIPE would end this test's process
  TempDir dir;
  LogCapture log;
  Targets targets;
  const std::string path = dir.file("control");
  ConnectedControl control(path, targets);
  ASSERT_TRUE(WriteAll(control.client.get(), std::string("\x01\x00\x01\x2A", 4)));
  // The message must be applied before the client closes, so that the later check compares against
  // values that differ from the starting ones.
  ASSERT_TRUE(targets.reach("1 0 1 42"));
  control.client.reset();
  // A closed stream makes recv() return 0, which is not an error, so the error text in the line is
  // the one for errno 0.
  const Lines ended = {Line("thread_func: recv() failed, Success")};
  ASSERT_TRUE(WaitFor([&] { return log.lines() == ended; }))
      << ::testing::PrintToString(log.lines());
  EXPECT_EQ(targets.now(), "1 0 1 42");

  // No later client is accepted: its messages change nothing.
  Fd later = ConnectUnix(path);
  ASSERT_TRUE(later.valid());
  ASSERT_TRUE(WriteAll(later.get(), std::string("\x00\x01\x00\x07", 4)));
  std::this_thread::sleep_for(milliseconds(50));
  EXPECT_EQ(targets.now(), "1 0 1 42");
  EXPECT_EQ(g_connects.load(), 1);

  // The descriptor of the client that left stays; writing to it fails.
  EXPECT_EQ(control.socket.send_event(1, 2, 3), -1);
  EXPECT_EQ(log.lines(), (Lines{ended[0], Line("send_event: write() failed, Broken pipe")}));
}

TEST(DataUnSocketTest, WritingToAClientThatLeftFailsWithoutSigpipe) {
  // A process inherits an ignored SIGPIPE from its parent, which would hide a raised one. With the
  // default action restored, such a signal would end the test.
  signal(SIGPIPE, SIG_DFL);
  TempDir dir;
  LogCapture log;
  ConnectedData data(dir.file("data"));
  data.client.reset();
  // On a Unix-domain socket the first write after the peer has closed already fails with EPIPE, so
  // no warm-up send is needed.
  EXPECT_EQ(data.socket.send_point(1, 2, 3, 4, 5, 6, 7), -1);
  EXPECT_EQ(log.lines(), Lines{Line("send_point: write() failed, Broken pipe")});
}

TEST(DataUnSocketTest, OnlyTheFirstClientIsAccepted) {
  TempDir dir;
  LogCapture log;
  const std::string path = dir.file("data");
  ConnectedData data(path);
  Fd second = ConnectUnix(path);  // waits in the backlog
  ASSERT_TRUE(second.valid());
  // The full 28 bytes and the read below show that the record went to the first client; the quiet
  // check then shows that it was not sent to the waiting one as well.
  EXPECT_EQ(data.socket.send_point(9, 9, 9, 9, 9, 9, 9), 28);
  EXPECT_TRUE(ReadExactly(data.client.get(), 28).has_value());
  EXPECT_TRUE(NothingArrives(second.get(), milliseconds(50)));
  EXPECT_EQ(log.lines(), Lines{});
}

TEST(ControlUnSocketTest, OnlyTheFirstClientIsAcceptedAndConnectRunsOnce) {
  TempDir dir;
  LogCapture log;
  Targets targets;
  const std::string path = dir.file("control");
  ConnectedControl control(path, targets);
  Fd second = ConnectUnix(path);
  ASSERT_TRUE(second.valid());
  // The waiting client writes first and with other values, so reading it by mistake would show as
  // "1 1 1 1" instead of "0 0 0 2".
  ASSERT_TRUE(WriteAll(second.get(), std::string("\x01\x01\x01\x01", 4)));
  ASSERT_TRUE(WriteAll(control.client.get(), std::string("\x00\x00\x00\x02", 4)));
  EXPECT_TRUE(targets.reach("0 0 0 2"));
  // The expected state has been reached, but a wrong message could still follow it, so the targets
  // are checked again after a pause.
  std::this_thread::sleep_for(milliseconds(50));
  EXPECT_EQ(targets.now(), "0 0 0 2");
  EXPECT_EQ(control.socket.send_event(4, 5, 6), 12);
  EXPECT_TRUE(ReadExactly(control.client.get(), 12).has_value());
  EXPECT_TRUE(NothingArrives(second.get(), milliseconds(50)));
  EXPECT_EQ(g_connects.load(), 1);
  EXPECT_EQ(log.lines(), Lines{});
}

TEST(ControlUnSocketTest, ConnectCallbackIsOptional) {
  TempDir dir;
  LogCapture log;
  Targets targets;
  const std::string path = dir.file("control");
  ControlUnSocket control(path.c_str(), targets.config(), nullptr);
  ASSERT_EQ(control.start(), 0);
  Fd client = ConnectUnix(path);
  // Without a callback there is no sign of the accept. None is needed: bytes written earlier wait
  // in the kernel until the worker reads them.
  ASSERT_TRUE(WriteAll(client.get(), std::string("\x01\x01\x01\x03", 4)));
  EXPECT_TRUE(targets.reach("1 1 1 3"));
  EXPECT_EQ(log.lines(), Lines{});
}

TEST(ControlUnSocketTest, NullTargetsAreSkipped) {
  TempDir dir;
  LogCapture log;
  Targets targets;
  const std::string path = dir.file("control");
  ControlUnSocket control(path.c_str(), {&targets.flag1, nullptr, nullptr, &targets.number},
                          nullptr);
  ASSERT_EQ(control.start(), 0);
  Fd client = ConnectUnix(path);
  ASSERT_TRUE(WriteAll(client.get(), std::string("\x01\x00\x01\x03", 4)));
  // The message asks for 1 0 1 3. The second and third flags have no target, so they keep their
  // starting values 1 and 0, both the opposite of what was sent, and a write to them would show.
  EXPECT_TRUE(targets.reach("1 1 0 3"));
  EXPECT_EQ(log.lines(), Lines{});
}

TEST(UnSocketTest, SendsBeforeAClientReturnMinusOneSilently) {
  TempDir dir;
  LogCapture log;
  Targets targets;
  DataUnSocket data(dir.file("data").c_str());
  ControlUnSocket control(dir.file("control").c_str(), targets.config(), &CountConnect);
  // Run in two states, before start() and after it without a client. Both must give the same -1,
  // and the empty log at the end shows that neither counts as an error worth a line.
  auto sends = [&] {
    EXPECT_EQ(data.send_point(1, 2, 3, 4, 5, 6, 7), -1);
    EXPECT_EQ(control.send_event(1, 2, 3), -1);
  };
  sends();  // not started
  ASSERT_EQ(data.start(), 0);
  ASSERT_EQ(control.start(), 0);
  sends();  // started, no client
  EXPECT_EQ(log.lines(), Lines{});
}

TEST(UnSocketTest, GetConfigReturnsTheGivenPointers) {
  TempDir dir;
  Targets targets;
  ControlUnSocket control(dir.file("control").c_str(), targets.config(), nullptr);
  dynamic_config got = control.get_config();
  // Compares addresses, not values: the caller must get back the very variables that the worker
  // writes to.
  EXPECT_EQ(got.flag1, &targets.flag1);
  EXPECT_EQ(got.flag2, &targets.flag2);
  EXPECT_EQ(got.flag3, &targets.flag3);
  EXPECT_EQ(got.number, &targets.number);
}

TEST(UnSocketTest, GetScoketFdIsTheListeningDescriptor) {
  TempDir dir;
  const std::string path = dir.file("data");
  DataUnSocket data(path.c_str());
  EXPECT_EQ(data.get_scoket_fd(), -1);
  ASSERT_EQ(data.start(), 0);
  int fd = data.get_scoket_fd();
  ASSERT_GE(fd, 0);
  sockaddr_un bound = {};
  socklen_t length = sizeof(bound);
  ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length), 0);
  EXPECT_EQ(bound.sun_family, AF_UNIX);
  EXPECT_EQ(std::string(bound.sun_path), path);
  // The worker may call listen() only after start() has returned, so the flag is polled.
  // SO_ACCEPTCONN reads 1 once the socket is listening.
  EXPECT_TRUE(WaitFor([&] {
    int listening = 0;
    socklen_t size = sizeof(listening);
    return getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) == 0 && listening == 1;
  }));
}

// Only a stale socket file (nobody listens: a connect is refused) is
// removed; a running daemon's socket or a file someone keeps stays, and
// start() says which.
TEST(UnSocketTest, ConstructionRemovesOnlyAStaleSocket) {
  struct Case {
    const char* what;
    bool removed;
    const char* start_line;  // the line of start(), when it fails
  };
  const Case cases[] = {
      {"stale socket", true, nullptr},
      {"live socket", false,
       "start: bind() failed, Address already in use (a live socket is at the path)"},
      {"regular file", false,
       "start: bind() failed, Address already in use (a file that is not a socket is at the path)"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    Targets targets;
    const std::string path = dir.file("s");
    std::unique_ptr<DataUnSocket> live;
    if (std::string(c.what) == "regular file") {
      dir.write("s", "kept");
    } else {
      live = std::make_unique<DataUnSocket>(path.c_str());
      ASSERT_EQ(live->start(), 0);
      ASSERT_TRUE(WaitFor([&] { return ConnectUnix(path).valid(); }));
      if (c.removed) live.reset();  // the file stays, nobody listens
    }
    ASSERT_TRUE(Exists(path)) << c.what;
    LogCapture log;
    for (int kind = 0; kind < 2; ++kind) {
      std::unique_ptr<UnSocket> socket;
      if (kind == 0) {
        socket = std::make_unique<DataUnSocket>(path.c_str());
      } else {
        socket = std::make_unique<ControlUnSocket>(path.c_str(), targets.config(), nullptr);
      }
      EXPECT_EQ(Exists(path), !c.removed) << c.what;
      if (c.removed) {
        EXPECT_EQ(socket->start(), 0) << c.what;
        socket.reset();
        unlink(path.c_str());  // the next kind finds a stale socket again
        DataUnSocket stale(path.c_str());
        ASSERT_EQ(stale.start(), 0);
        ASSERT_TRUE(ConnectUnix(path).valid());
        continue;
      }
      EXPECT_EQ(socket->start(), -1) << c.what;
      if (std::string(c.what) == "regular file") {
        EXPECT_EQ(hixutil_test::ReadFile(path), "kept");
      }
    }
    Lines expected;
    if (c.start_line != nullptr) expected = {Line(c.start_line), Line(c.start_line)};
    EXPECT_EQ(log.lines(), expected) << c.what;
  }
}

// A second object at the path of one that serves a single client tells
// that the socket is live without connecting to it, which would take the
// first object's one client place: the first one's real client still gets
// its records.
TEST(UnSocketTest, ASecondObjectAtTheSamePathLeavesTheClientPlaceAlone) {
  TempDir dir;
  const std::string path = dir.file("s");
  DataUnSocket first(path.c_str());
  ASSERT_EQ(first.start(), 0);
  ASSERT_TRUE(WaitFor([&] {
    int listening = 0;
    socklen_t size = sizeof(listening);
    return getsockopt(first.get_scoket_fd(), SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) == 0 &&
           listening == 1;
  }));
  LogCapture log;
  {
    DataUnSocket second(path.c_str());
    EXPECT_TRUE(Exists(path));
    EXPECT_EQ(second.start(), -1);
  }
  Fd client = ConnectUnix(path);
  ASSERT_TRUE(client.valid());
  ASSERT_TRUE(WaitFor([&] { return first.send_point(1, 2, 3, 4, 5, 6, 7) == 28; }));
  auto got = ReadExactly(client.get(), 28);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(Hex(*got).substr(0, 11), "01 00 00 00");
  EXPECT_EQ(
      log.lines(),
      Lines{Line("start: bind() failed, Address already in use (a live socket is at the path)")});
}

TEST(UnSocketTest, PathsLongerThan107CharactersAreRefused) {
  TempDir dir;
  // The last length that fits with its terminating zero, the first that does not, and one far
  // beyond.
  for (size_t length : {107u, 108u, 150u}) {
    LogCapture log;
    const std::string prefix = dir.path() + "/";
    // Keeps the subtraction below from wrapping around and leaves at least 8 characters for the
    // name, even at the shortest length.
    ASSERT_LT(prefix.size(), 100u) << "the temporary directory leaves no room for the name";
    const std::string path = prefix + std::string(length - prefix.size(), 'p');
    // A file of the name that cutting the path to 107 characters would give.
    const std::string cut = path.substr(0, 107);
    // A socket that cut the path instead of refusing it would remove this file in its constructor,
    // so the file's contents are checked at the end.
    if (length > 107) dir.write(cut.substr(prefix.size()), "unrelated");
    int fds = hixutil_test::OpenDescriptorCount();
    DataUnSocket data(path.c_str());
    if (length == 107) {
      ASSERT_EQ(data.start(), 0);
      EXPECT_TRUE(ConnectUnix(path).valid());
      EXPECT_EQ(log.lines(), Lines{});
      // All names consist of the same letter, so this path equals `cut` for the longer lengths.
      // The socket file must go before the next pass writes a plain file there.
      unlink(path.c_str());
      continue;
    }
    EXPECT_EQ(data.start(), -1) << length;
    EXPECT_EQ(data.get_scoket_fd(), -1) << length;
    // An unchanged count shows that the path is refused without leaving a socket open.
    EXPECT_EQ(hixutil_test::OpenDescriptorCount(), fds) << length;
    EXPECT_EQ(hixutil_test::ReadFile(cut), "unrelated") << length;
    // The constructor cannot return an error and only logs; start() then logs the reason again and
    // returns -1.
    EXPECT_EQ(log.lines(), (Lines{Line("UnSocket: socket_path is too long"),
                                  Line("start: socket_path is too long")}))
        << length;
    unlink(cut.c_str());
  }
}

// A null path, and an empty one, which would bind a nameless abstract
// socket that no client can reach.
TEST(UnSocketTest, NullAndEmptyPathsAreRefusedWithoutBinding) {
  // The cast gives both elements the type const char*; a bare nullptr beside a string literal
  // would leave the list's type undeducible.
  for (const char* path : {static_cast<const char*>(nullptr), ""}) {
    const std::string why = path == nullptr ? "null" : "empty";
    LogCapture log;
    Targets targets;
    int fds = hixutil_test::OpenDescriptorCount();
    DataUnSocket data(path);
    ControlUnSocket control(path, targets.config(), nullptr);
    EXPECT_EQ(data.start(), -1);
    EXPECT_EQ(control.start(), -1);
    EXPECT_EQ(data.get_scoket_fd(), -1);
    EXPECT_EQ(control.get_scoket_fd(), -1);
    EXPECT_EQ(hixutil_test::OpenDescriptorCount(), fds);
    // Both objects are built before either is started, so the two constructor lines come first and
    // the two start() lines after them.
    EXPECT_EQ(
        log.lines(),
        (Lines{Line("UnSocket: socket_path is " + why), Line("UnSocket: socket_path is " + why),
               Line("start: socket_path is " + why), Line("start: socket_path is " + why)}))
        << why;
  }
}

TEST(UnSocketTest, BindFailureKeepsTheSocketOpen) {
  TempDir dir;
  LogCapture log;
  DataUnSocket data(dir.file("missing/data").c_str());
  EXPECT_EQ(data.start(), -1);
  // socket() had succeeded before bind() failed on the missing directory, and that descriptor
  // stays open. The retry test below counts on it.
  EXPECT_GE(data.get_scoket_fd(), 0);
  EXPECT_EQ(data.send_point(1, 2, 3, 4, 5, 6, 7), -1);
  EXPECT_EQ(log.lines(), Lines{Line("start: bind() failed, No such file or directory")});
}

TEST(UnSocketTest, SocketFailureIsReported) {
  TempDir dir;
  LogCapture log;
  DataUnSocket data(dir.file("data").c_str());
  // A first member call outside the limit: a sanitizer's check of the
  // object's type may need a descriptor of its own the first time.
  EXPECT_EQ(data.get_scoket_fd(), -1);
  {
    // The block keeps the limit to the one call. socket() is the first thing there to need a
    // descriptor and fails with EMFILE; the checks afterwards may open descriptors again.
    hixutil_test::NoMoreDescriptors limit;
    EXPECT_EQ(data.start(), -1);
  }
  EXPECT_EQ(data.get_scoket_fd(), -1);
  EXPECT_EQ(log.lines(), Lines{Line("start: socket() failed, Too many open files")});
}

// A client that connects the moment start() has returned is queued, never
// refused: the socket listens before the worker exists. One connect each,
// with no retry, for many fresh objects of both kinds.
TEST(UnSocketTest, AClientMayConnectAsSoonAsStartReturns) {
  TempDir dir;
  LogCapture log;
  Targets targets;
  for (int i = 0; i < 100; ++i) {
    const std::string path = dir.file("s" + std::to_string(i));
    // Declared first, so closed last: a control socket destroyed before its
    // client leaves logs nothing about the leaving.
    Fd client;
    std::unique_ptr<UnSocket> socket;
    if (i % 2 == 0) {
      socket.reset(new DataUnSocket(path.c_str()));
    } else {
      socket.reset(new ControlUnSocket(path.c_str(), targets.config(), nullptr));
    }
    ASSERT_EQ(socket->start(), 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    memcpy(address.sun_path, path.c_str(), path.size() + 1);
    client = Fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_EQ(connect(client.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0)
        << path << ": " << strerror(errno);
  }
  EXPECT_EQ(log.lines(), Lines{});
}

TEST(UnSocketTest, SecondStartIsRefused) {
  TempDir dir;
  LogCapture log;
  DataUnSocket data(dir.file("data").c_str());
  ASSERT_EQ(data.start(), 0);
  int fd = data.get_scoket_fd();
  EXPECT_EQ(data.start(), -1);
  // The refused call must leave the running socket alone: same descriptor, no second one in its
  // place.
  EXPECT_EQ(data.get_scoket_fd(), fd);
  EXPECT_EQ(log.lines(), Lines{Line("start: already started")});
}

TEST(UnSocketTest, StartAfterAFailedBindReplacesTheSocket) {
  TempDir dir;
  LogCapture log;
  const std::string sub = dir.file("sub");
  const std::string path = sub + "/data";
  DataUnSocket data(path.c_str());
  ASSERT_EQ(data.start(), -1);
  // Counted after the failed start, so the number includes the socket it left open. An equal count
  // after the second start means that one was closed and one opened; a leak would show as one
  // more.
  int fds = hixutil_test::OpenDescriptorCount();
  ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
  ASSERT_EQ(data.start(), 0);
  EXPECT_EQ(hixutil_test::OpenDescriptorCount(), fds);
  EXPECT_TRUE(ConnectUnix(path).valid());
  EXPECT_EQ(log.lines(), Lines{Line("start: bind() failed, No such file or directory")});
}

TEST(UnSocketTest, AFailedThreadCreationIsUndoneAndStartMayBeRetried) {
  TempDir dir;
  LogCapture log;
  Targets targets;
  const std::string data_path = dir.file("data");
  const std::string control_path = dir.file("control");
  DataUnSocket data(data_path.c_str());
  ControlUnSocket control(control_path.c_str(), targets.config(), nullptr);
  struct Case {
    UnSocket* socket;
    std::string path;
  };
  for (const Case& c : {Case{&data, data_path}, Case{&control, control_path}}) {
    int fds = hixutil_test::OpenDescriptorCount();
    hixutil_test::FailThreadCreation(1, EAGAIN);
    // Here start() returns the error number of the thread creation itself, a positive value, where
    // its other failures return -1.
    EXPECT_EQ(c.socket->start(), EAGAIN) << c.path;
    EXPECT_EQ(c.socket->get_scoket_fd(), -1) << c.path;
    // bind() had already created the file. If it stayed, the retry below would fail because the
    // address is in use.
    EXPECT_FALSE(Exists(c.path)) << c.path;
    EXPECT_EQ(hixutil_test::OpenDescriptorCount(), fds) << c.path;
    ASSERT_EQ(c.socket->start(), 0) << c.path;
  }
  Fd data_client = ConnectUnix(data_path);
  // A zero from start() does not prove that a worker runs. A record going out and a control
  // message being applied do, once for each kind of socket.
  EXPECT_TRUE(WaitFor([&] { return data.send_point(1, 2, 3, 4, 5, 6, 7) == 28; }));
  Fd control_client = ConnectUnix(control_path);
  ASSERT_TRUE(WriteAll(control_client.get(), std::string("\x01\x01\x01\x04", 4)));
  EXPECT_TRUE(targets.reach("1 1 1 4"));
  EXPECT_EQ(log.lines(), Lines{});
}

TEST(UnSocketTest, AClientThatDoesNotReadNeverHoldsUpTheSender) {
  for (const Sender& sender : Senders()) {
    TempDir dir;
    Targets targets;
    Connected c(sender, dir.file("s"), targets);
    LogCapture log;
    const std::string stall =
        Line(std::string(sender.what) + ": write() failed, Resource temporarily unavailable");
    int next = 1;
    auto whole = std::chrono::steady_clock::now();
    // Sends more than the client's buffer holds, twice, with the client
    // reading everything in between; every send returns at once.
    for (int round = 0; round < 2; ++round) {
      std::vector<int> sent;
      int dropped = 0;
      auto begin = std::chrono::steady_clock::now();
      for (int i = 0; i < 3000; ++i, ++next) {
        int result = c.send(next);
        if (result == static_cast<int>(sender.size)) {
          sent.push_back(next);
        } else {
          EXPECT_EQ(result, -1) << sender.what;
          ++dropped;
        }
      }
      EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(5)) << sender.what;
      EXPECT_GT(dropped, 0) << sender.what;
      EXPECT_EQ(c.drain(), sent) << sender.what;
      ASSERT_EQ(c.send(next), static_cast<int>(sender.size)) << sender.what;
      EXPECT_EQ(c.drain(), std::vector<int>{next++}) << sender.what;
    }
    // The first drop's line at once, then at most one a second (a slow
    // machine may take more than one for both rounds): a stall's, or the
    // count of drops held back, told by a record that went out a second
    // or more after the last line.
    auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - whole);
    Lines lines = log.lines();
    ASSERT_FALSE(lines.empty()) << sender.what;
    EXPECT_EQ(lines[0], stall) << sender.what;
    EXPECT_LE(lines.size(), static_cast<size_t>(seconds.count()) + 1) << sender.what;
    const std::string held = Line(std::string(sender.what) + ": ");
    for (const std::string& line : lines) {
      bool told = line.rfind(held, 0) == 0 &&
                  line.find(" more records not sent since the last line") != std::string::npos;
      EXPECT_TRUE(line.rfind(stall, 0) == 0 || told) << line;
    }
  }
}

TEST(UnSocketTest, TheBlockingModeWaitsUpToItsBound) {
  for (const Sender& sender : Senders()) {
    TempDir dir;
    Targets targets;
    Connected c(sender, dir.file("s"), targets);
    LogCapture log;
    int next = 1;
    std::vector<int> sent;
    while (c.send(next) == static_cast<int>(sender.size)) sent.push_back(next++);
    ++next;  // the record that found no room
    // The client still reads nothing: the send waits its bound, then drops
    // the record.
    constexpr int kWaitMs = 300;
    c.socket->set_send_wait(kWaitMs);
    auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(c.send(next++), -1) << sender.what;
    auto took = std::chrono::steady_clock::now() - begin;
    EXPECT_GE(took, milliseconds(kWaitMs)) << sender.what;
    EXPECT_LT(took, milliseconds(kWaitMs + 2000)) << sender.what;
    // With a reader that comes within the bound, the record goes out.
    c.socket->set_send_wait(10000);
    std::vector<int> got;
    std::thread reader([&] {
      std::this_thread::sleep_for(milliseconds(100));
      got = c.drain();
    });
    sent.push_back(next);
    EXPECT_EQ(c.send(next++), static_cast<int>(sender.size)) << sender.what;
    reader.join();
    std::vector<int> rest = c.drain();
    got.insert(got.end(), rest.begin(), rest.end());
    EXPECT_EQ(got, sent) << sender.what;
    // One stall, one line; the record dropped after the wait is held back
    // within the second, and told by the record that went out if that came
    // a second or more later (on a slow machine).
    Lines stalled = {
        Line(std::string(sender.what) + ": write() failed, Resource temporarily unavailable")};
    if (log.lines().size() == 2) {
      stalled.push_back(
          Line(std::string(sender.what) + ": 1 more records not sent since the last line"));
    }
    EXPECT_EQ(log.lines(), stalled);
  }
}

// The callback takes no argument, so the object it must delete is passed through this variable.
ControlUnSocket* g_self_destroying = nullptr;
std::atomic<bool> g_self_destroyed{false};
void DestroyFromTheWorker() {
  delete g_self_destroying;
  g_self_destroying = nullptr;
  // Set last, once the destructor has returned. A test that sees true therefore knows that the
  // object is gone and that the pointer has been cleared.
  g_self_destroyed = true;
}

TEST(ControlUnSocketTest, ACallbackMayDestroyTheObject) {
  struct Case {
    const char* what;
    bool during_start;  // the callback runs before start() has returned
  };
  for (const Case& c :
       {Case{"after start() returned", false}, Case{"while start() is still returning", true}}) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    LogCapture log;
    Targets targets;
    const std::string path = dir.file("control");
    const std::set<pid_t> tasks = hixutil_test::TasksSettled();
    int fds = hixutil_test::OpenDescriptorCount();
    g_self_destroyed = false;
    g_self_destroying = new ControlUnSocket(path.c_str(), targets.config(), &DestroyFromTheWorker);
    Fd client;
    std::thread connector;
    if (c.during_start) {
      connector = std::thread([&] { client = ConnectUnix(path); });
      hixutil_test::HoldThreadCreation([] { return g_self_destroyed.load(); });
    }
    // The object may be gone when start() returns.
    ASSERT_EQ(g_self_destroying->start(), 0);
    if (c.during_start) {
      connector.join();
    } else {
      client = ConnectUnix(path);
    }
    ASSERT_TRUE(client.valid());
    ASSERT_TRUE(WaitFor([] { return g_self_destroyed.load(); }));
    // The worker ended, and the object's descriptors are closed.
    EXPECT_TRUE(hixutil_test::TasksBackTo(tasks)) << hixutil_test::TasksSince(tasks);
    client.reset();
    EXPECT_TRUE(WaitFor([&] { return hixutil_test::OpenDescriptorCount() <= fds; }));
    EXPECT_EQ(log.lines(), Lines{});
  }
}

TEST(ControlUnSocketTest, DestroyedBeforeAClientItNeverCallsBack) {
  TempDir dir;
  LogCapture log;
  Targets targets;
  g_connects = 0;
  auto before = hixutil_test::TasksSettled();
  {
    ControlUnSocket control(dir.file("control").c_str(), targets.config(), &CountConnect);
    ASSERT_EQ(control.start(), 0);
    pid_t worker = hixutil_test::NewTask(before);
    ASSERT_NE(worker, 0);
    // Makes sure that the worker is already blocked waiting for a client when the block ends, so
    // the destructor has to end that wait rather than meet a thread that has not got there yet.
    ASSERT_TRUE(hixutil_test::WaitUntilSleeping(worker));
  }
  EXPECT_EQ(g_connects.load(), 0);
  EXPECT_EQ(log.lines(), Lines{});
}

// An accept() that fails with an error that may pass is tried again after
// a pause, and the client that comes later is served. Here the kernel's own
// EAGAIN: a receive timeout on the listening socket makes accept() give up
// waiting.
TEST(DataUnSocketTest, AnAcceptThatTimesOutIsTriedAgain) {
  hixutil_test::InterruptingSignal interrupting;
  TempDir dir;
  LogCapture log;
  const std::string path = dir.file("data");
  auto before = hixutil_test::TasksSettled();
  DataUnSocket data(path.c_str());
  ASSERT_EQ(data.start(), 0);
  pid_t worker = hixutil_test::NewTask(before);
  ASSERT_NE(worker, 0);
  // The worker may already wait in accept() without the timeout, so a
  // signal makes it enter accept() again and pick the timeout up.
  timeval timeout = {0, 1000};
  ASSERT_EQ(setsockopt(data.get_scoket_fd(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout)),
            0);
  const std::string failed =
      Line("thread_func: accept() failed, Resource temporarily unavailable; retrying");
  EXPECT_TRUE(WaitFor([&] {
    hixutil_test::SignalThread(worker, interrupting.kSignal);
    return !log.lines().empty();
  }));
  timeval none = {0, 0};
  ASSERT_EQ(setsockopt(data.get_scoket_fd(), SOL_SOCKET, SO_RCVTIMEO, &none, sizeof(none)), 0);
  Fd client = ConnectUnix(path);
  ASSERT_TRUE(client.valid());
  EXPECT_TRUE(WaitFor([&] { return data.send_point(1, 2, 3, 4, 5, 6, 7) == 28; }));
  EXPECT_TRUE(ReadExactly(client.get(), 28).has_value());
  // The first failure at once, then at most a line a second; the count of
  // the rest comes with the accept that succeeds.
  Lines lines = log.lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], failed);
  for (const std::string& line : lines) {
    EXPECT_EQ(line.rfind(Line("thread_func: accept() failed"), 0), 0u) << line;
  }
}

}  // namespace
