// What the kernel itself says of the file a Unix-domain socket is bound
// to: Linux's socket diagnostics (NETLINK_SOCK_DIAG with UDIAG_SHOW_VFS),
// which report for each socket of the network namespace the device and
// inode of its file. Unlike the text of /proc/net/unix, which prints socket
// names raw (an abstract name may hold a newline and a whole forged line),
// nobody but the kernel writes these answers.
#ifndef HIXUTIL_SOCKET_UNIX_DIAG_H_
#define HIXUTIL_SOCKET_UNIX_DIAG_H_

#include <sys/types.h>

namespace hixutil {

// A file as stat(2) names it: its device and inode number.
struct FileId {
  dev_t dev;
  ino_t ino;
};

// The file that the Unix-domain socket `fd` is bound to, in `*file`. False
// (errno set) when the kernel gives no answer or lists the socket without
// a file (bound to no path).
bool BoundFile(int fd, FileId* file);

// True when `a` and `b` are one file.
bool SameFile(FileId a, FileId b);

}  // namespace hixutil

#endif  // HIXUTIL_SOCKET_UNIX_DIAG_H_
