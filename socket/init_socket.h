// Init sockets: listening sockets that the init system creates and hands
// over to a daemon at its start (use_init_socket()), found by name under
// either of the two conventions:
//
//   ANDROID_SOCKET_<name>=<descriptor>           (Android's init)
//   LISTEN_PID=<pid> LISTEN_FDS=<n>              (systemd: descriptors 3 to
//   LISTEN_FDNAMES=<name>:<name>:...              3 + n - 1, named in order)
#ifndef HIXUTIL_SOCKET_INIT_SOCKET_H_
#define HIXUTIL_SOCKET_INIT_SOCKET_H_

#include <string>

namespace hixutil {

// The init socket of a socket object, and the way its
// worker is woken out of the wait for a client: the socket is shared with
// the init system, which may go on listening on it, so it is never shut
// down.
class InitSocket {
 public:
  explicit InitSocket(std::string name);
  ~InitSocket();  // closes the wake-up pipe, not the socket

  InitSocket(InitSocket const&) = delete;
  InitSocket& operator=(InitSocket const&) = delete;

  // Finds the descriptor handed over under the name, checks that it is a
  // listening Unix-domain stream socket bound to `path`, and takes it: it is
  // marked close-on-exec and the environment no longer names it. Its
  // descriptor; -1 with a line of "start" when there is none or it is
  // refused, and then neither the descriptor nor the environment changes.
  // Changes the environment: no other thread may read or change it
  // meanwhile.
  int Take(char const* path);
  // Waits until a connection waits on `listen_fd` (true) or Wake() has been
  // called (false, and at once ever after). False with errno set when the
  // wait itself fails.
  bool WaitForConnection(int listen_fd);
  // Waits `ms` milliseconds, or less once Wake() has been called.
  void Sleep(int ms);
  // Ends WaitForConnection() and Sleep(), now and for good. Safe from any
  // thread.
  void Wake();

 private:
  std::string name_;
  int wake_[2];  // the read and write ends; -1 until Take() made them
};

// True when the environment hands over to this process, under either
// convention, a socket that is bound to `path`: that file is the init
// system's, not the process's to remove.
bool IsInitSocketPath(char const* path);

}  // namespace hixutil

#endif  // HIXUTIL_SOCKET_INIT_SOCKET_H_
