#!/usr/bin/env python3
"""Starts a program with a socket made for it as Android's init makes one.

    android_init_launch.py NAME PATH MODE [UID:GID] -- PROGRAM [ARG...]

For a service line `socket NAME stream+listen MODE USER GROUP`, Android's
init creates a Unix-domain stream socket at PATH (on a device
/dev/socket/NAME), gives it MODE (octal) and, when UID:GID is given, that
owner and group, makes it listen, and starts the service with the socket's
descriptor inherited and named in ANDROID_SOCKET_NAME. This does the same,
then execs PROGRAM in its own process.
"""
import os
import socket
import sys


def main(argv):
    if "--" not in argv or argv.index("--") not in (4, 5) or argv.index("--") + 1 == len(argv):
        sys.stderr.write(__doc__)
        return 2
    split = argv.index("--")
    name, path, mode = argv[1], argv[2], int(argv[3], 8)
    owner = argv[4] if split == 5 else None
    program = argv[split + 1:]

    sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    # No moment with a mode more open than MODE: init binds with a tight mask.
    old_mask = os.umask(0o077)
    try:
        sock.bind(path)
    finally:
        os.umask(old_mask)
    if owner is not None:
        uid, gid = (int(part) for part in owner.split(":"))
        os.chown(path, uid, gid)
    os.chmod(path, mode)
    sock.listen(8)
    fd = sock.detach()
    os.set_inheritable(fd, True)
    os.environ["ANDROID_SOCKET_" + name] = str(fd)
    os.execvp(program[0], program)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
