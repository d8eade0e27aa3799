#include "socket/worker.h"

#include <sched.h>
#include <time.h>
#include <unistd.h>

namespace hixutil {

Worker::Worker() : running_(false), owner_(0), stopping_(false), ended_(false), senders_(0) {}

void Worker::JoinEnded(pthread_t handle) {
  // A loop that has ended leaves a thread that has returned or is about to;
  // joined, it makes way for a new one.
  if (running_ && ended_.load()) {
    pthread_join(handle, nullptr);
    running_ = false;
    ended_.store(false);
  }
}

int Worker::Start(pthread_t* handle, void* (*routine)(void*), void* arg) {
  owner_ = getpid();
  // Set before the thread exists: a callback on it may destroy the object
  // before pthread_create() has returned, and the destructor must then know
  // that it runs on the worker. Nothing here touches the object after a
  // successful pthread_create().
  running_ = true;
  int result = pthread_create(handle, nullptr, routine, arg);
  if (result != 0) running_ = false;
  return result;
}

bool Worker::Elsewhere() const {
  return owner_ != 0 && owner_ != getpid();
}

bool Worker::Stop(pthread_t handle, void (*wake)(void* context), void* context) {
  bool on_worker = false;
  // In a forked child neither the worker nor the parent's senders exist,
  // and a lock may have been held by one of the parent's threads at the
  // fork.
  if (running_ && !Elsewhere()) {
    stopping_.store(true);
    wake(context);
    if (pthread_equal(pthread_self(), handle)) {
      // The worker learns it when its callback returns and ends without
      // touching the object.
      on_worker = true;
      pthread_detach(handle);
    } else {
      pthread_join(handle, nullptr);
    }
  }
  running_ = false;
  return on_worker;
}

void Worker::AwaitSenders() const {
  while (senders_.load() != 0) sched_yield();
}

bool LineLimiter::Admit(int64_t now_ms, int* unsent) {
  int64_t last = last_ms_.load(std::memory_order_relaxed);
  // Of the threads that fail at once, only the one that moves the time on
  // logs; the others are counted in its line or the next.
  if ((last != kNoLineYet && now_ms - last < kIntervalMs) ||
      !last_ms_.compare_exchange_strong(last, now_ms, std::memory_order_relaxed)) {
    held_.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  *unsent = held_.exchange(0, std::memory_order_relaxed);
  return true;
}

int LineLimiter::Force(int64_t now_ms) {
  last_ms_.store(now_ms, std::memory_order_relaxed);
  return held_.exchange(0, std::memory_order_relaxed);
}

bool LineLimiter::Release(int64_t now_ms, bool at_end, int* unsent) {
  if (held() == 0) return false;
  int64_t last = last_ms_.load(std::memory_order_relaxed);
  // As in Admit(): of the threads that succeed at once, one tells.
  if (!at_end && ((last != kNoLineYet && now_ms - last < kIntervalMs) ||
                  !last_ms_.compare_exchange_strong(last, now_ms, std::memory_order_relaxed))) {
    return false;
  }
  if (at_end) last_ms_.store(now_ms, std::memory_order_relaxed);
  *unsent = held_.exchange(0, std::memory_order_relaxed);
  // Another thread's line may have told them between the look and here.
  return *unsent != 0;
}

int64_t MonotonicMs() {
  timespec now = {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace hixutil
