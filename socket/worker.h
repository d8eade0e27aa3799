// The one worker thread of a socket object, from its start to its join, and
// the bound on the object's failure lines: the state and the rules that the
// Unix-domain sockets and the datagram server share.
#ifndef HIXUTIL_SOCKET_WORKER_H_
#define HIXUTIL_SOCKET_WORKER_H_

#include <pthread.h>
#include <stdint.h>
#include <sys/types.h>

#include <atomic>

namespace hixutil {

// A socket object's worker thread. Start() marks it running before the
// thread exists, so that a callback on the new thread that destroys the
// object already finds it running; Stop() wakes and joins it. A worker
// whose loop has ended for good (MarkEnded) is joined by the next Start(),
// which then starts a new one. Only the process that started the worker
// stops it: in a forked child the worker does not exist and the object's
// sockets, shared with the parent, are the parent's business.
//
// Senders enter and leave the object through a SendScope, so that the
// destructor can wait for the sends still under way before it frees what
// they use.
class Worker {
 public:
  Worker();

  Worker(Worker const&) = delete;
  Worker& operator=(Worker const&) = delete;

  // Joins a worker whose loop has ended (MarkEnded), so that another may
  // start; does nothing while one still runs, or when none was started.
  void JoinEnded(pthread_t handle);
  // Starts `routine(arg)` on a new thread, its handle in `*handle`. 0, or
  // the thread library's error number (nothing then runs). The caller
  // touches the object no more after a 0 from a routine that may destroy
  // it.
  int Start(pthread_t* handle, void* (*routine)(void*), void* arg);
  // Called by the loop as it ends for good; JoinEnded() then joins it.
  void MarkEnded() { ended_.store(true); }

  // Wakes the worker (wake(context), after stopping() has become true) and
  // joins it. Called on the worker itself (the object destroyed from a
  // callback), it detaches it instead and returns true. Does nothing in a
  // forked child, or when no worker runs.
  bool Stop(pthread_t handle, void (*wake)(void* context), void* context);

  // True from Start() until the worker has been stopped or joined.
  bool running() const { return running_; }
  bool stopping() const { return stopping_.load(); }
  // True in a process other than the one that started the worker.
  bool Elsewhere() const;

  // Waits until every SendScope has ended.
  void AwaitSenders() const;

  // Counts one send for its whole length, from before its first look at
  // the object.
  class SendScope {
   public:
    explicit SendScope(Worker& worker) : worker_(worker) { worker_.senders_.fetch_add(1); }
    ~SendScope() { worker_.senders_.fetch_sub(1, std::memory_order_release); }
    SendScope(SendScope const&) = delete;
    SendScope& operator=(SendScope const&) = delete;

   private:
    Worker& worker_;
  };

 private:
  bool running_;
  pid_t owner_;  // the process that started the worker; 0 before
  std::atomic<bool> stopping_;
  std::atomic<bool> ended_;
  std::atomic<int> senders_;
};

// At most one failure line of a socket object a second, whatever the load
// and the number of sending threads: the first failure is logged at once,
// later ones within a second of the last line are only counted, and the
// next line says how many were held back meanwhile. A failure that must be
// told whatever the time (a client lost: it happens once per client) goes
// out through Force(). A count held back is never lost: the next line
// carries it, else Release() hands it to a line of its own once a second
// has passed (on the next success) or at the object's end.
class LineLimiter {
 public:
  static constexpr int64_t kIntervalMs = 1000;

  // True when a line may be logged at `now_ms`; `*unsent` is then the count
  // of failures held back since the last line. False: this failure is
  // counted for the next line.
  bool Admit(int64_t now_ms, int* unsent);
  // For a line logged at `now_ms` whatever the bound: the count held back
  // since the last line, which this line tells.
  int Force(int64_t now_ms);
  // True when failures are held back and may be told now, in a line of
  // their own: a second or more after the last line, or at once when
  // `at_end`. `*unsent` is then their count, taken.
  bool Release(int64_t now_ms, bool at_end, int* unsent);
  // Failures counted since the last line.
  int held() const { return held_.load(std::memory_order_relaxed); }

 private:
  static constexpr int64_t kNoLineYet = INT64_MIN;

  std::atomic<int64_t> last_ms_{kNoLineYet};  // when the last line was logged
  std::atomic<int> held_{0};
};

// What a held-back count adds to a failure line: " (<n> more records not
// sent since the last line)".
#define HIXUTIL_UNSENT_SUFFIX " (%d more records not sent since the last line)"

// Milliseconds of the monotonic clock.
int64_t MonotonicMs();

}  // namespace hixutil

#endif  // HIXUTIL_SOCKET_WORKER_H_
