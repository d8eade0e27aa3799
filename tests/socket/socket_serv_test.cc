// SocketServ on real UDP sockets, on the loopback address only.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "hixutil/log_sink.h"
#include "hixutil/socket.h"
#include "socket/faults.h"
#include "socket/socket_test_util.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace {

using hixutil_test::Fd;
using hixutil_test::Hex;
using hixutil_test::LogCapture;
using hixutil_test::ReceiveDatagram;
using hixutil_test::Register;
using hixutil_test::SendDatagram;
using hixutil_test::StartedServer;
using hixutil_test::UdpClient;
using hixutil_test::WaitFor;
using std::chrono::milliseconds;

using Lines = std::vector<std::string>;

std::string Line(const std::string& text) {
  return "W/vek_socket_serv: " + text;
}

// A started server and a registered client.
struct Registered {
  // EXPECT_* rather than ASSERT_*: the fatal macros return from the function, which a constructor
  // does not allow.
  Registered() {
    server = StartedServer(&port);
    EXPECT_NE(server, nullptr);
    client = UdpClient();
    EXPECT_TRUE(Register(*server, port, client.get()));
  }
  std::unique_ptr<SocketServ> server;
  // Already 0 when the constructor body passes its address to StartedServer(); afterwards it holds
  // the port that the server is bound to.
  int port = 0;
  Fd client;
};

// One send and its outcome with a registered client: `size` is the expected result and `bytes` the
// datagram in hex. The failure tests reuse `send` alone and expect -1. `what` labels messages and
// is also the key by which AFailedSendIsLoggedWithTheOperationsName picks its cases.
struct SendCase {
  const char* what;
  std::function<int(SocketServ&)> send;
  int size;
  const char* bytes;
};

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

const std::vector<SendCase>& SendCases() {
  static const std::vector<SendCase> cases = {
      {"gesture", [](SocketServ& s) { return s.SendGesture(1, -1); }, 8, "01 00 00 00 FF FF FF FF"},
      {"point", [](SocketServ& s) { return s.SendPoint(1, 2, 3, 4, 5); }, 20,
       "01 00 00 00 02 00 00 00 03 00 00 00 04 00 00 00 05 00 00 00"},
      {"point limits",
       [](SocketServ& s) { return s.SendPoint(-2147483647 - 1, 2147483647, 0x01020304, -2, 0); },
       20, "00 00 00 80 FF FF FF 7F 04 03 02 01 FE FF FF FF 00 00 00 00"},
      {"hover", [](SocketServ& s) { return s.SendHover(5, 1.5f, -1.5f, 40000.0f); }, 7,
       "05 02 00 FE FF 40 9C"},
      {"hover low byte", [](SocketServ& s) { return s.SendHover(300, 0, 0, 0); }, 7,
       "2C 00 00 00 00 00 00"},
      {"hover no scale", [](SocketServ& s) { return s.SendHover(-1, 12.4f, -12.4f, 0.49f); }, 7,
       "FF 0C 00 F4 FF 00 00"},
      {"hover wraps", [](SocketServ& s) { return s.SendHover(0, 32767.5f, 65536.0f, -32769.0f); },
       7, "00 00 80 00 00 FF 7F"},
      // Beyond 32 bits the value is the nearest 32-bit limit: INT32_MAX keeps
      // FF FF, INT32_MIN keeps 00 00.
      {"hover 32-bit limits", [](SocketServ& s) { return s.SendHover(0, 3e9f, -3e9f, kNaN); }, 7,
       "00 FF FF 00 00 00 00"},
      {"hover infinities", [](SocketServ& s) { return s.SendHover(0, kInf, -kInf, 2147483520.0f); },
       7, "00 FF FF 00 00 80 FF"},
      {"azimuth", [](SocketServ& s) { return s.SendAzimuth(1, 2, 359.5f); }, 4, "01 02 68 01"},
      {"azimuth half up", [](SocketServ& s) { return s.SendAzimuth(1, 2, 2.5f); }, 4,
       "01 02 03 00"},
      {"azimuth half down", [](SocketServ& s) { return s.SendAzimuth(1, 2, -2.5f); }, 4,
       "01 02 FD FF"},
      {"azimuth low bytes", [](SocketServ& s) { return s.SendAzimuth(257, -1, kNaN); }, 4,
       "01 FF 00 00"},
  };
  return cases;
}

TEST(SocketServTest, DatagramsAreByteExact) {
  LogCapture log;
  Registered r;
  // Each datagram is read before the next send, so a wrong one is blamed on its own case.
  for (const SendCase& c : SendCases()) {
    EXPECT_EQ(c.send(*r.server), c.size) << c.what;
    auto got = ReceiveDatagram(r.client.get());
    ASSERT_TRUE(got.has_value()) << c.what;
    EXPECT_EQ(Hex(got->bytes), c.bytes) << c.what;
    // The datagram must come from the port that the client wrote to, so the server sends through
    // its bound socket.
    EXPECT_EQ(got->from_port, r.port) << c.what;
  }
  EXPECT_EQ(log.lines(), Lines{});
}

TEST(SocketServTest, SendsBeforeAnyDatagramReturnMinusOneSilently) {
  LogCapture log;
  int port = hixutil_test::FreeUdpPort();
  SocketServ server(port);
  // Runs the whole table against the server in its current state; `when` tells the two rounds
  // apart in a failure message.
  auto all_fail = [&](const char* when) {
    for (const SendCase& c : SendCases()) EXPECT_EQ(c.send(server), -1) << c.what << " " << when;
  };
  all_fail("before Start");
  ASSERT_EQ(server.Start(), 0);
  // Start() alone is not enough to send: the server has no destination until a datagram has told
  // it one.
  all_fail("before a datagram");
  SocketServ refused(-1);
  EXPECT_EQ(refused.Start(), -1);
  for (const SendCase& c : SendCases()) EXPECT_EQ(c.send(refused), -1) << c.what;
  // The three rounds of 13 sends add nothing to the log; the single line comes from the refused
  // Start().
  EXPECT_EQ(log.lines(), Lines{Line("Start: port number is invalid")});
}

TEST(SocketServTest, AnEmptyDatagramRegistersItsSender) {
  LogCapture log;
  int port = 0;
  auto server = StartedServer(&port);
  ASSERT_NE(server, nullptr);
  Fd client = UdpClient();
  ASSERT_TRUE(SendDatagram(client.get(), port, ""));
  // The receive thread registers the sender at its own pace, so the send is repeated: it returns
  // -1 until the empty datagram has been read, and 20 from then on.
  ASSERT_TRUE(WaitFor([&] { return server->SendPoint(1, 2, 3, 4, 5) == 20; }));
  auto got = ReceiveDatagram(client.get());
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->bytes.size(), 20u);
  EXPECT_EQ(log.lines(), Lines{});
}

TEST(SocketServTest, TheLastSenderReceivesAndCanTakeTheMessagesBack) {
  LogCapture log;
  int port = 0;
  auto server = StartedServer(&port);
  ASSERT_NE(server, nullptr);
  Fd a = UdpClient();
  Fd b = UdpClient();
  // Register() drains what its own probes delivered, so each check below
  // sees only the message sent after it.
  auto only = [&](int receiver, int other, int value) {
    EXPECT_EQ(server->SendGesture(value, 0), 8);
    auto got = ReceiveDatagram(receiver);
    // Inside a lambda this leaves only the lambda; the test itself goes on.
    ASSERT_TRUE(got.has_value());
    // The value's low byte comes first on the wire, so the first two hex digits identify the
    // message: 1 gives "01".
    EXPECT_EQ(Hex(got->bytes).substr(0, 2), Hex(std::string(1, static_cast<char>(value))));
    // Proving that nothing arrives costs the full wait, hence the short one.
    EXPECT_FALSE(ReceiveDatagram(other, milliseconds(50)).has_value());
  };
  ASSERT_TRUE(Register(*server, port, a.get()));
  only(a.get(), b.get(), 1);
  ASSERT_TRUE(Register(*server, port, b.get()));
  // Messages sent while the server still answered a may be waiting in a's queue; left there, they
  // would fail the check that the other client receives nothing.
  while (ReceiveDatagram(a.get(), milliseconds(20)).has_value()) {
  }
  only(b.get(), a.get(), 2);
  // A longer datagram, of any content, registers all the same.
  ASSERT_TRUE(SendDatagram(a.get(), port, std::string(1500, 'x')));
  // A gesture sent before the server has read a's datagram still goes to b, so sending and looking
  // are repeated together until one reaches a.
  ASSERT_TRUE(WaitFor([&] {
    server->SendGesture(3, 0);
    return ReceiveDatagram(a.get(), milliseconds(5)).has_value();
  }));
  // The repeated sends may have left gestures with value 3 in both queues; both are emptied before
  // the last check sends 4.
  while (ReceiveDatagram(b.get(), milliseconds(20)).has_value()) {
  }
  while (ReceiveDatagram(a.get(), milliseconds(20)).has_value()) {
  }
  only(a.get(), b.get(), 4);
  EXPECT_EQ(log.lines(), Lines{});
}

TEST(SocketServTest, StartPortRules) {
  LogCapture log;
  int fds = hixutil_test::OpenDescriptorCount();
  SocketServ negative(-1);
  EXPECT_EQ(negative.Start(), -1);
  // The refused port leaves no descriptor behind.
  EXPECT_EQ(hixutil_test::OpenDescriptorCount(), fds);
  EXPECT_EQ(log.lines(), Lines{Line("Start: port number is invalid")});
  log.clear();

  // Port 0: the system chooses one.
  std::set<int> ports = hixutil_test::UdpPorts();
  SocketServ chosen(0);
  ASSERT_EQ(chosen.Start(), 0);
  std::set<int> new_ports;
  for (int p : hixutil_test::UdpPorts()) {
    if (ports.count(p) == 0) new_ports.insert(p);
  }
  ASSERT_EQ(new_ports.size(), 1u);
  int chosen_port = *new_ports.begin();
  EXPECT_NE(chosen_port, 0);
  Fd chosen_client = UdpClient();
  EXPECT_TRUE(Register(chosen, chosen_port, chosen_client.get()));

  // Only the low 16 bits count: 65536 + 5000 binds 5000, or, while 5000 is
  // taken on this machine, 65536 + p binds some other free p.
  std::vector<int> wanted = {5000};
  // Ten spare candidates follow 5000; the loop below stops at the first that binds.
  for (int i = 0; i < 10; ++i) wanted.push_back(hixutil_test::FreeUdpPort());
  bool bound = false;
  for (int p : wanted) {
    auto wide = std::make_unique<SocketServ>(65536 + p);
    // A candidate may have been taken in the meantime. Its failed Start() may log a line, which is
    // why this test does not compare the log again at its end.
    if (wide->Start() != 0) continue;
    int fd = hixutil_test::FindUdpSocket(p);
    // Looked up by p, not by 65536 + p: for 5000 the constructor got 70536, whose low 16 bits are
    // 5000.
    ASSERT_GE(fd, 0) << p;
    EXPECT_EQ(hixutil_test::LocalPort(fd), p);
    Fd client = UdpClient();
    EXPECT_TRUE(Register(*wide, p, client.get()));
    bound = true;
    break;
  }
  EXPECT_TRUE(bound);
}

TEST(SocketServTest, BindsTheLoopbackAddressByDefault) {
  int port = 0;
  auto server = StartedServer(&port);
  ASSERT_NE(server, nullptr);
  int fd = hixutil_test::FindUdpSocket(port);
  ASSERT_GE(fd, 0);
  // s_addr is in network byte order, so the constant is converted before the comparison.
  EXPECT_EQ(hixutil_test::LocalAddress(fd).s_addr, htonl(INADDR_LOOPBACK));
}

TEST(SocketServTest, BindsTheGivenAddress) {
  // 127.0.0.2 is a loopback address too, but not the default one.
  in_addr address;
  ASSERT_EQ(inet_pton(AF_INET, "127.0.0.2", &address), 1);
  int port = hixutil_test::FreeUdpPort();
  // With an address other than the default, a server that ignored its second argument would show
  // up as bound to 127.0.0.1.
  SocketServ server(port, address);
  ASSERT_EQ(server.Start(), 0);
  int fd = hixutil_test::FindUdpSocket(port);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(hixutil_test::LocalAddress(fd).s_addr, address.s_addr);
}

TEST(SocketServTest, BindFailureKeepsTheServerSilent) {
  LogCapture log;
  // This socket stays open for the whole test and keeps its port occupied, so the bind must fail.
  Fd taken = UdpClient();
  int port = hixutil_test::LocalPort(taken.get());
  SocketServ server(port);
  EXPECT_EQ(server.Start(), -1);
  // A send after the failed bind returns -1 and logs nothing: the expected log holds the bind
  // failure alone.
  EXPECT_EQ(server.SendPoint(1, 2, 3, 4, 5), -1);
  EXPECT_EQ(log.lines(), Lines{Line("Start: bind() failed, Address already in use")});
}

TEST(SocketServTest, SocketFailureIsReported) {
  LogCapture log;
  // The port is picked before the descriptor limit applies; the limit's scope then covers just the
  // Start() call.
  SocketServ server(hixutil_test::FreeUdpPort());
  {
    hixutil_test::NoMoreDescriptors limit;
    EXPECT_EQ(server.Start(), -1);
  }
  EXPECT_EQ(log.lines(), Lines{Line("Start: socket() failed, Too many open files")});
}

TEST(SocketServTest, SecondStartIsRefused) {
  LogCapture log;
  int port = 0;
  auto server = StartedServer(&port);
  ASSERT_NE(server, nullptr);
  // Refused with -1 and a line of its own, so the caller can tell this from a failed bind.
  EXPECT_EQ(server->Start(), -1);
  EXPECT_EQ(log.lines(), Lines{Line("Start: already started")});
}

// Makes the server's descriptor name a file that is not a socket while it
// lives, so that every send fails; the receive thread keeps waiting on the
// socket itself meanwhile.
class BrokenSends {
 public:
  explicit BrokenSends(int port) : fd_(hixutil_test::FindUdpSocket(port)) {
    EXPECT_GE(fd_, 0);
    saved_ = Fd(dup(fd_));
    Fd not_a_socket(open("/dev/null", O_RDONLY | O_CLOEXEC));
    EXPECT_EQ(dup2(not_a_socket.get(), fd_), fd_);
  }
  ~BrokenSends() { EXPECT_EQ(dup2(saved_.get(), fd_), fd_); }

 private:
  int fd_;
  Fd saved_;
};

const char kNotASocket[] = " nbytes [Socket operation on non-socket]";

TEST(SocketServTest, AFailedSendIsLoggedWithTheOperationsName) {
  const std::vector<std::pair<const char*, const char*>> names = {{"gesture", "SendGesture"},
                                                                  {"point", "SendPoint"},
                                                                  {"hover", "SendHover"},
                                                                  {"azimuth", "SendAzimuth"}};
  for (const auto& name : names) {
    for (const SendCase& c : SendCases()) {
      if (std::string(c.what) != name.first) continue;
      LogCapture log;
      Registered r;
      int result;
      {
        BrokenSends broken(r.port);
        result = c.send(*r.server);
      }
      EXPECT_EQ(result, -1) << c.what;
      EXPECT_EQ(log.lines(), Lines{Line(std::string(name.second) + ": Wrote -1" + kNotASocket)})
          << c.what;
      // Nothing changed: the next send delivers again.
      EXPECT_EQ(r.server->SendGesture(1, 2), 8) << c.what;
      EXPECT_TRUE(ReceiveDatagram(r.client.get()).has_value()) << c.what;
    }
  }
}

// Failed sends log their first line at once and then at most one a second,
// whatever the number of sending threads, each later line with the count of
// records not sent since the last.
TEST(SocketServTest, FailureLinesComeAtMostOnceASecond) {
  LogCapture log;
  Registered r;
  BrokenSends broken(r.port);
  const auto begin = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 100; ++i) r.server->SendPoint(1, 2, 3, 4, 5);
    });
  }
  for (auto& thread : threads) thread.join();
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - begin)
          .count();
  // 400 failing sends take far less than a second (150 ms at most under the
  // emulator on a loaded machine), and a second line may come only one
  // second after the first.
  const std::string first = Line(std::string("SendPoint: Wrote -1") + kNotASocket);
  const Lines sending = log.lines();
  ASSERT_FALSE(sending.empty());
  EXPECT_EQ(sending[0], first);
  EXPECT_LE(sending.size(), static_cast<size_t>(1 + seconds));
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_EQ(r.server->SendGesture(1, 2), -1);
  Lines lines = log.lines();
  ASSERT_EQ(lines.size(), sending.size() + 1);
  // Every failed record is told: by a line of its own, or in the count of
  // the next line ("... (N more records not sent since the last line)").
  long records = 0;
  for (const std::string& line : lines) {
    const size_t count = line.rfind(" (");
    records += 1 + (count == std::string::npos ? 0 : atol(&line[count + 2]));
  }
  EXPECT_EQ(records, 401) << ::testing::PrintToString(lines);
  const std::string last = Line(std::string("SendGesture: Wrote -1") + kNotASocket);
  EXPECT_EQ(lines.back().rfind(last, 0), 0u) << lines.back();
  if (sending.size() == 1) {
    EXPECT_EQ(lines.back(), last + " (399 more records not sent since the last line)");
  }
}

// A count held back is told even when no failure follows: by the first
// send that succeeds a second or more after the last line, or by the
// destructor.
TEST(SocketServTest, AHeldBackCountIsToldWhenTheFailuresStop) {
  const std::string first = Line(std::string("SendPoint: Wrote -1") + kNotASocket);
  for (bool sends_again : {true, false}) {
    SCOPED_TRACE(sends_again ? "sends again" : "destroyed");
    LogCapture log;
    auto r = std::make_unique<Registered>();
    {
      BrokenSends broken(r->port);
      for (int i = 0; i < 5; ++i) EXPECT_EQ(r->server->SendPoint(1, 2, 3, 4, 5), -1);
    }
    ASSERT_EQ(log.lines(), Lines{first});
    if (sends_again) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1100));
      EXPECT_EQ(r->server->SendGesture(1, 2), 8);
      EXPECT_EQ(log.lines(), (Lines{first, Line("SendGesture: 4 more records not sent since the "
                                                "last line")}));
      r.reset();
      EXPECT_EQ(log.lines().size(), 2u);  // told once
    } else {
      r.reset();
      EXPECT_EQ(log.lines(),
                (Lines{first, Line("~SocketServ: 4 more records not sent since the last line")}));
    }
  }
}

TEST(SocketServTest, AFailedReceiveEndsTheServerAndClosesTheSocket) {
  LogCapture log;
  Registered r;
  int fd = hixutil_test::FindUdpSocket(r.port);
  ASSERT_GE(fd, 0);
  // With a receive timeout the loop's next recvfrom() fails; a datagram
  // makes it start that next receive.
  timeval timeout = {0, 1000};
  ASSERT_EQ(setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout)), 0);
  ASSERT_TRUE(SendDatagram(r.client.get(), r.port, "x"));
  const Lines ended = {Line("Mainloop: recvfrom() failed, Resource temporarily unavailable")};
  ASSERT_TRUE(WaitFor([&] { return log.lines() == ended; }));
  // Checked once, without waiting: the socket must already be closed when the line appears in the
  // log.
  EXPECT_EQ(hixutil_test::FindUdpSocket(r.port), -1);
  // After the loop has ended, the registered client no longer counts; the sends fail and, as the
  // next check shows, log nothing.
  for (const SendCase& c : SendCases()) EXPECT_EQ(c.send(*r.server), -1) << c.what;
  EXPECT_EQ(log.lines(), ended);
}

TEST(SocketServTest, StartAfterAFailedBindLeavesNoSocketOpen) {
  LogCapture log;
  // Counted before `taken` is opened, so that socket accounts for one of the descriptors in the
  // sums below.
  int fds = hixutil_test::OpenDescriptorCount();
  Fd taken = UdpClient();
  int port = hixutil_test::LocalPort(taken.get());
  {
    SocketServ failed(port);
    EXPECT_EQ(failed.Start(), -1);
  }
  // A server that never bound closes the socket of its failed bind with it.
  EXPECT_EQ(hixutil_test::OpenDescriptorCount(), fds + 1);
  {
    SocketServ server(port);
    EXPECT_EQ(server.Start(), -1);
    // The second try fails in bind() again rather than with "already started": a failed Start()
    // does not count as a start.
    EXPECT_EQ(server.Start(), -1);
    // The last failed bind's socket only: each Start() replaced the one
    // before.
    EXPECT_EQ(hixutil_test::OpenDescriptorCount(), fds + 2);
    taken.reset();
    ASSERT_EQ(server.Start(), 0);
    // `taken` is gone and the server holds just the socket it bound, so the one from the last
    // failed bind was closed too.
    EXPECT_EQ(hixutil_test::OpenDescriptorCount(), fds + 1);
    Fd client = UdpClient();
    EXPECT_TRUE(Register(server, port, client.get()));
  }
  EXPECT_TRUE(WaitFor([&] { return hixutil_test::OpenDescriptorCount() == fds; }));
  const std::string taken_line = Line("Start: bind() failed, Address already in use");
  // One line from `failed` and two from `server`; the successful Start() adds none.
  EXPECT_EQ(log.lines(), (Lines{taken_line, taken_line, taken_line}));
}

TEST(SocketServTest, AFailedThreadCreationIsUndoneAndStartMayBeRetried) {
  LogCapture log;
  int port = hixutil_test::FreeUdpPort();
  int fds = hixutil_test::OpenDescriptorCount();
  SocketServ server(port);
  // A single failure is armed, so the first Start() uses it up and the second gets a real thread.
  hixutil_test::FailThreadCreation(1, EAGAIN);
  // The error of the thread creation itself is returned, not the -1 of the other failures.
  EXPECT_EQ(server.Start(), EAGAIN);
  // The bound socket is closed again, which frees the port for the second Start().
  EXPECT_EQ(hixutil_test::FindUdpSocket(port), -1);
  EXPECT_EQ(hixutil_test::OpenDescriptorCount(), fds);
  EXPECT_EQ(server.SendPoint(1, 2, 3, 4, 5), -1);
  ASSERT_EQ(server.Start(), 0);
  Fd client = UdpClient();
  EXPECT_TRUE(Register(server, port, client.get()));
  // A failed thread creation is told by the result alone; it leaves no line.
  EXPECT_EQ(log.lines(), Lines{});
}

TEST(SocketServTest, PassingReceiveFailuresAreRetried) {
  for (int error : {ENOMEM, ENOBUFS}) {
    LogCapture log;
    Registered r;
    int fd = hixutil_test::FindUdpSocket(r.port);
    ASSERT_GE(fd, 0);
    // The loop waits in a receive already; a datagram makes it begin the
    // receives that fail.
    hixutil_test::FailReceives(fd, 3, error);
    ASSERT_TRUE(SendDatagram(r.client.get(), r.port, "x"));
    ASSERT_TRUE(WaitFor([] { return hixutil_test::ReceivesToFail() == 0; })) << error;
    hixutil_test::FailReceives(-1, 0, 0);
    // Still serving: a new client registers and receives.
    Fd other = UdpClient();
    EXPECT_TRUE(Register(*r.server, r.port, other.get())) << error;
    EXPECT_EQ(r.server->SendPoint(1, 2, 3, 4, 5), 20) << error;
    EXPECT_TRUE(ReceiveDatagram(other.get()).has_value()) << error;
    // A datagram came between the two runs of failures, so the second run
    // is logged too. The loop pauses between its retries: 40 failures take
    // it a while (a load on the machine only makes that longer), where a
    // busy loop would be through them at once.
    hixutil_test::FailReceives(fd, 40, error);
    const auto begin = std::chrono::steady_clock::now();
    ASSERT_TRUE(SendDatagram(r.client.get(), r.port, "x"));
    ASSERT_TRUE(WaitFor([] { return hixutil_test::ReceivesToFail() == 0; })) << error;
    EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(200)) << error;
    hixutil_test::FailReceives(-1, 0, 0);
    const std::string retrying =
        Line(std::string("Mainloop: recvfrom() failed, ") + strerror(error) + "; retrying");
    EXPECT_EQ(log.lines(), (Lines{retrying, retrying}));
  }
}

TEST(SocketServTest, StartAfterTheLoopEndedStartsANewOne) {
  struct Case {
    const char* what;
    // Makes the running loop end; `line` is the one line it must log in doing so.
    std::function<void(int fd, Registered&)> end;
    std::string line;
  };
  const Case cases[] = {
      {"a receive failed",
       [](int fd, Registered& r) {
         timeval timeout = {0, 1000};
         ASSERT_EQ(setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout)), 0);
         ASSERT_TRUE(SendDatagram(r.client.get(), r.port, "x"));
       },
       Line("Mainloop: recvfrom() failed, Resource temporarily unavailable")},
      // Someone else shut the socket down: the zero-byte receives that
      // follow have no sender and are no datagrams.
      {"the socket was shut down", [](int fd, Registered&) { shutdown(fd, SHUT_RD); },
       Line("Mainloop: socket shut down")},
  };
  for (const Case& c : cases) {
    LogCapture log;
    Registered r;
    int fd = hixutil_test::FindUdpSocket(r.port);
    ASSERT_GE(fd, 0);
    c.end(fd, r);
    // Compares the whole log, so an additional line would keep the condition false.
    ASSERT_TRUE(WaitFor([&] { return log.lines() == Lines{c.line}; })) << c.what;
    EXPECT_EQ(hixutil_test::FindUdpSocket(r.port), -1) << c.what;
    EXPECT_EQ(r.server->SendPoint(1, 2, 3, 4, 5), -1) << c.what;
    // The same object binds the same port once more, which works because the ended loop's socket
    // is closed by now.
    ASSERT_EQ(r.server->Start(), 0) << c.what;
    // A fresh client registers, since the new loop has to learn its destination from a datagram of
    // its own.
    Fd client = UdpClient();
    EXPECT_TRUE(Register(*r.server, r.port, client.get())) << c.what;
    EXPECT_EQ(r.server->SendPoint(1, 2, 3, 4, 5), 20) << c.what;
    EXPECT_TRUE(ReceiveDatagram(client.get()).has_value()) << c.what;
    // Still the first loop's line alone: neither the restart nor the new loop logs anything.
    EXPECT_EQ(log.lines(), Lines{c.line}) << c.what;
  }
}

// The loop's last line comes when the loop has ended: a Start() on seeing
// it starts a new loop, however slowly the log takes the line.
TEST(SocketServTest, StartOnTheLoopsLastLineStartsANewOne) {
  struct SlowLog {
    static void Sink(void* ctx, int, const char*, const char* text) {
      // Lines other than the loop's last one pass without a delay.
      if (strstr(text, "Mainloop: socket shut down") == nullptr) return;
      // The flag is set before the sleep, so the test calls Start() while the logging thread is
      // still held inside this sink for 200 ms.
      static_cast<std::atomic<bool>*>(ctx)->store(true);
      std::this_thread::sleep_for(milliseconds(200));
    }
  };
  // Declared before the server and so destroyed after it: the sink writes through this address
  // from the server's thread.
  std::atomic<bool> seen(false);
  Registered r;
  int fd = hixutil_test::FindUdpSocket(r.port);
  ASSERT_GE(fd, 0);
  hixutil_log_set_sink(&SlowLog::Sink, &seen);
  // The result is ignored: for an unconnected UDP socket Linux reports ENOTCONN, yet still wakes
  // the waiting receive.
  shutdown(fd, SHUT_RD);
  bool logged = WaitFor([&] { return seen.load(); });
  // -2 stands for "Start() was not called", apart from the results 0 and -1 seen elsewhere.
  int started = logged ? r.server->Start() : -2;
  // Removed before the assertions, because a failing ASSERT_TRUE returns at once and would leave
  // the sink pointing at a dead local.
  hixutil_log_set_sink(nullptr, nullptr);
  ASSERT_TRUE(logged);
  EXPECT_EQ(started, 0);
}

}  // namespace
