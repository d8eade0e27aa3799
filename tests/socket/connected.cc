/*
 * Builds the fixtures for tests that run against both kinds of socket. Senders() pairs each kind
 * with its record size, a factory and a send that puts one number in all fields. Connected starts
 * such a socket, attaches a client and exchanges record 0, after which drain() turns the client's
 * unread bytes back into record numbers.
 */
#include "socket/connected.h"

#include <gtest/gtest.h>
#include <string.h>
#include <sys/socket.h>

#include <chrono>

namespace hixutil_test {

std::string Targets::now() const {
  // Each value is loaded on its own, so the string is no joint snapshot; untouched targets read "0
  // 1 0 -7".
  return std::to_string(__atomic_load_n(&flag1, __ATOMIC_ACQUIRE)) + " " +
         std::to_string(__atomic_load_n(&flag2, __ATOMIC_ACQUIRE)) + " " +
         std::to_string(__atomic_load_n(&flag3, __ATOMIC_ACQUIRE)) + " " +
         std::to_string(__atomic_load_n(&number, __ATOMIC_ACQUIRE));
}

bool Targets::reach(const std::string& expected) const {
  return WaitFor([&] { return now() == expected; });
}

const std::vector<Sender>& Senders() {
  static const std::vector<Sender> senders = {
      {"send_point", 28,
       [](const std::string& p, Targets&) { return std::make_unique<DataUnSocket>(p.c_str()); },
       [](UnSocket& s, int i) {
         return static_cast<DataUnSocket&>(s).send_point(i, i, i, i, i, i, i);
       }},
      {"send_event", 12,
       [](const std::string& p, Targets& t) {
         return std::make_unique<ControlUnSocket>(p.c_str(), t.config(), nullptr);
       },
       [](UnSocket& s, int i) { return static_cast<ControlUnSocket&>(s).send_event(i, i, i); }},
  };
  return senders;
}

Connected::Connected(const Sender& sender, const std::string& path, Targets& targets,
                     const std::function<void(UnSocket&)>& prepare)
    : sender(sender), socket(sender.make(path, targets)) {
  if (prepare) prepare(*socket);
  EXPECT_EQ(socket->start(), 0);
  client = ConnectUnix(path);
  EXPECT_TRUE(client.valid());
  // The send is retried until it reports a full record; reading exactly that record leaves the
  // stream at a record boundary for drain().
  EXPECT_TRUE(WaitFor([&] { return send(0) == static_cast<int>(sender.size); }));
  EXPECT_TRUE(ReadExactly(client.get(), sender.size).has_value());
}

std::vector<int> Connected::drain() {
  std::vector<int> numbers;
  std::string bytes;
  while (!NothingArrives(client.get(), std::chrono::milliseconds(100))) {
    char buffer[65536];
    ssize_t n = recv(client.get(), buffer, sizeof(buffer), MSG_DONTWAIT);
    if (n <= 0) break;
    // Chunks are joined before parsing because a full buffer can end inside a record: 65536 bytes
    // are 2340 records of 28 and 16 bytes more.
    bytes.append(buffer, static_cast<size_t>(n));
  }
  EXPECT_EQ(bytes.size() % sender.size, 0u) << sender.what;
  for (size_t at = 0; at + sender.size <= bytes.size(); at += sender.size) {
    int32_t first;
    memcpy(&first, bytes.data() + at, 4);
    for (size_t field = 4; field < sender.size; field += 4) {
      int32_t value;
      memcpy(&value, bytes.data() + at + field, 4);
      EXPECT_EQ(value, first) << sender.what << " record at " << at;
    }
    numbers.push_back(first);
  }
  return numbers;
}

}  // namespace hixutil_test
