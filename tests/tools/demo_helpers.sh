# shellcheck shell=bash
# Starting the demo daemon from a test, and the programs under a cross
# build's emulator; sourced by the tools' shell tests (check_test.sh,
# demo_test.sh and listen_test.sh through cli_common.sh; view_test.sh,
# replay_test.sh, analyze_test.sh), first_daemon_test.sh and
# readme_daemon_test.sh. The caller sets tmp (the test's own directory), the
# array pids (killed at the end) and fail(), by begin_test or by its own,
# and examples and demo (the demo's binary).
# Checked on its own, the file shows shellcheck neither the callers'
# variables (SC2154) nor their calls (SC2120).
# shellcheck disable=SC2154,SC2120

# begin_test: the test's own directory tmp, removed at the end with every
# process in pids killed; failed, fail MESSAGE (the test goes on) and
# has_line FILE LINE. The callers that define fail() or has_line() of their
# own do not call it.
begin_test() {
  tmp=$(mktemp -d) && [ -d "$tmp" ] || { echo "FAIL: no temporary directory"; exit 1; }
  pids=()
  cleanup() {
    for p in "${pids[@]}"; do { kill -KILL "$p" && wait "$p"; } 2>/dev/null; done
    rm -rf "$tmp"
  }
  trap cleanup EXIT
  failed=0
  fail() { echo "FAIL: $*"; failed=1; }
  has_line() {  # FILE LINE: the exact line is in the file
    grep -qxF -- "$2" "$1" || fail "no line '$2' in $1:"$'\n'"$(cat "$1")"
  }
}

# need TOOL: the test is skipped (exit 77) where TOOL is not installed.
need() {
  command -v "$1" >/dev/null || { echo "SKIP: $1 is not installed"; exit 77; }
}

# use_emulator VAR...: with TOOLS_EMULATOR set (a cross build's emulator),
# each program named by a variable is replaced by a script of its own name
# that runs it in the emulator, under the same process ID.
use_emulator() {
  [ -n "${TOOLS_EMULATOR:-}" ] || return 0
  mkdir -p "$tmp/bin"
  local program wrapper
  for program in "$@"; do
    wrapper=$tmp/bin/${!program##*/}
    printf '#!/bin/sh\nexec %s "%s" "$@"\n' "$TOOLS_EMULATOR" "${!program}" >"$wrapper"
    chmod +x "$wrapper"
    printf -v "$program" '%s' "$wrapper"
  done
}

# A data directory with the example form factor and a link file to a copy of
# the example CONFIG and its pattern (start-up opens it read-write).
make_data() {
  mkdir -p "$tmp/data" "$tmp/cfg"
  cp "$examples/form_factor.cfg" "$tmp/data/"
  cp "$examples/${1:-tamo.cfg}" "$examples/pattern.txt" "$tmp/cfg/"
  echo "$tmp/cfg/${1:-tamo.cfg}" >"$tmp/data/link"
}

# Sets as_user to the prefix that runs a command which writes files. As root
# that is user 65534, who owns $tmp and may write nowhere else that matters,
# so that a fault in the code under test cannot write outside the test's own
# directory.
as_user=()
drop_root() {
  as_user=()
  [ "$(id -u)" = 0 ] || return 0
  chown -R 65534:65534 "$tmp"
  local prefix=(setpriv --reuid=65534 --regid=65534 --clear-groups)
  if "${prefix[@]}" test -w "$tmp" 2>/dev/null; then
    as_user=("${prefix[@]}")
  else
    echo "note: user 65534 cannot write $tmp; the demo runs as root" >&2
  fi
}

# How long a test waits for a program it started to get somewhere (make its
# socket, say that it serves, end): a bound for a hang, far above what a
# loaded machine takes. An emulator runs the programs several times slower:
# four times as long there, as the tests' ctest timeouts are.
wait_limit=30
[ -z "${TOOLS_EMULATOR:-}" ] || wait_limit=120

# await_start PID SOCKET PIDFILE: waits up to $wait_limit seconds for a
# daemon started in the background to make its socket and to write its PID
# file; fails at once should it end first.
await_start() {
  local end=$((SECONDS + wait_limit))
  while [ $SECONDS -lt $end ]; do
    [ -S "$2" ] && [ -s "$3" ] && return 0
    kill -0 "$1" 2>/dev/null || break
    sleep 0.05
  done
  return 1
}

# await_line PID FILE TEXT: waits up to $wait_limit seconds for a line that
# begins with TEXT in FILE, written by the program PID, which a socket file
# alone does not tell: the file is there from bind() on, before the program
# listens (a client that connects then is refused) or has started the rest.
# Fails at once should the program end without it. FILE must not hold
# lines of an earlier program: remove it before starting this one.
await_line() {
  local end=$((SECONDS + wait_limit)) alive=1
  while :; do
    line=$3 awk 'index($0, ENVIRON["line"]) == 1 { found = 1; exit } END { exit !found }' \
      "$2" 2>/dev/null && return 0
    [ $alive = 1 ] && [ $SECONDS -lt $end ] || return 1
    # Once the program has ended, one last look: its line may have come
    # just before.
    kill -0 "$1" 2>/dev/null || { alive=0; continue; }
    sleep 0.05
  done
}

# Starts the demo in the background with the given options (100 x 200
# display, data socket $tmp/data.sock); waits until it says that it sends,
# which it does once its PID file is written and its sockets listen. Sets
# demo_pid.
start_demo() {
  make_data
  drop_root
  # No line of a demo before this one may pass for this one's.
  rm -f "$tmp/data.sock" "$tmp/demo.out" "$tmp/demo.err"
  "${as_user[@]}" "$demo" --data-dir "$tmp/data" --link "$tmp/data/link" \
    --socket "$tmp/data.sock" "$@" >"$tmp/demo.out" 2>"$tmp/demo.err" &
  demo_pid=$!
  pids+=("$demo_pid")
  await_line "$demo_pid" "$tmp/demo.err" "hixutil-demo: sending to " && return 0
  fail "demo did not start:"$'\n'"$(cat "$tmp/demo.err")"
  return 1
}

# The demo with its datagram server on a free port, in $port; up to five
# ports are tried, a port found taken is no failure.
start_demo_udp() {
  local was=$failed
  for _ in 1 2 3 4 5; do
    port=$((20000 + RANDOM % 30000))
    start_demo --port "$port" "$@" >/dev/null && { failed=$was; return 0; }
    wait "$demo_pid" 2>/dev/null
    failed=$was
  done
  fail "no free UDP port"
  return 1
}
