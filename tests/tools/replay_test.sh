#!/usr/bin/env bash
# replay_test.sh CASE DEMO LISTEN REPLAY EXAMPLES HERE
#
# hixutil-replay through its command line: the demo recorded with
# hixutil-listen --csv, played back and recorded again; recordings it
# refuses; its usage. Exit 77: skipped. TOOLS_EMULATOR as for
# cli_common.sh.
set -uo pipefail
case_name=$1 demo=$2 listen=$3 replay=$4 examples=$5 here=$6
# shellcheck source=demo_helpers.sh
source "$here/demo_helpers.sh"
begin_test

use_emulator demo listen replay

# same_rows A B [SPEED]: the recordings agree row for row in kind, size and
# fields, and B keeps A's times divided by SPEED (default 1). Each row's
# lateness is counted from the row that came closest to its time: the
# replay sends every row at its own deadline from the first row's, so none
# is early, but any one, the first too, may be stamped late when the
# listener or the replay waits for a processor. The median lateness must be
# at most $median_limit s and none over $late_limit s: on a loaded machine
# (three whole suites at once), natively and under the emulator, the median
# came to 2 ms at most and the largest to 30 ms, where a replay that ignores
# SPEED or sends without waiting is a tenth of a second off or more. The
# benchmark measures the timing closely.
median_limit=0.010
late_limit=0.25
same_rows() {
  rm -f "$tmp/late"
  awk -F, -v speed="${3:-1}" '
    FNR == 1 { next }
    NR == FNR { a[FNR] = $0; ta[FNR] = $1; n = FNR; next }
    {
      m = FNR
      rest_a = a[FNR]; sub(/^[^,]*,/, "", rest_a)
      rest_b = $0; sub(/^[^,]*,/, "", rest_b)
      if (rest_a != rest_b) { printf "line %d: %s, replayed as %s\n", FNR, rest_a, rest_b; bad = 1 }
      if (FNR == 2) { a0 = ta[2]; b0 = $1 }
      off[FNR] = ($1 - b0) - (ta[FNR] - a0) / speed
      if (FNR == 2 || off[FNR] < least) least = off[FNR]
    }
    END {
      if (m != n) { printf "%d rows, replayed as %d\n", n - 1, m - 1; exit 1 }
      for (i = 2; i <= m; ++i) printf "%.6f %d\n", off[i] - least, i >late
      exit bad
    }' late="$tmp/late" "$1" "$2" || fail "$2 does not replay $1"
  local rows median largest
  sort -g "$tmp/late" >"$tmp/late.sorted"
  rows=$(wc -l <"$tmp/late.sorted")
  median=$(sed -n "$(((rows + 1) / 2))p" "$tmp/late.sorted" | cut -d' ' -f1)
  largest=$(tail -n 1 "$tmp/late.sorted")
  awk -v m="$median" -v limit="$median_limit" 'BEGIN { exit !(m <= limit) }' ||
    fail "$2: the median row is $median s late (at most $median_limit)"
  awk -v l="${largest% *}" -v limit="$late_limit" 'BEGIN { exit !(l <= limit) }' ||
    fail "$2: line ${largest#* } is ${largest% *} s late (at most $late_limit)"
}

# await_replay PID WHERE: waits until the replay says that it waits for a
# client on WHERE ("PATH", "UDP port N"): its socket is started then.
await_replay() {
  await_line "$1" "$tmp/err" "hixutil-replay: waiting for a client on $2" ||
    fail "the replay did not start on $2: $(cat "$tmp/err")"
}

# free_port: a UDP port that nothing serves, in $port.
free_port() {
  port=$((20000 + RANDOM % 30000))
}

case $case_name in
replay_round_trip)
  start_demo --port 0 --rate 100 || exit 1
  "$listen" --socket "$tmp/data.sock" --count 60 --timeout 5 --csv "$tmp/a.csv" >/dev/null ||
    fail "first recording failed"
  kill -TERM "$demo_pid"
  wait "$demo_pid"
  for speed in 1 3; do
    rm -f "$tmp/b.csv" "$tmp/err"
    "$replay" --socket "$tmp/replay.sock" --speed "$speed" "$tmp/a.csv" >"$tmp/out" 2>"$tmp/err" &
    replay_pid=$!
    pids+=("$replay_pid")
    await_replay "$replay_pid" "$tmp/replay.sock"
    has_line "$tmp/err" "hixutil-replay: waiting for a client on $tmp/replay.sock"
    "$listen" --socket "$tmp/replay.sock" --timeout 5 --csv "$tmp/b.csv" >/dev/null 2>"$tmp/lerr"
    [ $? = 0 ] || fail "the listener did not see the replay end: $(cat "$tmp/lerr")"
    wait "$replay_pid"
    [ $? = 0 ] || fail "replay exit status: $(cat "$tmp/err")"
    has_line "$tmp/err" "hixutil-replay: a client is there; playing 60 records from $tmp/a.csv"
    same_rows "$tmp/a.csv" "$tmp/b.csv" "$speed"
    [ ! -e "$tmp/replay.sock" ] || fail "the socket file was left behind"
  done
  ;;
replay_udp_round_trip)
  start_demo_udp --rate 100 || exit 1
  "$listen" --udp "$port" --count 30 --timeout 5 --csv "$tmp/a.csv" >/dev/null ||
    fail "first recording failed"
  kill -TERM "$demo_pid"
  wait "$demo_pid"
  # Every kind of datagram, at the ends of its fields, after the demo's points.
  cat >>"$tmp/a.csv" <<EOF
$(tail -n 1 "$tmp/a.csv" | cut -d, -f1),gesture,8,-2147483648,2147483647,,,,,
$(tail -n 1 "$tmp/a.csv" | cut -d, -f1),hover,7,255,-32768,32767,0,,,
$(tail -n 1 "$tmp/a.csv" | cut -d, -f1),azimuth,4,0,255,-1,,,,
EOF
  # Another port when the one picked is taken: the replay then ends.
  for _ in 1 2 3 4 5; do
    free_port
    rm -f "$tmp/err"
    "$replay" --udp "$port" "$tmp/a.csv" >"$tmp/out" 2>"$tmp/err" &
    replay_pid=$!
    pids+=("$replay_pid")
    await_line "$replay_pid" "$tmp/err" "hixutil-replay: waiting for a client on UDP port $port" && break
  done
  "$listen" --udp "$port" --count 33 --timeout 5 --csv "$tmp/b.csv" >/dev/null 2>"$tmp/lerr" ||
    fail "second recording failed: $(cat "$tmp/lerr")"
  wait "$replay_pid"
  [ $? = 0 ] || fail "replay exit status: $(cat "$tmp/err")"
  has_line "$tmp/err" "hixutil-replay: waiting for a client on UDP port $port"
  same_rows "$tmp/a.csv" "$tmp/b.csv"
  ;;
replay_control)
  need python3
  printf '%s\n' time,kind,bytes,arg1,arg2,arg3,arg4,arg5,arg6,arg7 \
    "5.0,event,12,1,-2,2147483647,,,," "5.6,event,12,-2147483648,0,7,,,," >"$tmp/ev.csv"
  "$replay" --control "$tmp/ctl.sock" "$tmp/ev.csv" >"$tmp/out" 2>"$tmp/err" &
  replay_pid=$!
  pids+=("$replay_pid")
  await_replay "$replay_pid" "$tmp/ctl.sock"
  # The client sends one control message at once and reads both events.
  python3 - "$tmp/ctl.sock" >"$tmp/client" <<'EOF' || fail "control client failed"
import socket, struct, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.connect(sys.argv[1])
s.sendall(bytes([0x80, 0x00, 0x01, 0xFF]))
data = b""
while len(data) < 24:
    chunk = s.recv(24 - len(data))
    if not chunk:
        break
    data += chunk
for i in range(0, len(data) - 11, 12):
    print("event %d %d %d" % struct.unpack("<iii", data[i:i + 12]))
EOF
  wait "$replay_pid"
  [ $? = 0 ] || fail "replay exit status: $(cat "$tmp/err")"
  [ "$(cat "$tmp/client")" = $'event 1 -2 2147483647\nevent -2147483648 0 7' ] ||
    fail "events: $(cat "$tmp/client")"
  [ "$(cat "$tmp/out")" = "control flag1=1 flag2=0 flag3=1 number=255" ] ||
    fail "control messages: $(cat "$tmp/out")"
  ;;
replay_refuses)
  # Every bad row is told; nothing is started.
  printf '%s\n' time,kind,bytes,arg1,arg2,arg3,arg4,arg5,arg6,arg7 \
    1.0,point,28,1,2,3,4,5,6,7 1.5,dot,28,1,2,3,4,5,6,7 0.5,point,28,1,2,3,4,5,6,7 \
    2.0,point,20,1,2,3,4,5,, >"$tmp/bad.csv"
  "$replay" --socket "$tmp/r.sock" "$tmp/bad.csv" >"$tmp/out" 2>"$tmp/err"
  [ $? = 1 ] || fail "a bad recording: not exit 1"
  [ "$(cat "$tmp/err")" = "$tmp/bad.csv:3: unknown kind 'dot'
$tmp/bad.csv:4: time 0.5 is before the time of the row above
$tmp/bad.csv:5: a 20-byte point cannot go to a data socket (--socket), which carries 28-byte points
hixutil-replay: nothing sent: $tmp/bad.csv cannot be played as it stands" ] ||
    fail "messages: $(cat "$tmp/err")"
  [ ! -e "$tmp/r.sock" ] || fail "a socket was made"
  # A path that holds a file is no socket's: left alone.
  printf '%s\n' time,kind,bytes,arg1,arg2,arg3,arg4,arg5,arg6,arg7 1.0,point,28,1,2,3,4,5,6,7 \
    >"$tmp/good.csv"
  "$replay" --socket "$tmp/good.csv" "$tmp/good.csv" >"$tmp/out" 2>"$tmp/err"
  [ $? = 2 ] || fail "a file for the socket: not exit 2"
  has_line "$tmp/err" "hixutil-replay: $tmp/good.csv exists and is not a socket"
  [ -s "$tmp/good.csv" ] || fail "the file was removed"
  "$replay" --socket "$tmp/r.sock" "$tmp/none.csv" >"$tmp/out" 2>"$tmp/err"
  [ $? = 2 ] || fail "a missing recording: not exit 2"
  has_line "$tmp/err" "hixutil-replay: cannot read $tmp/none.csv: No such file or directory"
  mkdir "$tmp/dir.csv"
  "$replay" --socket "$tmp/r.sock" "$tmp/dir.csv" >"$tmp/out" 2>"$tmp/err"
  [ $? = 2 ] || fail "a directory for the recording: not exit 2"
  [ "$(cat "$tmp/err")" = "hixutil-replay: cannot read $tmp/dir.csv: Is a directory" ] ||
    fail "a directory for the recording: $(cat "$tmp/err")"
  ;;
replay_loop_next_client)
  # With --loop a client that goes away makes way for the next; the replay
  # runs on until a signal, then removes its socket file.
  awk 'BEGIN { print "time,kind,bytes,arg1,arg2,arg3,arg4,arg5,arg6,arg7";
               for (i = 0; i < 10; i++) printf "%.6f,point,28,%d,0,0,%d,0,100,200\n", i / 200, i, i }' \
    >"$tmp/ten.csv"
  "$replay" --socket "$tmp/r.sock" --loop "$tmp/ten.csv" >"$tmp/out" 2>"$tmp/err" &
  replay_pid=$!
  pids+=("$replay_pid")
  await_replay "$replay_pid" "$tmp/r.sock"
  # Fifteen records: the second pass begins at the first row again.
  "$listen" --socket "$tmp/r.sock" --count 15 --timeout 5 >"$tmp/first" 2>&1 ||
    fail "first client: $(cat "$tmp/first")"
  [ "$(sed -n '1p;11p' "$tmp/first" | cut -d' ' -f2 | tr '\n' ' ')" = "arg1=0 arg1=0 " ] ||
    fail "the second pass does not begin at the first row: $(cat "$tmp/first")"
  "$listen" --socket "$tmp/r.sock" --count 3 --timeout 5 >"$tmp/second" 2>&1 ||
    fail "the next client is not served: $(cat "$tmp/second")"$'\n'"$(cat "$tmp/err")"
  kill -0 "$replay_pid" 2>/dev/null || fail "the replay ended when its client went away"
  kill -TERM "$replay_pid"
  wait "$replay_pid"
  [ $? = 0 ] || fail "stopped by SIGTERM: not exit 0: $(cat "$tmp/err")"
  [ ! -e "$tmp/r.sock" ] || fail "socket file left behind"
  ;;
replay_client_goes_away)
  awk 'BEGIN { print "time,kind,bytes,arg1,arg2,arg3,arg4,arg5,arg6,arg7";
               for (i = 0; i < 200; i++) printf "%.6f,point,28,%d,0,0,%d,0,100,200\n", i / 100, i, i }' \
    >"$tmp/long.csv"
  "$replay" --socket "$tmp/r.sock" "$tmp/long.csv" >"$tmp/out" 2>"$tmp/err" &
  replay_pid=$!
  pids+=("$replay_pid")
  await_replay "$replay_pid" "$tmp/r.sock"
  "$listen" --socket "$tmp/r.sock" --count 5 --timeout 5 >/dev/null || fail "listener failed"
  wait "$replay_pid"
  [ $? = 1 ] || fail "a client gone: not exit 1: $(cat "$tmp/err")"
  grep -q "^hixutil-replay: $tmp/long.csv:[0-9]*: the client took no record; stopped after [0-9]* records$" \
    "$tmp/err" || fail "no message: $(cat "$tmp/err")"
  ;;
replay_outputs)
  # Outputs that take nothing hold no thread: with standard output a pipe
  # nobody reads (a pipe of one page, which the control lines fill), with
  # standard error a pipe whose reader has gone, or both on one pipe nobody
  # reads, a replay that prints its client's control messages still ends
  # on SIGTERM, with exit status 0, and removes its socket file.
  need python3
  printf '%s\n' time,kind,bytes,arg1,arg2,arg3,arg4,arg5,arg6,arg7 \
    "1.0,event,12,1,2,3,,,," "1000.0,event,12,4,5,6,,,," >"$tmp/ev.csv"
  python3 - "$replay" "$tmp" <<'EOF' || fail "the replay's outputs held it"
import fcntl, os, socket, subprocess, sys, time
replay, tmp = sys.argv[1], sys.argv[2]
F_SETPIPE_SZ = getattr(fcntl, "F_SETPIPE_SZ", 1031)
failed = False
for name, out, err in [("standard output not read", "unread", "file"),
                       ("standard error gone", "file", "gone"),
                       ("both on one pipe not read", "unread", "same")]:
    sock = tmp + "/ctl.sock"
    r, w = os.pipe()
    fcntl.fcntl(w, F_SETPIPE_SZ, 4096)
    if out == "unread" or err == "same":
        stdout = w
    else:
        stdout = open(tmp + "/out", "w")
    if err == "gone":
        os.close(r)
        r = None
        stderr = w
    elif err == "same":
        stderr = w
    else:
        stderr = open(tmp + "/err", "w")
    p = subprocess.Popen([replay, "--control", sock, tmp + "/ev.csv"], stdout=stdout, stderr=stderr)
    os.close(w)
    # The socket file appears at bind(), before the replay listens, and the
    # line that says it listens may be the one nobody reads: connect until
    # the replay takes the connection.
    c = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    try:
        for _ in range(2400):
            try:
                c.connect(sock)
                break
            except (FileNotFoundError, ConnectionRefusedError):
                if p.poll() is not None:
                    raise
                time.sleep(0.025)
        else:
            c.connect(sock)
        # Four hundred control messages, each its own line of 45 bytes:
        # four pages of them.
        for i in range(400):
            c.sendall(bytes([0x80, 0, 0, i % 100]))
            time.sleep(0.002)
    except OSError as e:
        print("FAIL: %s: no client served (%s), the replay's exit status %s" % (name, e, p.poll()))
        failed = True
    if p.poll() is None:
        p.send_signal(15)
    try:
        rc = p.wait(30)
    except subprocess.TimeoutExpired:
        print("FAIL: %s: SIGTERM did not end the replay" % name)
        p.kill()
        rc = p.wait()
        failed = True
    else:
        if rc != 0:
            print("FAIL: %s: exit status %d, not 0" % (name, rc))
            failed = True
    if os.path.exists(sock):
        print("FAIL: %s: the socket file was left behind" % name)
        failed = True
        os.unlink(sock)
    c.close()
    if r is not None:
        os.close(r)
sys.exit(1 if failed else 0)
EOF
  ;;
replay_bad_input)
  # Each row the replay cannot send is refused with its line, what it
  # echoes escaped; nothing is started.
  header=time,kind,bytes,arg1,arg2,arg3,arg4,arg5,arg6,arg7
  while IFS='|' read -r speed rows want; do
    # shellcheck disable=SC2059
    printf "$header\\n1.0,point,28,1,2,3,4,5,6,7\\n$rows\\n" >"$tmp/bad.csv"
    # A row let through would start the replay, which waits for a client.
    timeout 10 "$replay" --socket "$tmp/r.sock" --speed "$speed" "$tmp/bad.csv" >"$tmp/out" 2>"$tmp/err"
    [ $? = 1 ] || fail "'$rows': not exit 1"
    [ "$(cat "$tmp/err")" = "$tmp/bad.csv:3: $want
hixutil-replay: nothing sent: $tmp/bad.csv cannot be played as it stands" ] ||
      fail "'$rows': $(cat "$tmp/err")"
    [ ! -e "$tmp/r.sock" ] || fail "'$rows': a socket was made"
  done <<'EOF'
0.5|9000000000.0,point,28,1,2,3,4,5,6,7|time 9000000000.0 is 8999999999 s after the first row; at --speed 0.5 the replay schedules rows up to 500000000 s after it
1|1000000002.0,point,28,1,2,3,4,5,6,7|time 1000000002.0 is 1000000001 s after the first row; at --speed 1 the replay schedules rows up to 1000000000 s after it
1|2.0,point,28\0junk,1,2,3,4,5,6,7|a row holds a NUL byte
1|2.0,\033]0;owned\007,28,1,2,3,4,5,6,7|unknown kind '\x1b]0;owned\x07'
1|2.0,point,28,1,2,3,4,5,6,7\033[2J|arg7 of a point is 32-bit, from -2147483648 to 2147483647, not '7\x1b[2J'
EOF
  # The name of the recording is escaped where it is echoed.
  bad_name=$tmp/$'\033[2J'.csv
  cp "$tmp/bad.csv" "$bad_name"
  timeout 10 "$replay" --socket "$tmp/r.sock" "$bad_name" >"$tmp/out" 2>"$tmp/err"
  has_line "$tmp/err" "hixutil-replay: nothing sent: $tmp/\\x1b[2J.csv cannot be played as it stands"
  "$replay" --socket "$tmp/r.sock" "$tmp/none"$'\n'.csv >"$tmp/out" 2>"$tmp/err"
  has_line "$tmp/err" "hixutil-replay: cannot read $tmp/none\\n.csv: No such file or directory"
  # A million empty lines: a hundred told as they are read, the rest
  # counted, and hardly more memory than for one (a message kept for each
  # row took 140 MB).
  need python3
  { echo "$header"; head -c 1000000 /dev/zero | tr '\0' '\n'; } >"$tmp/empty.csv"
  printf '%s\n\n' "$header" >"$tmp/one.csv"
  python3 - "$replay" "$tmp" <<'EOF' || fail "a million empty lines"
import os, subprocess, sys
replay, tmp = sys.argv[1], sys.argv[2]
# Under the address sanitizer, the blocks freed are held back (its
# quarantine, 256 MB) and would count as the program's: none are held here.
env = dict(os.environ)
env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS"), "quarantine_size_mb=0"]))
def run(name):
    """The exit status, the lines on standard error and the most memory."""
    with open(tmp + "/err", "w") as err:
        p = subprocess.Popen(["timeout", "50", replay, "--socket", tmp + "/r.sock", tmp + name],
                             stdout=subprocess.DEVNULL, stderr=err, env=env)
        _, status, usage = os.wait4(p.pid, 0)
    return os.waitstatus_to_exitcode(status), open(tmp + "/err").read().splitlines(), usage.ru_maxrss
cells = ("a row has 10 cells (time,kind,bytes,arg1,arg2,arg3,arg4,arg5,arg6,arg7), this one 1")
want = ["%s/empty.csv:%d: %s" % (tmp, n, cells) for n in range(2, 102)] + [
    "%s/empty.csv:102: %s (and 999899 more like it up to line 1000001, not shown)" % (tmp, cells),
    "hixutil-replay: nothing sent: %s/empty.csv cannot be played as it stands" % tmp]
_, _, base = run("/one.csv")
rc, lines, most = run("/empty.csv")
ok = True
if rc != 1:
    print("FAIL: exit status %d, not 1" % rc); ok = False
if lines != want:
    print("FAIL: %d lines, the first %r, the last %r" % (len(lines), lines[:1], lines[-2:])); ok = False
print("note: %d kB at most in memory, %d kB for one empty line" % (most, base))
if most - base > 32 * 1024:
    print("FAIL: %d kB more than for one empty line" % (most - base)); ok = False
sys.exit(0 if ok else 1)
EOF
  ;;
replay_loop_one_time)
  # --loop on rows that share one time pauses between passes (a second of
  # the recording), rather than sending them again back to back. Only the
  # least gap is checked: a loaded machine makes it longer, never shorter.
  printf '%s\n' time,kind,bytes,arg1,arg2,arg3,arg4,arg5,arg6,arg7 \
    5.0,point,28,1,0,0,1,0,100,200 5.0,point,28,2,0,0,2,0,100,200 >"$tmp/same.csv"
  "$replay" --socket "$tmp/r.sock" --loop "$tmp/same.csv" >"$tmp/out" 2>"$tmp/err" &
  replay_pid=$!
  pids+=("$replay_pid")
  for _ in $(seq 200); do [ -S "$tmp/r.sock" ] && break; sleep 0.05; done
  "$listen" --socket "$tmp/r.sock" --count 4 --timeout 5 --csv "$tmp/got.csv" >/dev/null 2>&1 ||
    fail "the listener failed"
  awk -F, 'NR == 3 { t2 = $1 } NR == 4 { t3 = $1 } END { exit !(NR == 5 && t3 - t2 >= 0.5) }' \
    "$tmp/got.csv" || fail "no pause between the passes:"$'\n'"$(cat "$tmp/got.csv")"
  kill -TERM "$replay_pid"
  wait "$replay_pid"
  [ $? = 0 ] || fail "stopped by SIGTERM: not exit 0: $(cat "$tmp/err")"
  ;;
replay_renumber)
  # --renumber arg4 counts the sequence numbers 5, 6, 7 on across passes
  # (8, 9, 10, ...), and a 32-bit field wraps as the daemon's counter does.
  printf '%s\n' time,kind,bytes,arg1,arg2,arg3,arg4,arg5,arg6,arg7 \
    5.00,point,28,1,0,0,5,2147483646,100,200 5.01,point,28,2,0,0,6,2147483647,100,200 \
    5.02,point,28,3,0,0,7,2147483647,100,200 >"$tmp/seq.csv"
  "$replay" --socket "$tmp/r.sock" --loop --renumber arg4 --speed 10 "$tmp/seq.csv" >"$tmp/out" 2>"$tmp/err" &
  replay_pid=$!
  pids+=("$replay_pid")
  await_replay "$replay_pid" "$tmp/r.sock"
  "$listen" --socket "$tmp/r.sock" --count 9 --timeout 5 --csv "$tmp/got.csv" >/dev/null 2>&1 ||
    fail "the listener failed"
  kill -TERM "$replay_pid"
  wait "$replay_pid"
  [ "$(cut -d, -f4,7 "$tmp/got.csv" | tail -n +2 | tr '\n' ' ')" = "1,5 2,6 3,7 1,8 2,9 3,10 1,11 2,12 3,13 " ] ||
    fail "not renumbered:"$'\n'"$(cat "$tmp/got.csv")"
  "$replay" --socket "$tmp/r.sock" --loop --renumber arg5 --speed 10 "$tmp/seq.csv" >"$tmp/out" 2>"$tmp/err" &
  replay_pid=$!
  pids+=("$replay_pid")
  await_replay "$replay_pid" "$tmp/r.sock"
  "$listen" --socket "$tmp/r.sock" --count 4 --timeout 5 --csv "$tmp/got.csv" >/dev/null 2>&1 ||
    fail "the listener failed"
  kill -TERM "$replay_pid"
  wait "$replay_pid"
  [ "$(tail -n 1 "$tmp/got.csv" | cut -d, -f8)" = -2147483648 ] ||
    fail "2147483646 + 2 (the run 2147483647 - 2147483646 + 1) did not wrap: $(tail -n 1 "$tmp/got.csv")"
  ;;
replay_usage)
  "$replay" --help >"$tmp/out" 2>&1 && grep -q '^usage: hixutil-replay ' "$tmp/out" ||
    fail "--help: $(cat "$tmp/out")"
  "$replay" --version >"$tmp/out" 2>&1 && grep -qx 'hixutil-replay [0-9]*\.[0-9]*\.[0-9]*' "$tmp/out" ||
    fail "--version: $(cat "$tmp/out")"
  while IFS='|' read -r args message; do
    # shellcheck disable=SC2086
    "$replay" $args >"$tmp/out" 2>"$tmp/err"
    [ $? = 2 ] || fail "'$args': not exit 2"
    [ "$(cat "$tmp/err")" = "hixutil-replay: $message (try --help)" ] ||
      fail "'$args': $(cat "$tmp/err")"
  done <<'EOF'
rec.csv|give one of --socket, --control, --udp
--socket a --udp 5 rec.csv|give one of --socket, --control, --udp
--socket a|give the RECORDING to play
--socket a rec.csv other.csv|unexpected argument other.csv
--socket a --speed 0 rec.csv|--speed wants a factor from 0.001 to 1000, not '0'
--socket a --speed fast rec.csv|--speed wants a factor from 0.001 to 1000, not 'fast'
--udp 70000 rec.csv|--udp wants a port from 1 to 65535, not '70000'
--socket= rec.csv|--socket needs a path, not ''
--loop=1 --socket a rec.csv|--loop takes no value
--rate 5 --socket a rec.csv|unknown option --rate
--socket a --renumber arg4 rec.csv|--renumber needs --loop
--socket a --loop --renumber arg8 rec.csv|--renumber wants a field from arg1 to arg7, not 'arg8'
--socket a --loop --renumber 4 rec.csv|--renumber wants a field from arg1 to arg7, not '4'
EOF
  ;;
*)
  fail "unknown case $case_name"
  ;;
esac
[ $failed = 0 ] && echo "PASS: $case_name"
exit $failed
