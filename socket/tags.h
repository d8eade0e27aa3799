// The log tags of the socket objects: every line of the Unix-domain sockets
// (their write loop and init sockets included) and of the datagram server
// carries one of these.
#ifndef HIXUTIL_SOCKET_TAGS_H_
#define HIXUTIL_SOCKET_TAGS_H_

namespace hixutil {

// DataUnSocket, ControlUnSocket and what they use.
constexpr char kUnSocketTag[] = "vek_unix_domain_socket";
// SocketServ.
constexpr char kSocketServTag[] = "vek_socket_serv";

}  // namespace hixutil

#endif  // HIXUTIL_SOCKET_TAGS_H_
