// The socket file's set-up: the mode and group that set_socket_mode() asks
// for, and how start() gives them to the file it has just bound.
#ifndef HIXUTIL_SOCKET_SOCKET_FILE_H_
#define HIXUTIL_SOCKET_SOCKET_FILE_H_

#include <sys/stat.h>
#include <sys/types.h>

namespace hixutil {

// The socket file's mode and group (set_socket_mode()).
//
// Nothing is ever changed through the path: whoever may write its directory
// can rename a symbolic link or any file over the fresh socket between
// bind() and a chmod(), which would then change that file instead (a root
// daemon would make a root file anyone's to read). So the mode is given at
// creation: Linux makes the file with the mode of the socket's own inode
// (set by fchmod() on the socket before bind()) less the mask, so the file
// never exists with a wider mode. What creation cannot give (bits that the
// mask or a default ACL takes away, a group other than the process's) is
// set on the very file that was bound: the path is opened once, without
// following a link (O_PATH | O_NOFOLLOW), checked to be the file that the
// socket is bound to (the device and inode that the kernel's socket
// diagnostics report for the socket), and only that descriptor is changed:
// fchownat(AT_EMPTY_PATH), and chmod() through /proc/self/fd, which names
// the open file itself (a descriptor of O_PATH takes no fchmod()). Where
// the kernel cannot tell the socket's file, or /proc is missing, that rest
// is refused rather than set blind. Binding in a private directory and
// renaming the socket into place would need none of it, but the socket
// would keep the private name as its address (getsockname(), the kernel's
// lists), so the path would no longer name it.
struct FileMode {
  int mode;     // permission bits, -1: the mask's
  gid_t group;  // (gid_t)-1: the process's

  bool wanted() const { return mode >= 0 || group != static_cast<gid_t>(-1); }
  // What `st` lacks of it: the call that would mend it, or null.
  char const* Missing(struct stat const& st) const {
    if (group != static_cast<gid_t>(-1) && st.st_gid != group) return "chown";
    if (mode >= 0 && static_cast<int>(st.st_mode & 07777) != mode) return "chmod";
    return nullptr;
  }
};

// Gives the socket file that `fd` has just been bound to at `path` what
// creation did not give it of `want`: true when it has it all; false with
// a line of "start" when it cannot, `*ours` then true when the file at the
// path is still the socket's own (for the caller to remove).
bool FinishFileMode(int fd, char const* path, FileMode want, bool* ours);

}  // namespace hixutil

#endif  // HIXUTIL_SOCKET_SOCKET_FILE_H_
