// Faults injected into the library's system calls. The socket test binary
// is linked with --wrap for pthread_create, recvfrom, send, accept4, bind
// and socket, so the library's calls (and the tests' own) pass through the
// wrappers in faults.cc, which fail them on demand and otherwise call the
// real ones.
#ifndef HIXUTIL_TESTS_SOCKET_FAULTS_H_
#define HIXUTIL_TESTS_SOCKET_FAULTS_H_

#include <stddef.h>

#include <functional>
#include <string>

namespace hixutil_test {

// The next `count` thread creations fail with `error`.
void FailThreadCreation(int count, int error);
// The next thread creation starts its thread but returns to its caller only
// once `until` holds (or after kDeadline).
void HoldThreadCreation(std::function<bool()> until);
// The next `count` receives on descriptor `fd` fail with `error`.
void FailReceives(int fd, int count, int error);
// Receives that are still to fail.
int ReceivesToFail();
// From now on every `every`th non-blocking send() (the library's record
// writes) of more than `bytes` moves only `bytes`, as a kernel short of
// buffer space may; 0 ends it.
void ShortenSends(int every, size_t bytes);
// Sends shortened so far.
int SendsShortened();
// The sends of the calling thread are never shortened: for senders whose
// clients are each checked to get every record.
void KeepSendsWholeOnThisThread();
// A client that stops reading in the middle of a record: the next
// non-blocking send() of more than `bytes` moves only `bytes`, and every
// later one to that descriptor fails with EAGAIN, as if the client's
// buffer were full, until StallSends(0).
void StallSends(size_t bytes);

// The next `count` accept4() calls fail with `error` (the connection, if
// any, stays queued); 0 ends the failures.
void FailAccepts(int count, int error);
// Accepts failed so far since the last FailAccepts() of a count.
int AcceptsFailed();

// Runs `swap(path)` once, right after the next successful bind() of a
// Unix-domain socket to a path, before bind() returns: whatever the test
// puts at the path there, it does between the library's bind() and its
// next look at the path.
void AfterNextBind(std::function<void(const std::string& path)> swap);

// While `off`, a netlink socket cannot be made (EPROTONOSUPPORT), as on a
// kernel without socket diagnostics.
void NoNetlink(bool off);

}  // namespace hixutil_test

#endif  // HIXUTIL_TESTS_SOCKET_FAULTS_H_
