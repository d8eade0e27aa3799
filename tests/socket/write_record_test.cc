// The record write loop, driven by a scripted write call so that short and
// interrupted writes happen on demand.

#include <errno.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/socket.h>

#include <string>
#include <vector>

#include "socket/stream_send.h"
#include "support/log_capture.h"

namespace {

using hixutil_test::LogCapture;
using Lines = std::vector<std::string>;

// One scripted write: how many bytes it takes, or -1 with `error`.
struct Step {
  ssize_t result;
  int error;
};

struct Script {
  std::vector<Step> steps;
  size_t next = 0;
  std::string written;
  std::vector<int> flags;
};
Script g_script;

ssize_t ScriptedWrite(int, void const* data, size_t size, int flags) {
  g_script.flags.push_back(flags);
  if (g_script.next >= g_script.steps.size()) return -1;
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

TEST(WriteRecordTest, WritesTheWholeRecordAndReportsItsSize) {
  struct Case {
    const char* what;
    std::vector<Step> steps;
    int result;
    size_t bytes_out;  // how much of the record reached the stream
    Lines log;
  };
  const std::string kLine = "E/vek_unix_domain_socket: send_point: write() failed, ";
  const Case cases[] = {
      {"one write", {{28, 0}}, 28, 28, {}},
      {"three pieces", {{10, 0}, {10, 0}, {8, 0}}, 28, 28, {}},
      {"interrupted first", {{-1, EINTR}, {28, 0}}, 28, 28, {}},
      {"interrupted midway", {{5, 0}, {-1, EINTR}, {-1, EINTR}, {23, 0}}, 28, 28, {}},
      {"nothing written", {{0, 0}}, 0, 0, {kLine + "Success"}},
      {"failure midway", {{10, 0}, {-1, EPIPE}}, -1, 10, {kLine + "Broken pipe"}},
  };
  unsigned char record[28];
  for (size_t i = 0; i < sizeof(record); ++i) record[i] = static_cast<unsigned char>(i + 1);
  for (const Case& c : cases) {
    LogCapture log;
    g_script = Script();
    g_script.steps = c.steps;
    EXPECT_EQ(hixutil::WriteRecord(3, record, sizeof(record), "send_point", &ScriptedWrite),
              c.result)
        << c.what;
    EXPECT_EQ(g_script.next, c.steps.size()) << c.what;
    EXPECT_EQ(g_script.written, std::string(reinterpret_cast<char*>(record), c.bytes_out))
        << c.what;
    EXPECT_EQ(g_script.flags, std::vector<int>(c.steps.size(), MSG_NOSIGNAL)) << c.what;
    EXPECT_EQ(log.lines(), c.log) << c.what;
  }
}

}  // namespace
