// The write loop shared by the Unix-domain sockets' records.
#ifndef HIXUTIL_SOCKET_STREAM_SEND_H_
#define HIXUTIL_SOCKET_STREAM_SEND_H_

#include <stddef.h>
#include <sys/socket.h>
#include <sys/types.h>

namespace hixutil {

// Tag of every log line of the Unix-domain sockets.
constexpr char kUnSocketTag[] = "vek_unix_domain_socket";

// One write call, shaped like send(2).
using StreamWriteFn = ssize_t (*)(int fd, void const* data, size_t size, int flags);

// Writes the `size` bytes of `record` to the connected stream `fd` with
// MSG_NOSIGNAL, continuing after short and interrupted writes. Returns
// `size` once everything went out; otherwise logs "<operation>: write()
// failed, <error>" and returns the failing write's result (0 or less).
int WriteRecord(int fd, unsigned char const* record, size_t size, char const* operation,
                StreamWriteFn write_fn = &::send);

}  // namespace hixutil

#endif  // HIXUTIL_SOCKET_STREAM_SEND_H_
