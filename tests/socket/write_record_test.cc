// The record write loop, driven by scripted write and wait calls so that
// short, interrupted and refused writes happen on demand.

#include <errno.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "socket/stream_send.h"
#include "support/log_capture.h"

namespace {

using hixutil::RecordFate;
using hixutil_test::LogCapture;
using Lines = std::vector<std::string>;

// One scripted write: how many bytes it takes, or -1 with `error`. Past the
// end of the script every write finds no room. A step of kWaitFails is no
// write: the wait before it fails with `error`.
constexpr ssize_t kWaitFails = -2;
struct Step {
  ssize_t result;
  int error;
};

struct Script {
  std::vector<Step> steps;
  size_t next = 0;
  std::string written;
  std::vector<int> flags;
  int waits = 0;
};
Script g_script;

ssize_t ScriptedWrite(int, void const* data, size_t size, int flags) {
  g_script.flags.push_back(flags);
  if (g_script.next >= g_script.steps.size()) {
    errno = EAGAIN;
    return -1;
  }
  Step step = g_script.steps[g_script.next++];
  if (step.result < 0) {
    errno = step.error;
    return -1;
  }
  size_t taken = static_cast<size_t>(step.result) < size ? static_cast<size_t>(step.result) : size;
  g_script.written.append(static_cast<char const*>(data), taken);
  errno = step.error;
  return step.result;
}

// Room comes back at once while the script has steps left; past its end
// the wait runs out its whole time.
int ScriptedWait(int, int timeout_ms) {
  ++g_script.waits;
  if (g_script.next < g_script.steps.size() && g_script.steps[g_script.next].result == kWaitFails) {
    errno = g_script.steps[g_script.next++].error;
    return -1;
  }
  if (g_script.next < g_script.steps.size()) return 1;
  std::this_thread::sleep_for(std::chrono::milliseconds(timeout_ms));
  return 0;
}

constexpr hixutil::StreamCalls kScripted = {&ScriptedWrite, &ScriptedWait};
constexpr int kFlags = MSG_NOSIGNAL | MSG_DONTWAIT;

TEST(WriteRecordTest, WritesTheWholeRecordOrNoneOfIt) {
  struct Case {
    const char* what;
    int wait_ms;
    std::vector<Step> steps;
    RecordFate fate;
    int result;
    size_t bytes_out;  // how much of the record reached the stream
    size_t writes;     // write calls made
    Lines log;
  };
  const std::string kLine = "E/vek_unix_domain_socket: send_point: write() failed, ";
  const std::string kFull = kLine + "Resource temporarily unavailable";
  const std::string kTorn = " (part of the record went out: the client is given up)";
  const Case cases[] = {
      {"one write", 0, {{28, 0}}, RecordFate::kSent, 28, 28, 1, {}},
      {"three pieces", 0, {{10, 0}, {10, 0}, {8, 0}}, RecordFate::kSent, 28, 28, 3, {}},
      {"one byte, then the rest", 0, {{1, 0}, {27, 0}}, RecordFate::kSent, 28, 28, 2, {}},
      {"interrupted first", 0, {{-1, EINTR}, {28, 0}}, RecordFate::kSent, 28, 28, 2, {}},
      {"interrupted midway",
       0,
       {{5, 0}, {-1, EINTR}, {-1, EINTR}, {23, 0}},
       RecordFate::kSent,
       28,
       28,
       4,
       {}},
      {"nothing written", 0, {{0, 0}}, RecordFate::kFailed, 0, 0, 1, {kLine + "Success"}},
      {"failure midway",
       0,
       {{10, 0}, {-1, EPIPE}},
       RecordFate::kTorn,
       -1,
       10,
       2,
       {kLine + "Broken pipe" + kTorn}},
      // No room and no waiting: dropped whole after one write.
      {"no room", 0, {}, RecordFate::kDropped, -1, 0, 1, {kFull}},
      // No room at first; the object waits and room comes.
      {"room after a wait", 1000, {{-1, EAGAIN}, {28, 0}}, RecordFate::kSent, 28, 28, 2, {}},
      {"no room within the wait", 30, {}, RecordFate::kDropped, -1, 0, 2, {kFull}},
      // Part of it went out: the rest follows after a wait, even for an
      // object that never waits.
      {"rest after a wait", 0, {{1, 0}, {-1, EAGAIN}, {27, 0}}, RecordFate::kSent, 28, 28, 3, {}},
      {"rest never follows", 0, {{12, 0}}, RecordFate::kTorn, -1, 12, 3, {kFull + kTorn}},
      // A wait that fails ends the send with the wait's error.
      {"the wait fails",
       1000,
       {{-1, EAGAIN}, {kWaitFails, ENOMEM}},
       RecordFate::kFailed,
       -1,
       0,
       1,
       {kLine + "Cannot allocate memory"}},
      {"the wait for the rest fails",
       0,
       {{5, 0}, {-1, EAGAIN}, {kWaitFails, EIO}},
       RecordFate::kTorn,
       -1,
       5,
       2,
       {kLine + "Input/output error" + kTorn}},
  };
  unsigned char record[28];
  for (size_t i = 0; i < sizeof(record); ++i) record[i] = static_cast<unsigned char>(i + 1);
  for (const Case& c : cases) {
    LogCapture log;
    g_script = Script();
    g_script.steps = c.steps;
    hixutil::LineLimiter lines;
    auto begin = std::chrono::steady_clock::now();
    hixutil::RecordResult result =
        hixutil::WriteRecord(3, record, sizeof(record), c.wait_ms, kScripted);
    auto took = std::chrono::steady_clock::now() - begin;
    hixutil::ReportRecord(result, lines, "send_point", 0);
    EXPECT_EQ(result.fate, c.fate) << c.what;
    EXPECT_EQ(result.value, c.result) << c.what;
    EXPECT_EQ(g_script.next, c.steps.size()) << c.what;
    EXPECT_EQ(g_script.written, std::string(reinterpret_cast<char*>(record), c.bytes_out))
        << c.what;
    EXPECT_EQ(g_script.flags, std::vector<int>(c.writes, kFlags)) << c.what;
    EXPECT_EQ(log.lines(), c.log) << c.what;
    // A torn record waited its short bound; nothing else waits beyond the
    // object's own.
    int bound_ms = c.fate == RecordFate::kTorn ? hixutil::kFinishWaitMs : c.wait_ms;
    EXPECT_LT(took, std::chrono::milliseconds(bound_ms + 2000)) << c.what;
  }
}

// Failure lines come at most once a second: the first at once, then the
// next failure a second or more after the last line, naming the failures
// held back in between. A lost client's line (a write that finds it gone,
// a torn record) comes whatever the bound. A count held back is never
// lost: the first record that goes out a second or more after the last
// line tells it, else the object's end does.
TEST(WriteRecordTest, FailureLinesComeAtMostOnceASecondAndLoseNoCount) {
  const hixutil::RecordResult sent = {RecordFate::kSent, 12, 0};
  const hixutil::RecordResult dropped = {RecordFate::kDropped, -1, EAGAIN};
  const hixutil::RecordResult failed = {RecordFate::kFailed, -1, EPIPE};
  const hixutil::RecordResult torn = {RecordFate::kTorn, -1, EAGAIN};
  const std::string line = "E/vek_unix_domain_socket: send_event: write() failed, ";
  const std::string full = line + "Resource temporarily unavailable";
  const std::string pipe = line + "Broken pipe";
  const std::string held = "E/vek_unix_domain_socket: send_event: ";
  struct Step {
    const hixutil::RecordResult* result;
    int64_t at_ms;
  };
  const std::vector<Step> steps = {
      {&dropped, 5000},  {&dropped, 5001},  {&sent, 5002},     {&dropped, 5999},  {&failed, 6000},
      {&sent, 6100},     {&dropped, 6500},  {&dropped, 9000},  {&failed, 9999},   {&failed, 10000},
      {&dropped, 10001}, {&dropped, 10500}, {&sent, 10900},    {&sent, 11000},    {&dropped, 11001},
      {&torn, 11002},    {&sent, 12500},    {&dropped, 12600}, {&dropped, 12601},
  };
  LogCapture log;
  hixutil::LineLimiter lines;
  for (const Step& step : steps) {
    hixutil::ReportRecord(*step.result, lines, "send_event", step.at_ms);
  }
  hixutil::ReportHeld(lines, "send_event", 12602);
  EXPECT_EQ(log.lines(), (Lines{full, pipe + " (2 more records not sent since the last line)",
                                full + " (1 more records not sent since the last line)", pipe, pipe,
                                held + "2 more records not sent since the last line",
                                full + " (part of the record went out: the client is given up)"
                                       " (1 more records not sent since the last line)",
                                full, held + "1 more records not sent since the last line"}));
  EXPECT_EQ(lines.held(), 0);
  // Nothing held: the end tells nothing.
  hixutil::ReportHeld(lines, "send_event", 20000);
  EXPECT_EQ(log.lines().size(), 9u);
}

// However many threads fail at once, one line comes out of one second.
TEST(WriteRecordTest, ManyThreadsFailingAtOnceLogOneLine) {
  LogCapture log;
  hixutil::LineLimiter lines;
  const hixutil::RecordResult dropped = {RecordFate::kDropped, -1, EAGAIN};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) {
        hixutil::ReportRecord(dropped, lines, "send_point", 100 + i % 900);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // The one line, and the other 3999 failures held back: a thread that
  // failed while the line was being admitted is counted in that line.
  ASSERT_EQ(log.lines().size(), 1u);
  const std::string full =
      "E/vek_unix_domain_socket: send_point: write() failed, Resource temporarily unavailable";
  int in_line = 0;
  ASSERT_EQ(log.lines()[0].rfind(full, 0), 0u) << log.lines()[0];
  if (log.lines()[0] != full) {
    ASSERT_EQ(sscanf(log.lines()[0].c_str() + full.size(), " (%d more records", &in_line), 1);
  }
  const int held = lines.held();
  EXPECT_EQ(in_line + held, 3999);
  // Once the records go out again, a second later, one of the threads
  // tells the count, once.
  threads.clear();
  const hixutil::RecordResult sent = {RecordFate::kSent, 28, 0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 100; ++i) hixutil::ReportRecord(sent, lines, "send_point", 2000 + i);
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(log.lines(),
            (Lines{log.lines()[0], "E/vek_unix_domain_socket: send_point: " + std::to_string(held) +
                                       " more records not sent since the last line"}));
  EXPECT_EQ(lines.held(), 0);
}

}  // namespace
