#!/usr/bin/env bash
# readme_daemon_test.sh DAEMON LISTEN EXAMPLES
# The README's daemon as its reader runs it: a data directory with the form
# factor, the tamo configuration and a link file holding the configuration's
# absolute path; the listener gets three points; SIGTERM stops the daemon
# with exit status 0 and its socket file removed. TOOLS_EMULATOR, when set,
# runs the programs (a cross build's emulator).
set -uo pipefail
daemon=$1 listen=$2 examples=$3
read -ra run <<<"${TOOLS_EMULATOR:-}"
tmp=$(mktemp -d) && [ -d "$tmp" ] || { echo "FAIL: no temporary directory"; exit 1; }
pid=
trap '[ -z "$pid" ] || kill -KILL "$pid" 2>/dev/null; rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*"; [ ! -e "$tmp/daemon.err" ] || cat "$tmp/daemon.err"; exit 1; }

data=$tmp/data
mkdir "$data"
cp "$examples/form_factor.cfg" "$examples/tamo.cfg" "$data/"
echo "$data/tamo.cfg" >"$data/tamo.link"
# shellcheck source=../tools/demo_helpers.sh
source "$(dirname "${BASH_SOURCE[0]}")/../tools/demo_helpers.sh"
drop_root  # as root: the daemon runs as user 65534, who owns $tmp

"${as_user[@]}" "${run[@]}" "$daemon" "$data" 2>"$tmp/daemon.err" &
pid=$!
# The daemon says nothing when it serves, and its socket file is there from
# bind() on, before its mode is set and it listens: until then a connect is
# refused, and the listener is tried again.
end=$((SECONDS + wait_limit))
until "${run[@]}" "$listen" --socket "$data/my_daemon.sock" --count 3 --timeout 10 >"$tmp/points" 2>&1; do
  grep -q '^hixutil-listen: nothing listens at ' "$tmp/points" ||
    fail "listener: $(cat "$tmp/points")"
  kill -0 "$pid" 2>/dev/null || fail "the daemon ended before it served"
  [ $SECONDS -lt $end ] || fail "not served within $wait_limit seconds: $(cat "$tmp/points")"
  sleep 0.05
done
[ "$(grep -cE '^point arg1=[0-9]+ arg2=[0-9]+ arg3=0 arg4=[0-9]+ arg5=0 arg6=0 arg7=0$' "$tmp/points")" = 3 ] ||
  fail "three points expected:"$'\n'"$(cat "$tmp/points")"
[ "$(stat -c %a "$data/my_daemon.sock")" = 660 ] || fail "socket file not mode 0660"
kill -TERM "$pid"
rc=-1
end=$((SECONDS + wait_limit))
while [ $SECONDS -lt $end ]; do
  kill -0 "$pid" 2>/dev/null || { wait "$pid"; rc=$?; break; }
  sleep 0.05
done
pid=
[ "$rc" = 0 ] || fail "exit status $rc after SIGTERM"
[ ! -e "$data/my_daemon.sock" ] || fail "socket file left behind"
# A relative data directory is refused before anything is read.
"${run[@]}" "$daemon" data 2>/dev/null
rc=$?
[ "$rc" = 2 ] || fail "a relative data directory: exit status $rc, not 2"
echo "PASS"
