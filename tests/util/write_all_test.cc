#include "util/write_all.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace {

TEST(WriteAllTest, WritesEveryByteOrSaysHowManyWent) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const std::string data(3000, 'z');
  EXPECT_EQ(hixutil::WriteAll(fds[1], data.data(), data.size()), data.size());
  close(fds[1]);
  std::string got;
  char buf[512];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof(buf))) > 0) got.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  EXPECT_EQ(got, data);
  EXPECT_EQ(hixutil::WriteAll(-1, data.data(), data.size()), 0u);
}

// True once the thread `tid` of this process sleeps ('S'), or when /proc
// cannot say.
bool Sleeping(long tid) {
  char path[64];
  snprintf(path, sizeof(path), "/proc/self/task/%ld/stat", tid);
  FILE* f = fopen(path, "r");
  if (f == nullptr) return true;
  char state = '?';
  // "pid (comm) state ...": the name may hold spaces and parentheses.
  char line[512] = {};
  const bool read = fgets(line, sizeof(line), f) != nullptr;
  fclose(f);
  const char* close = strrchr(line, ')');
  if (read && close != nullptr && close[1] == ' ') state = close[2];
  return state == 'S';
}

std::atomic<bool> g_interrupted{false};

// A signal whose handler was set without SA_RESTART, as a daemon's may be,
// makes a write that waits fail with EINTR before it moves a byte; the call
// goes on and still writes every byte.
TEST(WriteAllTest, GoesOnAfterASignal) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(fcntl(fds[1], F_SETFL, O_NONBLOCK), 0);
  std::string filled;
  const std::string chunk(4096, 'f');
  for (ssize_t n; (n = write(fds[1], chunk.data(), chunk.size())) > 0;) {
    filled.append(chunk, 0, static_cast<size_t>(n));
  }
  ASSERT_EQ(fcntl(fds[1], F_SETFL, 0), 0);
  ASSERT_EQ(fcntl(fds[0], F_SETFL, O_NONBLOCK), 0);

  struct sigaction interrupt = {}, old = {};
  interrupt.sa_handler = [](int) { g_interrupted = true; };
  sigemptyset(&interrupt.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR1, &interrupt, &old), 0);
  const std::string data(3000, 'z');
  std::atomic<long> tid{0};
  std::atomic<bool> done{false};
  size_t written = 0;
  std::thread writer([&] {
    tid = syscall(SYS_gettid);
    written = hixutil::WriteAll(fds[1], data.data(), data.size());
    done = true;
  });
  // The pipe is full: once the writer sleeps, it sleeps in its write.
  while (tid == 0 || !Sleeping(tid)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const bool sent = pthread_kill(writer.native_handle(), SIGUSR1) == 0;
  EXPECT_TRUE(sent);
  // The handler runs once the write has returned: had the pipe been read
  // before, the write would have gone on instead.
  while (sent && !g_interrupted) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  std::string got;
  char buf[4096];
  for (;;) {
    // Whatever the writer wrote before it was done is in the pipe by now.
    const bool finished = done;
    for (ssize_t n; (n = read(fds[0], buf, sizeof(buf))) > 0;) {
      got.append(buf, static_cast<size_t>(n));
    }
    if (finished) break;
    struct pollfd p = {fds[0], POLLIN, 0};
    poll(&p, 1, 10);
  }
  writer.join();
  sigaction(SIGUSR1, &old, nullptr);
  close(fds[0]);
  close(fds[1]);
  EXPECT_EQ(written, data.size());
  EXPECT_TRUE(got == filled + data) << got.size() << " bytes";
}

}  // namespace
