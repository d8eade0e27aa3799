// Event delivery: Unix-domain stream sockets that hand a daemon's results to
// one local client (DataUnSocket, ControlUnSocket), and a UDP server that
// sends small datagrams to the client that registered last (SocketServ).
//
// Each object runs one worker thread from its start operation on; the
// destructor wakes that worker, waits for it and then closes the object's
// descriptors. Failures are logged ("vek_unix_domain_socket" at
// ANDROID_LOG_ERROR, "vek_socket_serv" at ANDROID_LOG_WARN) and reported as
// result values; nothing throws. No write ever raises SIGPIPE.
//
// Sends never wait for a client that does not read, unless the object was
// asked to (UnSocket::set_send_wait), and then only as long as it allows.
// Any daemon thread may send, several at once. A send that overlaps the
// destructor fails or completes on the object's own socket; a send that
// begins after the destructor returned is the caller's error.
//
// A destructor that runs in a forked child (a process other than the one
// that started the worker) only closes the child's copies of the
// descriptors: the parent's worker and client go on undisturbed.
#ifndef HIXUTIL_SOCKET_H_
#define HIXUTIL_SOCKET_H_

#include <netinet/in.h>
#include <pthread.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>

#include "hixutil/export.h"

// Four variables of the daemon that a ControlUnSocket's client sets. The
// object never owns them; they must outlive it. The worker stores each one
// with a single atomic store (__atomic_store_n, release order), so the daemon
// reads them with __atomic_load_n; a message may be seen half applied.
struct dynamic_config {
  bool* flag1;      // byte 0 of each control message is not 0
  bool* flag2;      // byte 1 is not 0
  bool* flag3;      // byte 2 is not 0
  int32_t* number;  // byte 3, zero-extended (0 to 255)
};

// A listening Unix-domain stream socket at a path, with one worker thread
// that waits for the client. The subclasses say what the worker does once
// the client is there and which record they send.
//
// The socket file gets the mode that the process's file-creation mask
// leaves (daemon start-up sets the mask to 0, so any local user may
// connect and take the one client's place) unless set_socket_mode() gives
// it one. The object serves one client for its life unless
// set_accept_next_client() asks it to accept the next one once the
// current one has gone.
//
// Sends from several threads go out one after another, each record whole:
// a reader never sees a record torn by another thread's.
//
// An accept() failure that may pass (descriptors or memory short for a
// moment, a connection aborted before it was taken, EAGAIN) is tried again
// after a short pause, with a line at most once a second; any other ends
// the worker, and no later client is served.
// A socket that the init system makes, with the mode and owner its policy
// gives, is served through use_init_socket().
class HIXUTIL_EXPORT UnSocket {
 public:
  // Stores the path and removes a stale socket file at it (a file that no
  // socket is bound to), as the kernel tells it without a connection (a
  // datagram connect() to the file, refused only when no socket holds
  // it), so that a live object's one client place is never taken. A live
  // socket, or a file that is not a socket, is left alone; start() then
  // fails and says which. A null or empty path, or one longer than the 107
  // characters an address holds, is logged and leaves the object without
  // an address (nothing is removed; start() fails).
  explicit UnSocket(char const* socket_path);
  // Stops and joins the worker if it still runs, waits for sends under way
  // to return, then closes the descriptors, those of clients given up
  // included. The socket file stays on disk. Run from the worker itself
  // (from a callback), it does not wait for the worker, which ends as soon
  // as the callback returns.
  virtual ~UnSocket();

  UnSocket(UnSocket const&) = delete;
  UnSocket& operator=(UnSocket const&) = delete;

  // Creates and binds the socket, gives its file the mode and group of
  // set_socket_mode() if any, listens, and starts the worker: a client may
  // connect as soon as it has returned 0. -1 (logged) without an address,
  // when already started, or when the socket cannot be created, bound,
  // given its mode or made to listen (the socket is then closed and its
  // file removed; a file that is not the socket's own, see
  // set_socket_mode(), stays as it is); the thread library's error number
  // when the worker cannot be started, in which case the socket is closed
  // and its file removed again, so that start() may be retried.
  int start();
  // The listening descriptor; -1 before start() has created it.
  int get_scoket_fd();

  // How long a send may wait for the client to take a record, in
  // milliseconds. 0, the default: never; a record the client has no room
  // for is dropped whole at once. More than 0: the send waits up to that
  // long (back-pressure), then drops the record. Either way the send
  // returns -1 for a dropped record. Failure lines "<send>: write() failed,
  // <error>" come at most once a second, except that the line of a client
  // lost (gone, or given up after a torn record) always comes. Records held
  // back meanwhile are counted, and the count is told: by the next line,
  // else by the first record that goes out a second or more after the last
  // line ("<send>: <n> more records not sent since the last line"), else
  // at the object's end. May be called at any time; a negative value
  // counts as 0.
  void set_send_wait(int milliseconds);

  // Gives the socket file `mode` (permission bits, e.g. 0660) and, unless
  // `group` is (gid_t)-1, that group, from the moment it exists: the file is
  // created with the mode (less the process's mask), and start() sets what
  // that did not give before the socket listens, so no client connects
  // before they hold. Nothing is changed through the path: the rest is set
  // on the very file that was bound, and when the file at the path is no
  // longer the socket's own (someone who may write the directory put a
  // link or another file there), or the kernel cannot say which file the
  // socket is bound to (no socket diagnostics), or /proc is missing,
  // start() fails with a line and leaves that file as it is. Call before
  // start().
  void set_socket_mode(mode_t mode, gid_t group = static_cast<gid_t>(-1));

  // true: once the current client has gone (it closed its end, or the
  // object gave it up), the worker accepts the next one. Still one client
  // at a time: a second connection waits until the first has gone. Sends
  // while no client is there return -1 silently. false, the default: one
  // client for the object's life. Call before start().
  void set_accept_next_client(bool enabled);

  // How many clients the object serves at once. 1, the default: one, as
  // above. n > 1: the worker keeps accepting until n are connected, runs a
  // ControlUnSocket's on_connect for each and reads control messages from
  // each, applied in the order they arrive; set_accept_next_client() makes
  // no difference (a place that a client leaves is the next one's). A
  // connection beyond n is accepted and closed at once, with a line, so
  // its client reads an end of stream before any record instead of
  // waiting unserved. Each record goes to every client, whole, with one
  // non-blocking write each: a client without room for all of it loses
  // that record, and only that one (it is skipped, without a system call,
  // until the worker sees it has room again), so a reader sees whole
  // records in order with gaps where it was slow; part of a record going
  // out (never seen on Linux's Unix-domain sockets for records this small)
  // or a client gone gives that client up with one line. A send never
  // waits for a client; set_send_wait() then bounds only its wait behind
  // other sending threads. A send returns the record's size when at least
  // one client took it whole, -1 when none did. A client that leaves is
  // closed with one line. 0; -1 (logged) for n < 1, once started, or when
  // memory is short. Call before start().
  int set_max_clients(int n);

  // Makes start() serve on the listening socket that the init system handed
  // over to the process as `name` (Android's ANDROID_SOCKET_<name>, or the
  // descriptor that systemd's LISTEN_FDNAMES names so), instead of creating
  // and binding one; null makes start() bind again. start() then refuses,
  // with a line and -1, a descriptor that is not a listening Unix-domain
  // stream socket bound to the object's path; it takes the descriptor once
  // (close-on-exec, and the environment no longer names it, so start() may
  // change the environment), and the object never binds, changes or removes
  // the socket file, neither does the constructor remove it. 0; -1 (logged)
  // once start() has made or taken a socket.
  int use_init_socket(char const* name);

 protected:
  // The worker's whole task; runs on the worker thread only.
  virtual int thread_func() = 0;

  int socket_fd;
  sockaddr_un address;
  pthread_t thread;

 private:
  friend class DataUnSocket;
  friend class ControlUnSocket;
  struct Rep;  // the worker's lifecycle, the modes, the send lock; owned

  // Writes the whole record to `client`: the record size when it all went
  // out, -1 (silently) without a client, -1 for a record dropped or a
  // client given up (a torn record, a client gone), or the failing write's
  // result (logged).
  int send_record(int& client, unsigned char const* record, size_t size, char const* operation);

  Rep* rep_;
};

// Accepts one client and writes 28-byte point records to it.
class HIXUTIL_EXPORT DataUnSocket : public UnSocket {
 public:
  explicit DataUnSocket(char const* socket_path);
  ~DataUnSocket() override;

  // Writes one record of the seven values, each as 32-bit signed
  // little-endian (the low 32 bits of a wider long). 28 when it went out;
  // -1 before a client is there, without logging; -1 when the client had
  // no room for it (see set_send_wait); a failed write's result (0 or
  // less), logged.
  int send_point(long, long, long, long, long, long, long);

 protected:
  int thread_func() override;

 private:
  int client_fd;  // read and written only with atomic operations
};

// Accepts one client, applies its 4-byte control messages to the daemon's
// dynamic_config and writes 12-byte event records to it.
class HIXUTIL_EXPORT ControlUnSocket : public UnSocket {
 public:
  // `on_connect` (may be null) is called once on the worker thread when the
  // client has been accepted, before its first message is read. It may
  // send events and may destroy the object (the worker then ends); it must
  // not wait for the daemon's other threads to destroy the object, as the
  // destructor waits for it to return.
  ControlUnSocket(char const* socket_path, dynamic_config config, void (*on_connect)());
  ~ControlUnSocket() override;

  // The four pointers given to the constructor.
  dynamic_config get_config();
  // Writes one record of the three values, 32-bit signed little-endian.
  // 12 when it went out; -1 before a client is there, without logging; -1
  // when the client had no room for it (see set_send_wait); a failed
  // write's result (0 or less), logged.
  int send_event(int, int, int);

 protected:
  int thread_func() override;

 private:
  dynamic_config config;
  int client_fd;  // read and written only with atomic operations
  void (*on_connect)();
};

// A UDP server: whoever sent the most recent datagram to its port receives
// every later message, from that same port.
class HIXUTIL_EXPORT SocketServ {
 public:
  // Binds the loopback address (127.0.0.1) on Start().
  explicit SocketServ(int port);
  // Binds `bind_address` (network byte order) on Start(), for a daemon that
  // serves another host.
  SocketServ(int port, in_addr bind_address);
  // Stops and joins the receive thread if it still runs, then closes the
  // socket unless the receive loop has closed it already.
  ~SocketServ();

  SocketServ(SocketServ const&) = delete;
  SocketServ& operator=(SocketServ const&) = delete;

  // Binds the low 16 bits of the port and starts the receive thread. 0 when
  // the thread runs; -1 (logged) for a negative port, while the receive
  // loop runs, or when the socket cannot be created or bound; the thread
  // library's error number when the thread cannot be started (the socket
  // is then closed again). After the receive loop has ended, Start()
  // starts a new one on a new socket.
  int Start();
  // The receive thread's start routine: runs Mainloop() of `server`.
  static void* GlobalThreadFunc(void* server);
  // Receives datagrams and makes each one's sender the peer, until a receive
  // fails for good (logged; the socket is then closed) or the object is
  // destroyed. Passing failures (ENOMEM, ENOBUFS...) are logged once and
  // retried after a pause. Returns 0.
  int Mainloop();

  // Each sends one datagram to the current peer and returns its size (8, 20,
  // 7, 4), or -1: silently when there is no socket or no peer yet, logged
  // when the send fails (the first failure's line at once, then at most one
  // a second, saying how many records went unsent since the last; a count
  // that no later failure tells is told by the first send that succeeds a
  // second or more after the last line, else by the destructor). A send
  // never waits for buffer space. Floats are rounded half away from zero, clamped to 32 bits (NaN
  // as 0) and sent as their low 16 bits.
  int SendGesture(int, int);
  int SendPoint(int, int, int, int, int);
  int SendHover(int, float, float, float);
  int SendAzimuth(int, int, float);

 private:
  struct Rep;  // the receive thread's lifecycle, the lock, the addresses; owned

  int Send(unsigned char const* message, size_t size, char const* operation);

  pthread_t thread;
  int port;
  int socket_fd;   // guarded by the object's lock once Start() has run
  sockaddr* peer;  // guarded by the object's lock; null or the latest sender
  Rep* rep_;
};

#endif  // HIXUTIL_SOCKET_H_
