// The clients of a Unix-domain event socket that serves several at once
// (UnSocket::set_max_clients()): their places, the send of a record to all
// of them, and the worker's loop that accepts them, reads them and lets
// them go.
#ifndef HIXUTIL_SOCKET_CLIENTS_H_
#define HIXUTIL_SOCKET_CLIENTS_H_

#include <stddef.h>

#include <atomic>
#include <memory>
#include <mutex>

#include "hixutil/socket.h"
#include "hixutil/wire.h"
#include "socket/worker.h"

namespace hixutil {

// One client's place.
struct ClientPlace {
  // What the senders write to, under the send lock; -1 while the place is
  // free or its client has been given up by a send.
  int fd = -1;  // read and written only with LoadFd() and StoreFd()
  // The worker's: the descriptor it waits on and closes; -1 when free.
  int open_fd = -1;
  // A send found no room: later records skip this client (no system call)
  // until the worker sees it writable again.
  std::atomic<bool> full{false};
  // A send gave the client up (torn record, client gone) and said so.
  std::atomic<bool> given_up{false};
  // The part of a control message that has come so far.
  unsigned char partial[wire::kControlSize] = {};
  size_t have = 0;
};

// What the clients share with the rest of their object: the send lock (one
// send lock covers a whole record for all clients, so records of several
// threads never interleave for any of them), the lock that orders a close
// against the destructor's shutdown(), the two line bounds and the worker.
struct ClientsHost {
  std::mutex& send_lock;
  std::mutex& client_mutex;
  LineLimiter& send_lines;
  LineLimiter& accept_lines;
  Worker& worker;
};

// The places of an object that serves several clients. With a limit of 1
// (the default) there are none, and the object serves its one client
// without them; every member below then does nothing.
class Clients {
 public:
  explicit Clients(ClientsHost host) : host_(host) {}
  ~Clients();

  Clients(Clients const&) = delete;
  Clients& operator=(Clients const&) = delete;

  // Makes the places for `n` clients (n >= 1), once, so that no send ever
  // allocates. False when memory is short (nothing changes then).
  bool SetMax(int n);
  int max() const { return max_; }
  bool many() const { return max_ > 1; }

  // Makes the eventfd that wakes the worker, unless it exists; 0, or the
  // errno of a failure. Called by start() before the worker runs.
  int MakePoke();
  // Wakes the worker out of its wait.
  void Poke();

  // Sends `record` to every client, each with one non-blocking send.
  // Called with the send lock held, which it takes over and releases.
  // The record's size when at least one client took it whole, else -1.
  int SendToAll(unsigned char const* record, size_t size, char const* operation);

  // The worker's loop: accepts clients on `listen_fd` up to the limit
  // (closing any beyond it at once, with a line), runs `on_connect`
  // through `run_callback(context, on_connect)` for each (which returns
  // false when the callback destroyed the object), and reads each one's
  // control messages into `config` (null: what comes is read and dropped).
  // 0 when stopped, -1 when it fails or the object is gone.
  int Serve(int listen_fd, void (*on_connect)(), dynamic_config const* config,
            bool (*run_callback)(void* context, void (*callback)()), void* context);

  // With the send lock held, once the worker is woken to stop: no send
  // reaches any client from here on.
  void ForgetAll();
  // Once the worker has gone (or in a process where it never ran,
  // `elsewhere`): closes every client still open.
  void CloseAll(bool elsewhere);

 private:
  // Takes place `i`'s client away from the senders and closes it; one line
  // unless a send has told of it already.
  void Drop(int i, char const* why);
  // Reads what has come from place `i`'s client; null, or why it has gone.
  char const* Read(ClientPlace& place, dynamic_config const* config);
  // Places the accepted client `fd`, or closes it (with a line) when all
  // places are taken. False when there was no place.
  bool Place(int fd);
  bool stopping() const { return host_.worker.stopping(); }

  ClientsHost host_;
  int max_ = 1;
  std::unique_ptr<ClientPlace[]> places_;
  // Wakes the worker: a send that finds a client full (so that it waits
  // for that client's room), and the destructor.
  int poke_ = -1;
  int in_use_ = 0;  // the worker's count of places taken
};

}  // namespace hixutil

#endif  // HIXUTIL_SOCKET_CLIENTS_H_
