// Socket objects of either kind with a client, for the event socket tests:
// the daemon's control targets, a table of the two senders, and a started
// object whose client the test reads only when it wants to.
#ifndef HIXUTIL_TESTS_SOCKET_CONNECTED_H_
#define HIXUTIL_TESTS_SOCKET_CONNECTED_H_

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "hixutil/socket.h"
#include "socket/socket_test_util.h"

namespace hixutil_test {

// The daemon's four control targets, read the way the header asks.
struct Targets {
  bool flag1 = false;
  bool flag2 = true;
  bool flag3 = false;
  int32_t number = -7;

  dynamic_config config() { return {&flag1, &flag2, &flag3, &number}; }
  std::string now() const;
  // Waits until now() is `expected`.
  bool reach(const std::string& expected) const;
};

// One kind of socket and its send; the record a send numbered `i` carries
// `i` in every field.
struct Sender {
  const char* what;
  size_t size;
  std::function<std::unique_ptr<UnSocket>(const std::string&, Targets&)> make;
  std::function<int(UnSocket&, int)> send;
};

// The data socket's and the control socket's.
const std::vector<Sender>& Senders();

// A started socket of either kind with a connected client, served once (a
// record numbered 0 went out and was read). `prepare` runs before start().
struct Connected {
  Connected(const Sender& sender, const std::string& path, Targets& targets,
            const std::function<void(UnSocket&)>& prepare = nullptr);
  int send(int i) { return sender.send(*socket, i); }
  // Reads whatever has arrived; every record must be whole and carry its
  // number in each field. Their numbers, in order.
  std::vector<int> drain();

  const Sender& sender;
  std::unique_ptr<UnSocket> socket;
  Fd client;
};

}  // namespace hixutil_test

#endif  // HIXUTIL_TESTS_SOCKET_CONNECTED_H_
