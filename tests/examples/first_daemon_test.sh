#!/usr/bin/env bash
# first_daemon_test.sh CASE DAEMON LISTEN EXAMPLES
# TOOLS_EMULATOR, when set, is the command that runs the programs (a cross
# build's emulator); TOOLS_LOG=liblog says they log through the platform's
# liblog rather than the host log.
set -uo pipefail
case_name=$1 daemon=$2 listen=$3 examples=$4
read -ra run <<<"${TOOLS_EMULATOR:-}"
tmp=$(mktemp -d) && [ -d "$tmp" ] || { echo "FAIL: no temporary directory"; exit 1; }
data=$tmp/data
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null; done
  rm -rf "$tmp"
}
trap cleanup EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }
has_line() {  # FILE LINE: the exact line is in the file
  grep -qxF -- "$2" "$1" || fail "no line '$2' in $1:"$'\n'"$(cat "$1")"
}
# has_log FILE P TAG TEXT: FILE holds that log line, TEXT an extended regular
# expression. The host log writes "P/TAG: TEXT", liblog
# "TAG P MM-DD HH:MM:SS PID TID TEXT".
has_log() {
  local re="^$2/$3: $4\$"
  [ "${TOOLS_LOG:-host}" = liblog ] &&
    re="^$3 $2 [0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} +[0-9]+ +[0-9]+ $4\$"
  grep -qE -- "$re" "$1" || fail "no log line $2/$3: $4 in $1:"$'\n'"$(cat "$1")"
}

# The data directory a daemon author sets up.
mkdir -p "$data"
cp "$examples/form_factor.cfg" "$examples/tamo.cfg" "$examples/pattern.txt" "$data/"
echo "$data/tamo.cfg" >"$data/first_daemon.link"
# As root the daemon runs as user 65534, who owns $tmp: should the library
# not take the data directory, its PID file cannot land in the machine's.
# shellcheck source=../tools/demo_helpers.sh
source "$(dirname "${BASH_SOURCE[0]}")/../tools/demo_helpers.sh"
drop_root

# Starts the daemon in the background; waits until it says that it serves,
# which it does once its PID file is written and its sockets are started.
start_daemon() {
  rm -f "$tmp/daemon.out" "$tmp/daemon.err"
  "${as_user[@]}" "${run[@]}" "$daemon" --data-dir "$data" "$@" >"$tmp/daemon.out" \
    2>"$tmp/daemon.err" &
  daemon_pid=$!
  pids+=("$daemon_pid")
  await_line "$daemon_pid" "$tmp/daemon.out" "first_daemon: serving on "
}

# Waits for the daemon to end, up to $wait_limit seconds; sets wait_rc.
wait_daemon() {
  wait_rc=-1
  local end=$((SECONDS + wait_limit))
  while [ $SECONDS -lt $end ]; do
    kill -0 "$daemon_pid" 2>/dev/null || { wait "$daemon_pid"; wait_rc=$?; return 0; }
    sleep 0.05
  done
  fail "the daemon did not end"
}

# The socket file's mode, owner, group and inode.
file_id() { stat -c '%a %u:%g %i' "$1"; }

# handed_over_run: the daemon, started by $launcher on $sock, serves three
# points to the listener, stops on SIGTERM, and leaves the socket file as
# the launcher made it ($made).
handed_over_run() {
  "${run[@]}" "$listen" --socket "$sock" --count 3 --timeout 10 >"$tmp/sock.out" 2>&1 ||
    fail "data socket: $(cat "$tmp/sock.out")"$'\n'"$(cat "$tmp/daemon.err")"
  [ "$(grep -c '^point arg1=[0-9]* arg2=[0-9]* arg3=0 arg4=[0-9]* arg5=0 arg6=0 arg7=0$' \
    "$tmp/sock.out")" = 3 ] || fail "three points expected on the socket:"$'\n'"$(cat "$tmp/sock.out")"
  await_start "$daemon_pid" "$sock" "$data/first_daemon.pid" || fail "no PID file"
  has_line "$tmp/daemon.out" "first_daemon: serving on $sock (from the init system) and no datagram server"
  kill -TERM "$daemon_pid"
  wait_daemon
  [ "$wait_rc" = 0 ] || fail "daemon exit $wait_rc:"$'\n'"$(cat "$tmp/daemon.err")"
  [ ! -e "$data/first_daemon.pid" ] || fail "PID file left behind"
  has_line "$tmp/daemon.out" "first_daemon: stopped"
  [ -S "$sock" ] || fail "the init system's socket file was removed"
  [ "$(file_id "$sock")" = "$made" ] || fail "socket file changed: $made, now $(file_id "$sock")"
  ! grep -q 'handed-over socket' "$tmp/daemon.err" || fail "refused:"$'\n'"$(cat "$tmp/daemon.err")"
}

stopped_cleanly() {
  [ "$wait_rc" = 0 ] || fail "daemon exit $wait_rc:"$'\n'"$(cat "$tmp/daemon.err")"
  [ ! -e "$data/first_daemon.pid" ] || fail "PID file left behind"
  [ ! -e "$data/first_daemon.pid.lock" ] || fail "lock file left behind"
  [ ! -e "$data/first_daemon.sock" ] || fail "socket file left behind"
  has_line "$tmp/daemon.out" "first_daemon: stopped"
}

case $case_name in
serves_and_stops)
  started=0
  for _ in 1 2 3 4 5; do  # another port when the one picked is taken
    port=$((20000 + RANDOM % 30000))
    start_daemon --port "$port" && { started=1; break; }
    wait "$daemon_pid" 2>/dev/null
  done
  [ $started = 1 ] || { fail "the daemon did not start:"$'\n'"$(cat "$tmp/daemon.err")"; exit 1; }
  [ "$(cat "$data/first_daemon.pid")" = "$daemon_pid" ] || fail "PID file does not hold the PID"
  has_log "$tmp/daemon.err" I hix_util \
    'hix_util_print_US_version: .*calc\[first_daemon\] version\[1\.0\]'
  "${run[@]}" "$listen" --socket "$data/first_daemon.sock" --count 3 --timeout 5 >"$tmp/sock.out" 2>&1 ||
    fail "data socket: $(cat "$tmp/sock.out")"
  [ "$(grep -c '^point arg1=[0-9]* arg2=[0-9]* arg3=0 arg4=[0-9]* arg5=0 arg6=0 arg7=0$' \
    "$tmp/sock.out")" = 3 ] || fail "three points expected on the socket:"$'\n'"$(cat "$tmp/sock.out")"
  "${run[@]}" "$listen" --udp "$port" --count 2 --timeout 5 >"$tmp/udp.out" 2>&1 ||
    fail "datagrams: $(cat "$tmp/udp.out")"
  [ "$(grep -c '^point arg1=[0-9]* arg2=[0-9]* arg3=0 arg4=[0-9]* arg5=0$' "$tmp/udp.out")" = 2 ] ||
    fail "two datagrams expected:"$'\n'"$(cat "$tmp/udp.out")"
  kill -TERM "$daemon_pid"
  wait_daemon
  stopped_cleanly
  ;;
bounded_run)
  "${as_user[@]}" "${run[@]}" "$daemon" --data-dir "$data" --port 0 --count 5 >"$tmp/daemon.out" 2>"$tmp/daemon.err"
  wait_rc=$?
  stopped_cleanly
  has_line "$tmp/daemon.out" "first_daemon: serving on $data/first_daemon.sock and no datagram server"
  ;;
android_socket)
  # As Android's init does for `socket first_daemon stream+listen 0660 ...`:
  # the socket made before the daemon starts, named in ANDROID_SOCKET_first_daemon.
  command -v python3 >/dev/null || { fail "python3 not found (Debian package python3)"; exit 1; }
  sock=$data/first_daemon.sock
  owner=()
  [ "$(id -u)" = 0 ] && owner=(0:65534)
  python3 "$(dirname "${BASH_SOURCE[0]}")/android_init_launch.py" first_daemon "$sock" 0660 "${owner[@]}" -- \
    "${as_user[@]}" "${run[@]}" "$daemon" --data-dir "$data" --socket "$sock" --port 0 \
    >"$tmp/daemon.out" 2>"$tmp/daemon.err" &
  daemon_pid=$!
  pids+=("$daemon_pid")
  await_start "$daemon_pid" "$sock" "$data/first_daemon.pid" ||
    { fail "the daemon did not start:"$'\n'"$(cat "$tmp/daemon.err")"; exit 1; }
  made=$(file_id "$sock")
  [ "${made%% *}" = 660 ] || fail "the launcher made $made"
  handed_over_run
  ;;
systemd_socket)
  # As a systemd socket unit with FileDescriptorName=first_daemon does:
  # systemd-socket-activate listens, and starts the daemon on the first
  # connection with the socket as descriptor 3.
  activate=$(command -v systemd-socket-activate) ||
    { fail "systemd-socket-activate not found (Debian package systemd)"; exit 1; }
  sock=$data/first_daemon.sock
  "$activate" --listen="$sock" --fdname=first_daemon \
    "${as_user[@]}" "${run[@]}" "$daemon" --data-dir "$data" --port 0 \
    >"$tmp/daemon.out" 2>"$tmp/daemon.err" &
  daemon_pid=$!
  pids+=("$daemon_pid")
  # It says so once the socket listens.
  await_line "$daemon_pid" "$tmp/daemon.err" "Listening on $sock as 3." ||
    { fail "no socket from systemd-socket-activate:"$'\n'"$(cat "$tmp/daemon.err")"; exit 1; }
  made=$(file_id "$sock")
  handed_over_run
  ;;
refuses_bad_start)
  for args in "--port 65536" "--count -1" "--count" "--bogus x"; do
    # shellcheck disable=SC2086
    "${as_user[@]}" "${run[@]}" "$daemon" --data-dir "$data" $args >"$tmp/daemon.out" 2>"$tmp/daemon.err"
    [ $? = 2 ] || fail "$args must be refused"
    grep -q '^usage: first_daemon' "$tmp/daemon.err" || fail "no usage for $args"
  done
  "${as_user[@]}" "${run[@]}" "$daemon" --data-dir relative/data --count 1 >"$tmp/daemon.out" 2>"$tmp/daemon.err"
  [ $? = 2 ] || fail "a relative data directory must be refused"
  has_log "$tmp/daemon.err" E hix_util \
    'hix_util_set_data_dir: data directory is not an absolute path: relative/data'
  rm "$data/first_daemon.link"
  "${as_user[@]}" "${run[@]}" "$daemon" --data-dir "$data" --count 1 >"$tmp/daemon.out" 2>"$tmp/daemon.err"
  [ $? = 1 ] || fail "start-up without a link file must fail"
  [ ! -e "$data/first_daemon.pid" ] || fail "a PID file after a failed start-up"
  # After the library's lines the daemon's own names the file, the system's
  # error and what to do.
  [ "$(tail -n 1 "$tmp/daemon.err")" = "first_daemon: cannot open the link file $data/first_daemon.link: No such file or directory; write the configuration's absolute path into it" ] ||
    fail "no line of the daemon's own after a missing link file:"$'\n'"$(cat "$tmp/daemon.err")"
  echo "${data#/}/none.cfg" >"$data/first_daemon.link"
  "${as_user[@]}" "${run[@]}" "$daemon" --data-dir "$data" --count 1 >"$tmp/daemon.out" 2>"$tmp/daemon.err"
  [ $? = 1 ] || fail "start-up with a relative path to nothing must fail"
  [ "$(tail -n 1 "$tmp/daemon.err")" = "first_daemon: cannot open the configuration $data/none.cfg (named in $data/first_daemon.link) for reading and writing: No such file or directory; the path there is relative, and start-up takes it from /: write the absolute path into the link file" ] ||
    fail "no line of the daemon's own after a relative path:"$'\n'"$(cat "$tmp/daemon.err")"
  ;;
second_instance)
  # A second start while the first runs stops at once: exit 1, a log line
  # with the first one's pid, and the first one's PID and socket files left
  # as they were, the first still served and stopped cleanly after.
  start_daemon --port 0 || { fail "the daemon did not start:"$'\n'"$(cat "$tmp/daemon.err")"; exit 1; }
  sock_before=$(stat -c %i "$data/first_daemon.sock")
  pid_before=$(stat -c %i "$data/first_daemon.pid")
  lock_before=$(stat -c '%a %i' "$data/first_daemon.pid.lock")
  [ "${lock_before%% *}" = 600 ] || fail "the lock file is not the daemon user's alone: $lock_before"
  "${as_user[@]}" "${run[@]}" "$daemon" --data-dir "$data" --port 0 --count 1000 >"$tmp/second.out" \
    2>"$tmp/second.err"
  [ $? = 1 ] || fail "a second instance must fail with 1"
  has_log "$tmp/second.err" E hix_util \
    "hix_util_claim_pid: $data/first_daemon.pid is held by the running instance, pid $daemon_pid"
  grep -q 'serving on' "$tmp/second.out" && fail "the second instance made its sockets"
  [ "$(cat "$data/first_daemon.pid")" = "$daemon_pid" ] || fail "PID file changed"
  [ "$(stat -c %i "$data/first_daemon.pid")" = "$pid_before" ] || fail "PID file replaced"
  [ "$(stat -c '%a %i' "$data/first_daemon.pid.lock")" = "$lock_before" ] || fail "lock file changed"
  [ "$(stat -c %i "$data/first_daemon.sock" 2>/dev/null)" = "$sock_before" ] || fail "socket file changed"
  # One with a data directory of its own but the first one's socket path
  # fails to start its socket and leaves the first one's file alone.
  cp -R "$data" "$tmp/data2" && rm -f "$tmp/data2/first_daemon.pid" "$tmp/data2/first_daemon.sock" &&
    drop_root
  "${as_user[@]}" "${run[@]}" "$daemon" --data-dir "$tmp/data2" --socket "$data/first_daemon.sock" \
    --port 0 --count 1000 >"$tmp/second.out" 2>"$tmp/second.err"
  [ $? = 1 ] || fail "a daemon at a live socket must fail with 1"
  grep -q 'serving on' "$tmp/second.out" && fail "the daemon at a live socket serves"
  [ "$(stat -c %i "$data/first_daemon.sock" 2>/dev/null)" = "$sock_before" ] ||
    fail "the first instance's socket file was removed or changed"
  "${run[@]}" "$listen" --socket "$data/first_daemon.sock" --count 2 --timeout 5 >"$tmp/sock.out" 2>&1 ||
    fail "the first instance is no longer served: $(cat "$tmp/sock.out")"
  kill -TERM "$daemon_pid"
  wait_daemon
  stopped_cleanly
  ;;
*)
  fail "unknown case $case_name"
  ;;
esac
[ $failed = 0 ] && echo "PASS: $case_name"
exit $failed
