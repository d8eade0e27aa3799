// hixutil-listen: a client of a daemon's event sockets that prints every
// record it receives, decoded, one line each.
//
//   hixutil-listen --socket PATH [--count N]    a data socket's point records
//   hixutil-listen --control PATH [--count N]   a control socket's event records
//   hixutil-listen --udp PORT [--host ADDR] [--count N]
//                                               the datagram server's messages
//
// Records carry no type field: a stream socket's kind decides its record, a
// datagram's size decides its kind (8 gesture, 20 point, 7 hover, 4
// azimuth). Multi-byte fields are little-endian.
//
// The receivers decode each record into a Record and hand it to a
// RecordSink; the line printer is the one sink so far.

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tools/options.h"

namespace {

constexpr const char* kProg = "hixutil-listen";

const char kUsage[] =
    "usage: hixutil-listen (--socket PATH | --control PATH | --udp PORT [--host ADDR])\n"
    "                      [--count N] [--timeout SECONDS]\n"
    "\n"
    "Connects to a daemon's data socket (--socket) or control socket (--control),\n"
    "or registers with its datagram server (--udp PORT, 1 to 65535, on 127.0.0.1\n"
    "unless --host), and prints each record decoded, one line each.\n"
    "\n"
    "  --count N          stop after N records (default: run until the daemon goes away)\n"
    "  --timeout SECONDS  give up when no record arrives for this long (default 10)\n"
    "  --help, --version\n"
    "\n"
    "Exit status: 0 after N records or when the daemon closes the stream, 1 when\n"
    "it goes away or falls silent, 2 for a usage error or when nothing listens there.\n";

// One decoded record: its kind and its fields in wire order. The wire
// carries no field names; arg1, arg2, ... number them.
struct Record {
  const char* kind;
  std::vector<long long> fields;
};

// Where decoded records go.
class RecordSink {
 public:
  virtual ~RecordSink() = default;
  virtual void OnRecord(const Record& record) = 0;
};

// Prints each record as one line: KIND arg1=V1 arg2=V2 ...
class LinePrinter : public RecordSink {
 public:
  void OnRecord(const Record& record) override {
    printf("%s", record.kind);
    if (strcmp(record.kind, "unknown") == 0 && record.fields.size() == 1) {
      printf(" size=%lld", record.fields[0]);
    } else {
      for (size_t i = 0; i < record.fields.size(); ++i)
        printf(" arg%zu=%lld", i + 1, record.fields[i]);
    }
    printf("\n");
    fflush(stdout);
  }
};

int32_t Le32(const uint8_t* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                              static_cast<uint32_t>(p[2]) << 16 |
                              static_cast<uint32_t>(p[3]) << 24);
}

int16_t Le16(const uint8_t* p) {
  return static_cast<int16_t>(static_cast<uint16_t>(p[0] | p[1] << 8));
}

Record Ints(const char* kind, const uint8_t* p, size_t n) {
  Record r{kind, {}};
  for (size_t i = 0; i < n; ++i) r.fields.push_back(Le32(p + 4 * i));
  return r;
}

// Decodes one datagram; its size tells its kind.
Record DecodeDatagram(const uint8_t* p, ssize_t size) {
  switch (size) {
    case 8:
      return Ints("gesture", p, 2);
    case 20:
      return Ints("point", p, 5);
    case 7:
      return {"hover", {p[0], Le16(p + 1), Le16(p + 3), Le16(p + 5)}};
    case 4:
      return {"azimuth", {p[0], p[1], Le16(p + 2)}};
    default:
      return {"unknown", {static_cast<long long>(size)}};
  }
}

// Waits up to `seconds` for `fd` to be readable: 1 ready, 0 timed out, -1 error.
int WaitReadable(int fd, int seconds) {
  pollfd p = {fd, POLLIN, 0};
  for (;;) {
    int r = poll(&p, 1, seconds * 1000);
    if (r < 0 && errno == EINTR) continue;
    return r < 0 ? -1 : r;
  }
}

struct Options {
  const char* stream_path = nullptr;
  const char* control_path = nullptr;
  std::string host = "127.0.0.1";
  long port = 0;  // 0: no --udp
  long count = -1;
  int timeout = 10;
};

// Reads records of `record_size` bytes from the stream socket at `path`.
int ListenStream(const char* path, size_t record_size, const Options& options, RecordSink& sink) {
  sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  if (strlen(path) >= sizeof(addr.sun_path)) {
    fprintf(stderr, "%s: socket path too long: %s\n", kProg, path);
    return 2;
  }
  strcpy(addr.sun_path, path);
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    fprintf(stderr, "%s: nothing listens at %s: %s\n", kProg, path, strerror(errno));
    if (fd >= 0) close(fd);
    return 2;
  }
  const long count = options.count;
  const int timeout = options.timeout;
  uint8_t record[28];
  for (long n = 0; count < 0 || n < count; ++n) {
    size_t have = 0;
    while (have < record_size) {
      int ready = WaitReadable(fd, timeout);
      if (ready == 0) {
        fprintf(stderr, "%s: no record from %s for %d s\n", kProg, path, timeout);
        close(fd);
        return 1;
      }
      ssize_t r = ready < 0 ? -1 : read(fd, record + have, record_size - have);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) {
        if (r == 0 && have == 0) {
          fprintf(stderr, "%s: the daemon closed %s after %ld records\n", kProg, path, n);
        } else {
          fprintf(stderr, "%s: lost the daemon at %s: %s\n", kProg, path,
                  r == 0 ? "connection closed mid-record" : strerror(errno));
        }
        close(fd);
        return count < 0 && r == 0 && have == 0 ? 0 : 1;
      }
      have += static_cast<size_t>(r);
    }
    sink.OnRecord(Ints(record_size == 28 ? "point" : "event", record, record_size / 4));
  }
  close(fd);
  return 0;
}

// Registers with the datagram server and reads its datagrams.
int ListenUdp(const Options& options, RecordSink& sink) {
  const char* host = options.host.c_str();
  const long port = options.port;
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, host, &addr.sin_addr) != 1) {
    fprintf(stderr, "%s: not an IPv4 address: %s\n", kProg, host);
    return 2;
  }
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  // A connected datagram socket hears of a closed port as ECONNREFUSED.
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    fprintf(stderr, "%s: cannot reach %s:%ld: %s\n", kProg, host, port, strerror(errno));
    if (fd >= 0) close(fd);
    return 2;
  }
  long n = 0;
  int silent = 0;
  // Registering is sending any datagram; an empty one will do. It is repeated
  // every second of silence, which also tells when the server has gone.
  send(fd, "", 0, 0);
  while (options.count < 0 || n < options.count) {
    int ready = WaitReadable(fd, 1);
    if (ready == 0) {
      if (++silent >= options.timeout) {
        fprintf(stderr, "%s: no datagram from %s:%ld for %d s\n", kProg, host, port,
                options.timeout);
        close(fd);
        return 1;
      }
      send(fd, "", 0, 0);
      continue;
    }
    uint8_t buf[1024];
    ssize_t r = ready < 0 ? -1 : recv(fd, buf, sizeof(buf), 0);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      bool refused = errno == ECONNREFUSED;
      fprintf(stderr, "%s: %s %s:%ld%s\n", kProg,
              refused ? (n == 0 ? "nothing listens at" : "the daemon went away from")
                      : "receive failed from",
              host, port, refused ? "" : (std::string(": ") + strerror(errno)).c_str());
      close(fd);
      return refused && n == 0 ? 2 : 1;
    }
    silent = 0;
    sink.OnRecord(DecodeDatagram(buf, r));
    ++n;
  }
  close(fd);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  std::string stream_path, control_path;
  long timeout = options.timeout;
  tools::ArgReader args(kProg, argc, argv);
  while (args.Next()) {
    int status = 0;
    if (tools::HelpOrVersion(args, kProg, kUsage, &status)) return status;
    if (args.Value("--socket", &stream_path)) {
      options.stream_path = stream_path.c_str();
    } else if (args.Value("--control", &control_path)) {
      options.control_path = control_path.c_str();
    } else if (args.Number("--udp", 1, 65535, &options.port, "a port") ||
               args.Value("--host", &options.host) ||
               args.Number("--count", 1, 1L << 30, &options.count) ||
               args.Number("--timeout", 1, 86400, &timeout)) {
    } else {
      args.RejectUnknown();
    }
  }
  int modes =
      (options.stream_path != nullptr) + (options.control_path != nullptr) + (options.port != 0);
  if (args.ok() && modes != 1) args.Reject("give one of --socket, --control, --udp");
  if (!args.ok()) return args.Fail();
  options.timeout = static_cast<int>(timeout);

  LinePrinter printer;
  if (options.stream_path != nullptr)
    return ListenStream(options.stream_path, 28, options, printer);
  if (options.control_path != nullptr)
    return ListenStream(options.control_path, 12, options, printer);
  return ListenUdp(options, printer);
}
