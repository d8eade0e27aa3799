// Where hixutil-replay sends its records: one of the library's socket
// objects, a data or control socket at a path or the datagram server.
#ifndef HIXUTIL_TOOLS_REPLAY_TARGETS_H_
#define HIXUTIL_TOOLS_REPLAY_TARGETS_H_

#include <memory>
#include <string>

#include "tools/replay/recording.h"

namespace tools {
namespace replay {

// How often the client's arrival and its control messages are looked for.
constexpr long kPollNs = 1000000;

// Where the records go: one of the library's socket objects.
class Target {
 public:
  virtual ~Target() = default;
  // Starts the socket; false (told) when it cannot be.
  virtual bool Start() = 0;
  // Sends one record: its size when it went out, else -1 or less.
  virtual int Send(const tools::ReplayRow& row) = 0;
  // "on PATH", "on UDP port N", for the messages.
  virtual std::string Where() const = 0;
};

// A data socket at `path` (28-byte points). `next_client`: once a client
// has gone, the socket accepts the next.
std::unique_ptr<Target> MakeDataTarget(const std::string& path, bool next_client);
// A control socket at `path` (12-byte events); the control messages that the
// client sends are printed on standard output.
std::unique_ptr<Target> MakeControlTarget(const std::string& path, bool next_client);
// The datagram server on UDP port `port`, 1 to 65535.
std::unique_ptr<Target> MakeUdpTarget(long port);

}  // namespace replay
}  // namespace tools

#endif  // HIXUTIL_TOOLS_REPLAY_TARGETS_H_
