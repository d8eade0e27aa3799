#!/usr/bin/env bash
# view_test.sh CASE DEMO LISTEN EXAMPLES HERE
#
# hixutil-listen's live view under a real terminal, and its CSV recording.
# The terminal is a tmux pane on a tmux server of the test's own (its socket
# in the temporary directory, killed at the end whatever happens); the pane
# runs an interactive bash with a known prompt, and the test types into it
# with send-keys and reads the screen with capture-pane. Exit 77: skipped.
# TOOLS_EMULATOR as for cli_common.sh.
set -uo pipefail
case_name=$1 demo=$2 listen=$3 examples=$4 here=$5
tmp=$(mktemp -d) && [ -d "$tmp" ] || { echo "FAIL: no temporary directory"; exit 1; }
pids=()
# Each pane gets a tmux server of its own (start_pane): a new session sent to
# a server that is still going away after kill-server would be lost with it.
panes=0
tmux_sock=$tmp/tmux0
cleanup() {
  local sock
  for sock in "$tmp"/tmux*; do
    [ -S "$sock" ] && tmux -S "$sock" kill-server 2>/dev/null
  done
  for p in "${pids[@]}"; do { kill -KILL "$p" && wait "$p"; } 2>/dev/null; done
  rm -rf "$tmp"
}
trap cleanup EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }

# shellcheck source=demo_helpers.sh
source "$here/demo_helpers.sh"
use_emulator demo listen

t() { tmux -S "$tmux_sock" "$@"; }
# A pane of COLS x ROWS running CMD (default: an interactive bash whose
# prompt is "test$ "), in a bare environment but for the sanitizers' options.
start_pane() {
  local cols=$1 rows=$2 cmd=${3:-"bash --norc --noprofile -i"} keep="" v
  for v in ASAN_OPTIONS UBSAN_OPTIONS TSAN_OPTIONS; do
    [ -z "${!v:-}" ] || keep+=" $v='${!v}'"
  done
  panes=$((panes + 1))
  tmux_sock=$tmp/tmux$panes
  # The pane's command goes through tmux's default shell, which is the user's
  # login shell when SHELL is unset: nologin for some. /bin/sh runs it here.
  printf 'set-option -g default-shell /bin/sh\n' >"$tmp/tmux.conf"
  t -f "$tmp/tmux.conf" new-session -d -s v -x "$cols" -y "$rows" \
    "cd '$tmp' && exec env -i PATH='$PATH' HOME='$tmp' TERM=screen PS1='test\$ '$keep $cmd"
}
screen() { t capture-pane -p -t v; }
# Terminal modes of the pane: "ALTERNATE_SCREEN CURSOR_SHOWN", e.g. "0 1".
modes() { t display-message -p -t v '#{alternate_on} #{cursor_flag}'; }
# wait_screen ERE: until a line of the screen matches, up to $wait_limit
# seconds.
wait_screen() {
  local end=$((SECONDS + wait_limit))
  while [ $SECONDS -lt $end ]; do
    screen | grep -qE -- "$1" && return 0
    sleep 0.1
  done
  fail "the screen never showed /$1/:"$'\n'"$(screen)"
  return 1
}
wait_modes() {
  local end=$((SECONDS + wait_limit))
  while [ $SECONDS -lt $end ]; do
    [ "$(modes)" = "$1" ] && return 0
    sleep 0.1
  done
  fail "terminal modes $(modes), wanted $1"
}
# "COLUMN ROW" of the latest point's mark in a capture; empty if none.
mark() { awk '{ c = index($0, "@") } c > 1 { print c, NR; exit }'; }
records() { grep -oE '^records [0-9]+' | grep -oE '[0-9]+$'; }

case $case_name in
view_live)
  need tmux
  need python3
  start_demo --port 0 --rate 50 || exit 1
  start_pane 80 24
  wait_screen '^test\$' || exit 1
  t send-keys -t v "$listen --socket $tmp/data.sock --view --csv $tmp/rec.csv" Enter
  wait_screen '^records [1-9]' || exit 1
  wait_modes "1 0"
  screen >"$tmp/a"
  # The next records move the mark and count up.
  a=$(mark <"$tmp/a") ra=$(records <"$tmp/a")
  end=$((SECONDS + wait_limit))
  while :; do
    screen >"$tmp/b"
    b=$(mark <"$tmp/b") rb=$(records <"$tmp/b")
    [ -n "$b" ] && [ "$b" != "$a" ] && [ -n "$rb" ] && [ "$rb" -gt "${ra:-0}" ] && break
    [ $SECONDS -lt $end ] || break
    sleep 0.1
  done
  [ -n "$a" ] && [ -n "$b" ] && [ "$a" != "$b" ] ||
    fail "the marked point did not move ($a, $b):"$'\n'"$(cat "$tmp/a" "$tmp/b")"
  [ -n "$ra" ] && [ -n "$rb" ] && [ "$rb" -gt "$ra" ] || fail "records did not count up: $ra, $rb"
  # The title: the source, and where the display size came from (cut to the width).
  head -1 "$tmp/a" | grep -qxF "socket $tmp/data.sock  display 100x200 from the records" ||
    fail "no title line:"$'\n'"$(cat "$tmp/a")"
  # 24 rows: the status lines are the last three, the frame round an 18 x 18 portrait picture.
  sed -n 22p "$tmp/a" | grep -qE '^records [0-9]+  [0-9]+/s  dropped 0  malformed 0  q quits$' ||
    fail "no status line in row 22:"$'\n'"$(cat "$tmp/a")"
  # The status lines have the shape of the capture that the pages show,
  # each number any number.
  capture=$here/../../doc/listen-view.txt
  for row in 22 23 24; do
    re=$(sed -n "${row}p" "$capture" | sed 's/[0-9][0-9]*/[0-9]+/g')
    sed -n "${row}p" "$tmp/a" | grep -qxE "$re" ||
      fail "row $row is not as doc/listen-view.txt shows it ($re):"$'\n'"$(cat "$tmp/a")"
  done
  sed -n 23p "$tmp/a" | grep -qE '^point arg1=[0-9]+ arg2=[0-9]+ arg3=0 arg4=[0-9]+ arg5=[0-9]+ arg6=100 arg7=200$' ||
    fail "no point line in row 23"
  [ "$(grep -cE '^ +\+-{18}\+$' "$tmp/a")" = 2 ] || fail "no 18-column frame"

  # A smaller terminal: the picture and the status follow at once.
  t resize-window -t v -x 50 -y 14
  end=$((SECONDS + wait_limit))
  while [ $SECONDS -lt $end ]; do
    screen >"$tmp/c"
    sed -n 12p "$tmp/c" | grep -q '^records ' && [ "$(grep -cE '^ +\+-{8}\+$' "$tmp/c")" = 2 ] && break
    sleep 0.1
  done
  sed -n 12p "$tmp/c" | grep -q '^records ' || fail "status not in row 12 after a resize:"$'\n'"$(cat "$tmp/c")"
  [ "$(grep -cE '^ +\+-{8}\+$' "$tmp/c")" = 2 ] || fail "no 8-column frame after a resize:"$'\n'"$(cat "$tmp/c")"
  [ "$(awk 'length > 49' "$tmp/c" | wc -l)" = 0 ] || fail "lines wider than the terminal"

  # Ctrl-Z gives the terminal back to the shell; fg takes it again.
  t send-keys -t v C-z
  wait_screen 'Stopped' || exit 1
  wait_modes "0 1"
  t send-keys -t v fg Enter
  wait_modes "1 0"
  wait_screen '^records [1-9]' || exit 1

  # Ctrl-C: the shell's prompt, on the normal screen, cursor shown, echo on;
  # the final status above it tells how many records were taken.
  t send-keys -t v C-c
  wait_screen '^test\$ ?$' || exit 1
  wait_modes "0 1"
  screen >"$tmp/d"
  n=$(records <"$tmp/d")
  [ -n "$n" ] || fail "no final status:"$'\n'"$(cat "$tmp/d")"
  t send-keys -t v "echo \"status \$?\"; stty -a | grep -oE '(^| )-?echo( |$)' >$tmp/stty" Enter
  end=$((SECONDS + wait_limit))
  until [ -s "$tmp/stty" ] || [ $SECONDS -ge $end ]; do sleep 0.1; done
  grep -qx ' echo ' "$tmp/stty" || fail "echo not restored: $(cat "$tmp/stty")"
  screen | grep -qx 'status 130' || fail "not ended by SIGINT:"$'\n'"$(screen)"
  python3 "$here/check_csv.py" "$tmp/rec.csv" --bytes 28 --records "${n:-0}" || failed=1
  ;;
view_quit_key)
  # q leaves the view as Ctrl-C does: the shell's prompt on the normal
  # screen, cursor shown, echo and line editing back, the final status
  # above it; the exit status is 0.
  need tmux
  start_demo --port 0 --rate 50 || exit 1
  start_pane 80 24
  wait_screen '^test\$' || exit 1
  t send-keys -t v "$listen --socket $tmp/data.sock --view" Enter
  wait_screen '^records [1-9][0-9]*  .*  q quits$' || exit 1
  wait_modes "1 0"
  t send-keys -t v q
  wait_screen '^test\$ ?$' || exit 1
  wait_modes "0 1"
  screen | grep -qE '^records [1-9][0-9]*  [0-9]+/s  dropped 0  malformed 0$' ||
    fail "no final status:"$'\n'"$(screen)"
  t send-keys -t v "echo \"status \$?\"; stty -a | grep -oE '(^| )-?(echo|icanon)( |\$)' | tr -d ' ' >$tmp/stty" Enter
  end=$((SECONDS + wait_limit))
  until [ -s "$tmp/stty" ] || [ $SECONDS -ge $end ]; do sleep 0.1; done
  [ "$(sort "$tmp/stty" | tr '\n' ' ')" = "echo icanon " ] || fail "modes not restored: $(cat "$tmp/stty")"
  screen | grep -qx 'status 0' || fail "q: not exit status 0:"$'\n'"$(screen)"
  ;;
view_ends)
  # The view ends by a signal (SIGTERM) and by the daemon going away; both
  # times the terminal is put back, and what the listener wrote to standard
  # error while it drew is shown after.
  need tmux
  start_demo --port 0 --rate 50 || exit 1
  start_pane 80 24 "bash --norc --noprofile -c '\"$listen\" --socket $tmp/data.sock --view & echo \$! >pid; wait \$!; echo \"status \$?\"; stty -a >stty; exec sleep 600'"
  wait_modes "1 0"
  wait_screen '^records [1-9]' || exit 1
  kill -TERM "$(cat "$tmp/pid")"
  wait_screen '^status 143$' || exit 1
  wait_modes "0 1"
  grep -qE '(^| )-echo( |$)' "$tmp/stty" && fail "echo left off"
  screen | grep -qE '^records [1-9]' || fail "no final status:"$'\n'"$(screen)"
  t kill-server
  # The data socket takes one client only: a new demo for the next listener.
  kill -TERM "$demo_pid"
  wait "$demo_pid"
  start_demo --port 0 --rate 50 || exit 1

  start_pane 80 24 "bash --norc --noprofile -c '\"$listen\" --socket $tmp/data.sock --view; echo \"status \$?\"; exec sleep 600'"
  wait_screen '^records [1-9]' || exit 1
  kill -TERM "$demo_pid"
  wait_screen '^status 0$' || exit 1
  wait_modes "0 1"
  # Joined: a long temporary directory wraps the line.
  t capture-pane -p -J -t v | grep -qE '^hixutil-listen: the daemon closed .* after [0-9]+ records *$' ||
    fail "standard error lost:"$'\n'"$(screen)"

  # No daemon there: its message alone, no status of records that never came.
  t kill-server
  start_pane 200 24 "bash --norc --noprofile -c '\"$listen\" --socket $tmp/none.sock --view; echo \"status \$?\"; exec sleep 600'"
  wait_screen '^status 2$' || exit 1
  wait_modes "0 1"
  [ "$(screen | grep -v '^$')" = "hixutil-listen: nothing listens at $tmp/none.sock: No such file or directory"$'\n'"status 2" ] ||
    fail "not the message alone:"$'\n'"$(screen)"
  ;;
view_blocked_csv)
  # --view --csv to a FIFO whose reader never reads: once the FIFO is full
  # the receiver waits on it (the count stops), and still Ctrl-C and SIGTERM
  # each put the terminal back, print the last status and end the listener
  # at once, by that signal.
  need tmux
  mkfifo "$tmp/fifo"
  frozen() {  # the record count stops: the receiver waits on the FIFO
    local a b end=$((SECONDS + wait_limit))
    while [ $SECONDS -lt $end ]; do
      a=$(screen | records); sleep 0.5; b=$(screen | records)
      [ -n "$a" ] && [ "$a" = "$b" ] && return 0
    done
    fail "the count never stopped: the FIFO did not fill"
  }
  for how in INT TERM; do
    [ -z "${demo_pid:-}" ] || { kill -TERM "$demo_pid"; wait "$demo_pid"; }
    start_demo --port 0 --rate 1000 || exit 1
    # The listener's wait on the FIFO, and the reader, far outlast the
    # test's wait for the signal to end it. sleep reads nothing: the
    # redirection holds the FIFO's read end open.
    # shellcheck disable=SC2217
    sleep 600 <"$tmp/fifo" &
    reader=$!
    pids+=("$reader")
    cmd="'$listen' --socket $tmp/data.sock --view --timeout 600 --csv $tmp/fifo"
    if [ $how = INT ]; then
      start_pane 80 24
      wait_screen '^test\$' || exit 1
      t send-keys -t v "$cmd" Enter
    else
      printf '%s & echo $! >pid; wait $!; echo "status $?"; exec sleep 600\n' "$cmd" >"$tmp/run.sh"
      start_pane 80 24 "bash --norc --noprofile $tmp/run.sh"
    fi
    wait_screen '^records [1-9]' || exit 1
    frozen
    if [ $how = INT ]; then
      t send-keys -t v C-c
      wait_screen '^test\$ ?$' && t send-keys -t v 'echo "status $?"' Enter
    else
      kill -TERM "$(cat "$tmp/pid")"
    fi
    want=130
    [ $how = INT ] || want=143
    end=$((SECONDS + wait_limit))
    until screen | grep -qx "status $want" || [ $SECONDS -ge $end ]; do sleep 0.1; done
    screen | grep -qx "status $want" ||
      fail "SIG$how did not end the listener within $wait_limit s:"$'\n'"$(screen)"
    wait_modes "0 1"
    screen | grep -qE '^records [1-9]' || fail "no final status after SIG$how:"$'\n'"$(screen)"
    t kill-server
    kill "$reader"  # it holds what the FIFO took
    wait "$reader" 2>/dev/null
  done
  ;;
view_datagrams)
  # A stand-in datagram server: it waits for the listener to register, then
  # sends one datagram of each kind and two of no known size, one of them
  # larger than any kind.
  need tmux
  need python3
  python3 - "$tmp/port" <<'EOF' &
import socket, struct, sys, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 0))
open(sys.argv[1] + ".new", "w").write(str(s.getsockname()[1]))
__import__("os").rename(sys.argv[1] + ".new", sys.argv[1])
s.settimeout(300)
_, peer = s.recvfrom(1024)
for d in [struct.pack("<2i", 7, 2), bytes.fromhex("050c00fdff2800"), bytes.fromhex("01026701"),
          bytes(13), bytes(2000), struct.pack("<5i", 10, 20, 0, 1, 0),
          struct.pack("<5i", 30, 60, 0, 2, 0)]:
    s.sendto(d, peer)
time.sleep(300)
EOF
  pids+=($!)
  end=$((SECONDS + wait_limit))
  until [ -s "$tmp/port" ] || [ $SECONDS -ge $end ]; do sleep 0.1; done
  start_pane 100 24 "bash --norc --noprofile -c '\"$listen\" --udp $(cat "$tmp/port") --view --csv $tmp/rec.csv; exec sleep 600'"
  wait_screen '^records 7 ' || exit 1
  screen >"$tmp/a"
  grep -qx 'records 7  [0-9]/s  dropped 0  malformed 2  q quits' "$tmp/a" || fail "no status line"
  grep -qx 'point arg1=30 arg2=60 arg3=0 arg4=2 arg5=0' "$tmp/a" || fail "no point line"
  grep -qx 'gesture code 7, arg2 2  |  hover 5 at (12, -3) height 40  |  azimuth 1, arg2 2, direction 359 deg' \
    "$tmp/a" || fail "the other datagrams not told:"$'\n'"$(cat "$tmp/a")"
  [ "$(grep -c '[@O]' "$tmp/a")" = 2 ] || fail "two points, not more, drawn:"$'\n'"$(cat "$tmp/a")"
  # Each datagram's kind and its own size, also one larger than the receive buffer.
  kinds=$(python3 -c 'import csv, sys; print(" ".join(r["kind"] + ":" + r["bytes"] for r in csv.DictReader(open(sys.argv[1]))))' "$tmp/rec.csv")
  [ "$kinds" = "gesture:8 hover:7 azimuth:4 unknown:13 unknown:2000 point:20 point:20" ] ||
    fail "CSV kinds and sizes: $kinds"
  ;;
view_pipe)
  # Not a terminal: the plain lines, not one escape sequence.
  start_demo --port 0 --rate 200 || exit 1
  "$listen" --socket "$tmp/data.sock" --view --count 5 --timeout 5 2>"$tmp/err" | cat >"$tmp/out"
  rc=${PIPESTATUS[0]}
  [ "$rc" = 0 ] || fail "exit $rc: $(cat "$tmp/err")"
  [ "$(grep -c '^point arg1=[0-9]* arg2=[0-9]* arg3=0 arg4=[0-9]* arg5=[0-9]* arg6=100 arg7=200$' "$tmp/out")" = 5 ] ||
    fail "five point lines expected:"$'\n'"$(cat "$tmp/out")"
  grep -q $'\x1b' "$tmp/out" && fail "escape sequences in a pipe"
  grep -qx 'hixutil-listen: standard output is not a terminal: printing lines' "$tmp/err" ||
    fail "no note of the fallback: $(cat "$tmp/err")"
  # A terminal that cannot move its cursor: the plain lines too.
  if command -v script >/dev/null; then
    TERM=dumb script -qec "'$listen' --socket '$tmp/data.sock' --view --count 1 --timeout 1" /dev/null \
      >"$tmp/out" 2>&1
    grep -q 'TERM names no terminal that moves its cursor: printing lines' "$tmp/out" ||
      fail "TERM=dumb drew: $(cat -v "$tmp/out")"
  fi
  ;;
csv_records)
  need python3
  start_demo --port 0 --rate 200 || exit 1
  "$listen" --socket "$tmp/data.sock" --count 40 --timeout 5 --csv "$tmp/rec.csv" >"$tmp/out" ||
    fail "listener failed"
  python3 "$here/check_csv.py" "$tmp/rec.csv" --bytes 28 --records 40 --plain "$tmp/out" || failed=1
  kill -TERM "$demo_pid"
  wait "$demo_pid"
  start_demo_udp --rate 200 || exit 1
  "$listen" --udp "$port" --count 10 --timeout 5 --csv "$tmp/udp.csv" >"$tmp/out" ||
    fail "listener failed"
  python3 "$here/check_csv.py" "$tmp/udp.csv" --bytes 20 --records 10 --gaps --plain "$tmp/out" || failed=1
  # One demo at a time on a data directory: the next one would stop at its
  # PID file.
  kill -TERM "$demo_pid"
  wait "$demo_pid"
  # A file that cannot be written ends the listener before it connects.
  "$listen" --socket "$tmp/data.sock" --csv "$tmp/no/such.csv" >"$tmp/out" 2>"$tmp/err"
  [ $? = 2 ] || fail "unwritable CSV file: not exit 2"
  grep -qx "hixutil-listen: cannot write $tmp/no/such.csv: No such file or directory" "$tmp/err" ||
    fail "no message: $(cat "$tmp/err")"
  # A write that fails on the way: told once, the listening goes on, exit 1.
  # A new demo at the same socket path waits for the one before to stop.
  kill -TERM "$demo_pid"
  wait "$demo_pid"
  start_demo --port 0 --rate 200 || exit 1
  (trap '' XFSZ; ulimit -f 1; exec "$listen" --socket "$tmp/data.sock" --count 60 --timeout 5 \
    --csv "$tmp/big.csv") 2>"$tmp/err" | cat >"$tmp/out"  # the limit is the listener's alone
  [ "${PIPESTATUS[0]}" = 1 ] || fail "a failed CSV write: not exit 1"
  has_err=$(grep -cx "hixutil-listen: cannot write $tmp/big.csv: File too large" "$tmp/err")
  [ "$has_err" = 1 ] || fail "not told once: $(cat "$tmp/err")"
  [ "$(wc -l <"$tmp/out")" = 60 ] || fail "the listening stopped"
  if [ -w /dev/full ]; then
    "$listen" --socket "$tmp/data.sock" --csv /dev/full >"$tmp/out" 2>"$tmp/err"
    [ $? = 2 ] || fail "a full disk: not exit 2"
    grep -qx "hixutil-listen: cannot write /dev/full: No space left on device" "$tmp/err" ||
      fail "no message: $(cat "$tmp/err")"
  fi
  for bad in 0x10 100 100x abc; do
    "$listen" --socket "$tmp/data.sock" --display "$bad" --view >/dev/null 2>&1
    [ $? = 2 ] || fail "--display $bad accepted"
  done
  ;;
*)
  fail "unknown case $case_name"
  ;;
esac
[ $failed = 0 ] && echo "PASS: $case_name"
exit $failed
