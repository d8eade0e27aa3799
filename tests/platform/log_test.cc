/*
 * Checks the log functions from both ends: what reaches standard error by default, and what an
 * installed sink receives instead. CaptureStderr points descriptor 2 at a file while a body runs,
 * and LogCapture collects lines through a sink for as long as it lives. Both the descriptor and
 * the sink belong to the whole process, so each test has to put them back before the next one
 * runs.
 */
#include <android/log.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <new>
#include <string>
#include <thread>
#include <vector>

#include "hixutil/log_sink.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace {

using hixutil_test::LogCapture;
using hixutil_test::ReadFile;
using hixutil_test::TempDir;

// Runs `body` with standard error sent to a file and returns what it wrote.
template <typename Body>
std::string CaptureStderr(const TempDir& dir, Body body) {
  std::string path = dir.file("stderr.txt");
  int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
  // Keeps the real standard error under a second descriptor, the only way back to it after the
  // dup2 below.
  int saved = dup(STDERR_FILENO);
  dup2(fd, STDERR_FILENO);
  // Descriptor 2 now holds the file open by itself.
  close(fd);
  // The body has to return normally, and with its threads finished, because standard error is
  // restored right after it.
  body();
  dup2(saved, STDERR_FILENO);
  close(saved);
  return ReadFile(path);
}

TEST(LogTest, DefaultOutputWritesOneLinePerCall) {
  TempDir dir;
  std::string out = CaptureStderr(dir, [] {
    __android_log_print(ANDROID_LOG_INFO, "hix_util", "%s: End parsing", "f");
    __android_log_print(ANDROID_LOG_WARN, nullptr, "Cfg file: %s", "a.cfg");
    __android_log_print(ANDROID_LOG_ERROR, "vek_socket_serv", "n=%d", 7);
  });
  // A null tag is printed as an empty one, which gives "W/: ".
  EXPECT_EQ(out, "I/hix_util: f: End parsing\nW/: Cfg file: a.cfg\nE/vek_socket_serv: n=7\n");
}

TEST(LogTest, ResultCountsOnlyTheBytesThatWentOut) {
  TempDir dir;
  int result = 0;
  CaptureStderr(dir, [&] { result = __android_log_print(ANDROID_LOG_WARN, "t", "%s", "text"); });
  // Prefix "W/t: " is 5 bytes, "text" 4 and the newline 1.
  EXPECT_EQ(result, 10);  // the whole line "W/t: text\n"
  // Standard error open for reading only: the write fails, nothing is recorded.
  std::string path = dir.write("read_only.txt", "");
  int fd = open(path.c_str(), O_RDONLY);
  int saved = dup(STDERR_FILENO);
  dup2(fd, STDERR_FILENO);
  close(fd);
  result = __android_log_print(ANDROID_LOG_WARN, "t", "%s", "text");
  dup2(saved, STDERR_FILENO);
  close(saved);
  EXPECT_EQ(result, 0);
}

TEST(LogTest, LinesOfSeveralThreadsNeverInterleave) {
  TempDir dir;
  constexpr int kThreads = 8, kLines = 200;
  std::string out = CaptureStderr(dir, [] {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t] {
        for (int i = 0; i < kLines; ++i) {
          // Each thread repeats its own letter 300 times, so a piece of another thread's line
          // would show up in the comparison below.
          __android_log_print(ANDROID_LOG_WARN, "t", "%d:%s", t, std::string(300, 'a' + t).c_str());
        }
      });
    }
    for (auto& th : threads) th.join();
  });
  size_t start = 0, count = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    std::string line = out.substr(start, end - start);
    // The thread number follows the five characters of "W/t: "; one digit is enough for 8 threads.
    int t = line[5] - '0';
    EXPECT_EQ(line, "W/t: " + std::to_string(t) + ":" + std::string(300, 'a' + t));
    start = end + 1;
    ++count;
  }
  // All 8 * 200 = 1600 lines must be there, so a lost line fails the test as well as a mixed one.
  EXPECT_EQ(count, static_cast<size_t>(kThreads * kLines));
}

TEST(LogTest, SinkReceivesPriorityTagAndTextAndCanBeRemoved) {
  TempDir dir;
  std::vector<std::string> lines;
  std::string out = CaptureStderr(dir, [&] {
    {
      // The inner scope ends the capture before the last print, which therefore goes to standard
      // error again.
      LogCapture capture;
      __android_log_print(ANDROID_LOG_WARN, nullptr, "x=%d", 1);
      __android_log_print(ANDROID_LOG_ERROR, "tag", "%s", "y");
      // Copied out while the capture still exists.
      lines = capture.lines();
    }
    __android_log_print(ANDROID_LOG_INFO, "after", "z");
  });
  EXPECT_EQ(lines, (std::vector<std::string>{"W/: x=1", "E/tag: y"}));
  EXPECT_EQ(out, "I/after: z\n");
}

// A sink that throws (out of memory, say) loses no line and leaves the log
// usable: the exception stays inside the call.
TEST(LogTest, ThrowingSinkFallsBackToStandardError) {
  TempDir dir;
  std::vector<std::string> lines;
  std::string out = CaptureStderr(dir, [&] {
    hixutil_log_set_sink([](void*, int, const char*, const char*) { throw std::bad_alloc(); },
                         nullptr);
    EXPECT_NO_THROW(__android_log_print(ANDROID_LOG_ERROR, "hix", "%s: out of memory", "call"));
    // The capture takes the place of the throwing sink, and its line proves that the log still
    // works after the exception.
    LogCapture capture;
    __android_log_print(ANDROID_LOG_WARN, "t", "after");
    lines = capture.lines();
  });
  EXPECT_EQ(out, "E/hix: call: out of memory\n");
  EXPECT_EQ(lines, std::vector<std::string>{"W/t: after"});
}

TEST(LogTest, OverlongTextIsCutNotOverrun) {
  LogCapture capture;
  std::string big(10000, 'q');
  __android_log_print(ANDROID_LOG_INFO, "t", "%s", big.c_str());
  ASSERT_EQ(capture.lines().size(), 1u);
  // The captured line also carries the 5 characters of "I/t: ", so passing means at least 6 of the
  // 10000 were cut. The exact limit is left open.
  EXPECT_LT(capture.lines()[0].size(), big.size());
}

}  // namespace
