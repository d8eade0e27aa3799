// What the event sockets do after a failure: accept() failures that pass
// and those that do not, a client lost or given up, and the failure lines
// of a stall, whose count is always told.

#include <ctype.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <memory>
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
using hixutil_test::LogCapture;
using hixutil_test::ReadExactly;
using hixutil_test::Sender;
using hixutil_test::Senders;
using hixutil_test::Targets;
using hixutil_test::TempDir;
using hixutil_test::WaitFor;
using std::chrono::milliseconds;

using Lines = std::vector<std::string>;

std::string Line(const std::string& text) {
  return "E/vek_unix_domain_socket: " + text;
}

// The lines that begin with `function`'s name.
Lines Of(const Lines& lines, const std::string& function) {
  Lines of;
  for (const std::string& line : lines) {
    if (line.rfind(Line(function + ": "), 0) == 0) of.push_back(line);
  }
  return of;
}

// The failures that `lines` account for: one for each failure line ("...
// failed, <error>"), plus every count of failures held back ("<n> more").
int Accounted(const Lines& lines) {
  int total = 0;
  for (const std::string& line : lines) {
    if (line.find(" failed, ") != std::string::npos) ++total;
    size_t more = line.find(" more ");
    if (more == std::string::npos) continue;
    size_t digits = more;
    while (digits > 0 && isdigit(static_cast<unsigned char>(line[digits - 1]))) --digits;
    total += atoi(line.c_str() + digits);
  }
  return total;
}

// Waits until the worker's next accept() is its own (one that a client
// served so far did not leave under way): the client is served, then it
// leaves, and only then the failures are armed.
void ServeOnceThenLeave(Connected& c) {
  c.client.reset();
  ASSERT_TRUE(WaitFor([&] { return c.send(0) == -1; })) << c.sender.what;
}

// An accept() failure that may pass (descriptors or memory short for a
// moment, a connection aborted, a signal...) is tried again after a pause:
// the client is served, the first one of the object's and, in next-client
// mode, a later one.
TEST(RecoveryTest, AcceptFailuresThatMayPassAreTriedAgain) {
  const int errors[] = {EMFILE, ENFILE, ENOBUFS, ENOMEM, EAGAIN, ECONNABORTED, EINTR, EPROTO};
  for (const Sender& sender : Senders()) {
    for (bool next_client : {false, true}) {
      for (int error : errors) {
        std::string what =
            std::string(sender.what) + (next_client ? ", next client, " : ", ") + strerror(error);
        TempDir dir;
        Targets targets;
        LogCapture log;
        const std::string path = dir.file("s");
        std::unique_ptr<Connected> first;
        std::unique_ptr<UnSocket> socket;
        if (next_client) {
          first = std::make_unique<Connected>(sender, path, targets,
                                              [](UnSocket& s) { s.set_accept_next_client(true); });
          // The worker's accept() for the next client begins once the first
          // one has left; it is armed before.
          hixutil_test::FailAccepts(1, error);
          ServeOnceThenLeave(*first);
        } else {
          socket = sender.make(path, targets);
          hixutil_test::FailAccepts(1, error);
          ASSERT_EQ(socket->start(), 0) << what;
        }
        UnSocket& object = next_client ? *first->socket : *socket;
        Fd client = ConnectUnix(path);
        ASSERT_TRUE(client.valid()) << what;
        EXPECT_TRUE(WaitFor([&] {
          return sender.send(object, 5) == static_cast<int>(sender.size);
        })) << what;
        auto got = ReadExactly(client.get(), sender.size);
        ASSERT_TRUE(got.has_value()) << what;
        EXPECT_EQ(static_cast<unsigned char>((*got)[0]), 5) << what;
        EXPECT_EQ(hixutil_test::AcceptsFailed(), 1) << what;
        // A signal is retried at once and silently.
        Lines expected;
        if (error != EINTR) {
          expected = {
              Line(std::string("thread_func: accept() failed, ") + strerror(error) + "; retrying")};
        }
        Lines accepts;
        for (const std::string& line : log.lines()) {
          if (line.find("accept()") != std::string::npos) accepts.push_back(line);
        }
        EXPECT_EQ(accepts, expected) << what << ": " << ::testing::PrintToString(log.lines());
      }
    }
  }
}

// A failure that lasts neither makes the worker spin nor floods the log:
// a line at once, then at most one a second, and the count of the rest
// when a client is accepted at last.
TEST(RecoveryTest, ALastingAcceptFailureIsToldOnceASecondWithoutSpinning) {
  TempDir dir;
  LogCapture log;
  const std::string path = dir.file("data");
  auto before = hixutil_test::TasksSettled();
  hixutil_test::FailAccepts(1 << 30, EMFILE);
  auto begin = std::chrono::steady_clock::now();
  DataUnSocket data(path.c_str());
  ASSERT_EQ(data.start(), 0);
  pid_t worker = hixutil_test::NewTask(before);
  ASSERT_NE(worker, 0);
  Fd client = ConnectUnix(path);
  ASSERT_TRUE(client.valid());
  EXPECT_LT(hixutil_test::BusyTicks(worker, milliseconds(300)), 10);
  ASSERT_TRUE(WaitFor([] { return hixutil_test::AcceptsFailed() >= 3; }));
  hixutil_test::FailAccepts(0, 0);
  EXPECT_TRUE(WaitFor([&] { return data.send_point(1, 2, 3, 4, 5, 6, 7) == 28; }));
  EXPECT_TRUE(ReadExactly(client.get(), 28).has_value());
  auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - begin);
  Lines lines = log.lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], Line("thread_func: accept() failed, Too many open files; retrying"));
  // The first line, one a second after it, and the count at the end.
  EXPECT_LE(lines.size(), static_cast<size_t>(seconds.count()) + 2)
      << ::testing::PrintToString(lines);
  EXPECT_EQ(Accounted(lines), hixutil_test::AcceptsFailed()) << ::testing::PrintToString(lines);
  // Within the second of its line, the rest were held back and told once
  // the client was accepted.
  if (seconds.count() == 0) {
    EXPECT_EQ(lines, (Lines{lines[0], Line("thread_func: accept() failed " +
                                           std::to_string(hixutil_test::AcceptsFailed() - 1) +
                                           " more times since the last line")}));
  }
}

// Any other failure (the socket no longer listens, the descriptor is no
// socket) cannot pass: the worker ends, as before.
TEST(RecoveryTest, AnAcceptFailureThatCannotPassEndsTheWorker) {
  for (const Sender& sender : Senders()) {
    for (int error : {EBADF, EINVAL, ENOTSOCK, EOPNOTSUPP}) {
      std::string what = std::string(sender.what) + ", " + strerror(error);
      TempDir dir;
      Targets targets;
      LogCapture log;
      const std::string path = dir.file("s");
      const std::set<pid_t> tasks = hixutil_test::TasksSettled();
      hixutil_test::FailAccepts(1, error);
      std::unique_ptr<UnSocket> socket = sender.make(path, targets);
      ASSERT_EQ(socket->start(), 0) << what;
      const Lines ended = {Line(std::string("thread_func: accept() failed, ") + strerror(error))};
      EXPECT_TRUE(WaitFor([&] { return log.lines() == ended; }))
          << what << ": " << ::testing::PrintToString(log.lines());
      EXPECT_TRUE(hixutil_test::TasksBackTo(tasks))
          << what << ": " << hixutil_test::TasksSince(tasks);
      Fd client = ConnectUnix(path);  // queued, never accepted
      ASSERT_TRUE(client.valid()) << what;
      EXPECT_EQ(sender.send(*socket, 1), -1) << what;
      EXPECT_TRUE(hixutil_test::NothingArrives(client.get(), milliseconds(50))) << what;
      EXPECT_EQ(log.lines(), ended) << what;
    }
  }
}

// Fills the client's buffer: sends until one is dropped.
void Fill(Connected& c) {
  for (int i = 1; c.send(i) == static_cast<int>(c.sender.size); ++i) {
  }
}

// A stall's first line comes at once and the drops after it within the
// second are held back; their count is never lost. A client that goes
// away gets its line whatever the bound, with the count; otherwise the
// first record that goes out a second after the line tells the count, or
// the object's end does.
TEST(RecoveryTest, ALostClientIsAlwaysToldAndNoCountIsLost) {
  enum class Then { kClientLeaves, kRecordsGoOutAgain, kObjectEnds };
  struct Case {
    const char* what;
    Then then;
  };
  const Case cases[] = {{"the client leaves", Then::kClientLeaves},
                        {"records go out again", Then::kRecordsGoOutAgain},
                        {"the object ends", Then::kObjectEnds}};
  for (const Sender& sender : Senders()) {
    for (const Case& c : cases) {
      std::string what = std::string(sender.what) + ", " + c.what;
      TempDir dir;
      Targets targets;
      LogCapture log;
      auto connected = std::make_unique<Connected>(sender, dir.file("s"), targets);
      Fill(*connected);
      int failures = 1;
      for (int i = 0; i < 3; ++i, ++failures) EXPECT_EQ(connected->send(100 + i), -1) << what;
      const std::string op = std::string(sender.what) + ": ";
      switch (c.then) {
        case Then::kClientLeaves:
          connected->client.reset();
          EXPECT_EQ(connected->send(200), -1) << what;
          ++failures;
          // Given up: later sends fail silently.
          EXPECT_EQ(connected->send(201), -1) << what;
          break;
        case Then::kRecordsGoOutAgain:
          connected->drain();
          // Past the second after the stall's line.
          std::this_thread::sleep_for(milliseconds(1100));
          EXPECT_EQ(connected->send(300), static_cast<int>(sender.size)) << what;
          break;
        case Then::kObjectEnds:
          connected.reset();
          break;
      }
      Lines lines = Of(log.lines(), sender.what);
      ASSERT_FALSE(lines.empty()) << what;
      EXPECT_EQ(lines[0], Line(op + "write() failed, Resource temporarily unavailable")) << what;
      EXPECT_EQ(Accounted(lines), failures) << what << ": " << ::testing::PrintToString(lines);
      const std::string& last = lines.back();
      if (c.then == Then::kClientLeaves) {
        EXPECT_TRUE(last.rfind(Line(op + "write() failed, Broken pipe"), 0) == 0 ||
                    last.rfind(Line(op + "write() failed, Connection reset by peer"), 0) == 0)
            << what << ": " << last;
      } else {
        EXPECT_NE(last.find(" more records not sent since the last line"), std::string::npos)
            << what << ": " << last;
        EXPECT_EQ(last.find("failed"), std::string::npos) << what << ": " << last;
      }
      // Told once: the end of an object that told its count tells nothing.
      connected.reset();
      EXPECT_EQ(Of(log.lines(), sender.what), lines) << what;
    }
  }
}

// A client that stops reading in the middle of a record: the record is
// torn, the client given up (its connection shut down after the part that
// went out), and later sends return -1. In next-client mode the next client
// is served from a record boundary; otherwise nobody is. The kernel takes a
// record this small whole or not at all, so the stall comes from the send
// wrapper.
TEST(RecoveryTest, ATornRecordGivesTheClientUp) {
  for (const Sender& sender : Senders()) {
    for (bool next_client : {false, true}) {
      std::string what = std::string(sender.what) + (next_client ? ", next client" : "");
      TempDir dir;
      Targets targets;
      LogCapture log;
      const std::string path = dir.file("s");
      Connected c(sender, path, targets,
                  [&](UnSocket& s) { s.set_accept_next_client(next_client); });
      hixutil_test::StallSends(8);
      EXPECT_EQ(c.send(1), -1) << what;
      hixutil_test::StallSends(0);
      EXPECT_EQ(c.send(2), -1) << what;
      // The part that went out, then the end of the stream.
      std::string got;
      char buffer[64];
      for (;;) {
        ASSERT_FALSE(hixutil_test::NothingArrives(c.client.get(), milliseconds(5000))) << what;
        ssize_t n = recv(c.client.get(), buffer, sizeof(buffer), 0);
        if (n <= 0) break;
        got.append(buffer, static_cast<size_t>(n));
      }
      EXPECT_EQ(got.size(), 8u) << what;
      Lines sends = Of(log.lines(), sender.what);
      EXPECT_EQ(sends, Lines{Line(std::string(sender.what) +
                                  ": write() failed, Resource temporarily unavailable (part of "
                                  "the record went out: the client is given up)")})
          << what;
      Fd second = ConnectUnix(path);
      ASSERT_TRUE(second.valid()) << what;
      if (next_client) {
        EXPECT_TRUE(WaitFor([&] { return c.send(3) == static_cast<int>(sender.size); })) << what;
        auto record = ReadExactly(second.get(), sender.size);
        ASSERT_TRUE(record.has_value()) << what;
        for (size_t field = 0; field < sender.size; field += 4) {
          EXPECT_EQ(hixutil_test::Hex(record->substr(field, 4)), "03 00 00 00") << what;
        }
      } else {
        EXPECT_EQ(c.send(3), -1) << what;
        EXPECT_TRUE(hixutil_test::NothingArrives(second.get(), milliseconds(50))) << what;
      }
      EXPECT_EQ(Of(log.lines(), sender.what), sends) << what;
    }
  }
}

}  // namespace
