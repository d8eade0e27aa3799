// hixutil-replay's lines on standard error, its own and the library's, and
// the pipe that ends every wait of its outputs.
#ifndef HIXUTIL_TOOLS_REPLAY_MESSAGES_H_
#define HIXUTIL_TOOLS_REPLAY_MESSAGES_H_

#include <unistd.h>

#include <mutex>
#include <string>

#include "tools/listen/record.h"

namespace tools {
namespace replay {

constexpr const char* kProg = "hixutil-replay";

// How long a write to standard output or standard error may wait for room,
// as long as the listener's default --timeout; an output that takes nothing
// for so long is given up.
constexpr int kOutputWaitMs = 10000;

// A byte in this pipe (never read) ends every wait for an output at once:
// written at a stop and at the end of the replay, so that no output holds
// a thread from then on; what an output takes without waiting still goes.
extern int g_wake[2];

// Writes that byte; safe in a signal handler.
void WakeOutputs();

// The replay's lines on standard error, its own and the library's, each
// written whole under one lock through an output that waits at most
// kOutputWaitMs for room. A standard error that takes nothing for that
// long, or whose reader has gone, gets no more lines: there is nowhere
// left to tell of it.
class Messages {
 public:
  Messages() : out_(kProg, "standard error") {
    out_.Attach(STDERR_FILENO, false, kOutputWaitMs);
    out_.Quiet(true);
    out_.WakeOn(g_wake[0]);
  }
  void Say(const std::string& line) {
    std::lock_guard<std::mutex> lock(mu_);
    out_.Put(line + "\n");
    out_.Flush();
  }

 private:
  std::mutex mu_;
  tools::Output out_;
};

// The program's messages once made; null before and after.
extern Messages* g_messages;

// One line through g_messages, as it stands; nothing while there is none.
void SayLine(const std::string& line);

// One line, formatted as printf() does, after the program's name.
__attribute__((format(printf, 1, 2))) void Say(const char* format, ...);

#if !HIXUTIL_PLATFORM_LOG
// The library's log lines, in the host log's own form "P/TAG: TEXT", go the
// same way: its socket threads never wait on standard error for longer. A
// sink for hixutil_log_set_sink.
void LogToMessages(void*, int prio, const char* tag, const char* text);
#endif

}  // namespace replay
}  // namespace tools

#endif  // HIXUTIL_TOOLS_REPLAY_MESSAGES_H_
