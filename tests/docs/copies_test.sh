#!/usr/bin/env bash
# copies_test.sh ROOT
# The pages' copies of files are the files: the Android init block and the
# systemd units that doc/behaviour.md shows are examples/first_daemon's
# first_daemon.rc, .socket and .service, and the live view that doc/tools.md
# shows is the capture doc/listen-view.txt.
set -uo pipefail
cd "$1" || exit 1
failed=0
fail() { echo "FAIL: $*"; failed=1; }
# block PAGE FIRST: the fenced block of PAGE whose first line is FIRST.
block() {
  awk -v first="$2" '
    /^```/ { if (fence) { if (found) exit; fence = 0 } else { fence = 1; start = 1 }; next }
    fence && start { start = 0; if ($0 == first) found = 1 }
    fence && found { print }
  ' "$1"
}
# same WHAT EXPECTED ACTUAL
same() {
  [ "$2" = "$3" ] || fail "$1 differs:"$'\n'"$(diff <(echo "$2") <(echo "$3"))"
}
d=examples/first_daemon
same "doc/behaviour.md's init service block and $d/first_daemon.rc" \
  "$(cat $d/first_daemon.rc)" "$(block doc/behaviour.md 'service first_daemon /system/bin/first_daemon --socket /dev/socket/first_daemon')"
units=$(printf '# first_daemon.socket\n%s\n\n# first_daemon.service\n%s' \
  "$(cat $d/first_daemon.socket)" "$(cat $d/first_daemon.service)")
same "doc/behaviour.md's systemd units and $d/first_daemon.socket, .service" \
  "$units" "$(block doc/behaviour.md '# first_daemon.socket')"
same "doc/tools.md's view and doc/listen-view.txt" \
  "$(cat doc/listen-view.txt)" "$(block doc/tools.md "$(head -1 doc/listen-view.txt)")"
[ $failed = 0 ] && echo PASS
exit $failed
