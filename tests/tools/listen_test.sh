#!/usr/bin/env bash
# listen_test.sh CASE CHECK DEMO LISTEN EXAMPLES HERE
#
# hixutil-listen through its command line: a daemon that goes away, nothing
# listening, waiting for a daemon to listen (--wait), a connect that waits, a
# slot held by another client, and its --csv file as a FIFO or behind a link.
# TOOLS_EMULATOR and TOOLS_LOG as cli_common.sh says.
# shellcheck source=cli_common.sh
source "$(dirname "${BASH_SOURCE[0]}")/cli_common.sh"

case $case_name in
listener_daemon_goes_away)
  start_demo --port 0 --rate 100 || exit 1
  "$listen" --socket "$tmp/data.sock" --timeout 5 >"$tmp/out" 2>"$tmp/err" &
  listen_pid=$!
  pids+=("$listen_pid")
  # The daemon goes once the listener has its first record.
  await_line "$listen_pid" "$tmp/out" "point " || fail "no record:"$'\n'"$(cat "$tmp/err")"
  kill -TERM "$demo_pid"
  wait_for "$listen_pid"
  [ "$wait_rc" = 0 ] || fail "listener exit $wait_rc"
  grep -q '^hixutil-listen: the daemon closed .* after [0-9]* records$' "$tmp/err" ||
    fail "no closing line:"$'\n'"$(cat "$tmp/err")"
  ;;
listener_csv_fifo)
  # A FIFO as the --csv file. No reader: the open waits --timeout, no more.
  mkfifo "$tmp/fifo"
  start=$SECONDS
  expect 2 timeout "$wait_limit" "$listen" --socket "$tmp/none.sock" --timeout 1 --csv "$tmp/fifo"
  only_line "$tmp/err" "hixutil-listen: cannot write $tmp/fifo: no reader opened the FIFO in 1 s"
  [ $((SECONDS - start)) -le 5 ] || fail "the open waited $((SECONDS - start)) s"
  # The data socket takes one client only: a new demo for each listener.
  new_demo() {
    [ -z "${demo_pid:-}" ] || { kill -TERM "$demo_pid"; wait "$demo_pid"; }
    start_demo --port 0 --rate 500 || exit 1
  }
  new_demo
  # A reader that goes away: told once, the listening goes on, exit 1 (not
  # SIGPIPE's 141).
  head -c 100 "$tmp/fifo" >/dev/null &
  expect 1 timeout "$wait_limit" "$listen" --socket "$tmp/data.sock" --count 200 --timeout 5 --csv "$tmp/fifo"
  only_line "$tmp/err" "hixutil-listen: cannot write $tmp/fifo: Broken pipe"
  [ "$(wc -l <"$tmp/out")" = 200 ] || fail "the listening stopped"
  # A reader that never reads: once the FIFO is full, a write waits
  # --timeout and no more, told once; the listening goes on.
  new_demo
  # sleep reads nothing: the redirection holds the FIFO's read end open.
  # shellcheck disable=SC2217
  sleep $((2 * wait_limit)) <"$tmp/fifo" &
  pids+=($!)
  expect 1 timeout "$wait_limit" "$listen" --socket "$tmp/data.sock" --count 2000 --timeout 2 --csv "$tmp/fifo"
  only_line "$tmp/err" "hixutil-listen: cannot write $tmp/fifo: nothing took the output for 2 s"
  [ "$(wc -l <"$tmp/out")" = 2000 ] || fail "the listening stopped"
  # Standard output whose reader goes away: told once, and with no output
  # left the listener ends, exit 1.
  new_demo
  "$listen" --socket "$tmp/data.sock" --timeout 5 2>"$tmp/err" | head -n 3 >"$tmp/out"
  rc=${PIPESTATUS[0]}
  [ "$rc" = 1 ] || fail "standard output gone: exit $rc, not 1"
  only_line "$tmp/err" "hixutil-listen: cannot write standard output: Broken pipe"
  ;;
listener_csv_link)
  # --csv opens its file as the library's writers do: a symbolic link is
  # followed only when the effective user or the owner of the directory
  # holding it owns it, so a link another user planted in a shared sticky
  # directory leads nowhere, and nothing is truncated before that check.
  # No daemon: the file is opened (and its header written) before the
  # listener connects, which then fails (exit 2). Another user's links need
  # root to make; as another user those rows are skipped.
  mkdir -m 1777 "$tmp/shared" "$tmp/theirs"
  mkdir "$tmp/real"
  root=$([ "$(id -u)" = 0 ] && echo 1 || echo 0)
  [ "$root" = 1 ] && chown 65534:65534 "$tmp/theirs"
  header=time,kind,bytes,arg1,arg2,arg3,arg4,arg5,arg6,arg7
  # LINK|ITS OWNER|ITS TARGET|--csv PATH|THE FILE IT LEADS TO|written or refused
  while IFS='|' read -r link owner target path file verdict; do
    [ "$owner" = other ] && [ "$root" = 0 ] && continue
    link=$tmp/$link path=$tmp/$path file=$tmp/$file
    printf 'secret\n' >"$file"
    chmod 600 "$file"
    ln -s "$tmp/$target" "$link"
    [ "$owner" = other ] && chown -h 65534:65534 "$link"
    expect 2 "$listen" --socket "$tmp/none.sock" --csv "$path"
    if [ "$verdict" = refused ]; then
      only_line "$tmp/err" "hixutil-listen: cannot write $path: Permission denied"
      [ "$(cat "$file")" = secret ] || fail "$path: $file was written"
    else
      only_line "$tmp/err" "hixutil-listen: nothing listens at $tmp/none.sock: No such file or directory"
      [ "$(cat "$file")" = "$header" ] || fail "$path: $file holds $(cat "$file")"
    fi
    rm -f "$link" "$file"
  done <<'EOF'
shared/rec.csv|other|real/secret|shared/rec.csv|real/secret|refused
shared/dir|other|real|shared/dir/secret|real/secret|refused
shared/mine.csv|me|real/mine|shared/mine.csv|real/mine|written
theirs/rec.csv|other|real/theirs|theirs/rec.csv|real/theirs|written
EOF
  # The listener's own descriptors are written as they are: standard output
  # a pipe, which has no path to open.
  "$listen" --socket "$tmp/none.sock" --csv /dev/stdout 2>"$tmp/err" | cat >"$tmp/out"
  only_line "$tmp/out" "$header"
  ;;
listener_connect_timeout)
  # The daemon's only client slot taken and its backlog full: the connect
  # waits --timeout, no more (exit 1).
  python3 - "$tmp/busy.sock" <<'EOF' &
import os, socket, sys, time
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.bind(sys.argv[1] + ".new")
s.listen(0)
held = []
while True:  # fill the backlog; nothing is ever accepted
    c = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    c.setblocking(False)
    try:
        c.connect(sys.argv[1] + ".new")
    except BlockingIOError:
        break
    held.append(c)
os.rename(sys.argv[1] + ".new", sys.argv[1])
time.sleep(30)
EOF
  pids+=($!)
  end=$((SECONDS + wait_limit))
  until [ -S "$tmp/busy.sock" ] || [ $SECONDS -ge $end ]; do sleep 0.05; done
  start=$SECONDS
  expect 1 timeout "$wait_limit" "$listen" --socket "$tmp/busy.sock" --timeout 1
  only_line "$tmp/err" "hixutil-listen: $tmp/busy.sock took no connection in 1 s (another client may hold its slot)"
  [ $((SECONDS - start)) -le 5 ] || fail "the connect waited $((SECONDS - start)) s"
  ;;
listener_not_served)
  # A daemon that serves one client at a time and holds a first one: a
  # second connection waits in its backlog, is not served, and says so.
  need python3
  python3 - "$tmp/held.sock" >"$tmp/held.out" <<'EOF' &
import socket, sys, time
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.bind(sys.argv[1])
s.listen(5)
print("listening", flush=True)
time.sleep(30)
EOF
  pids+=($!)
  await_line "$!" "$tmp/held.out" "listening" || fail "the held daemon does not listen"
  expect 1 timeout "$wait_limit" "$listen" --socket "$tmp/held.sock" --timeout 1
  only_line "$tmp/err" "hixutil-listen: connected to $tmp/held.sock but not served: nothing came for 1 s; the daemon serves one client at a time and has not accepted this one (another client holds it) or sent nothing yet"
  ;;
listener_daemon_full)
  # The demo serves four clients at once: four listeners are all served,
  # a fifth is closed at once and says that the daemon is at its limit.
  start_demo --port 0 --rate 200 || exit 1
  for i in 1 2 3 4; do
    "$listen" --socket "$tmp/data.sock" --timeout 10 >"$tmp/l$i.out" 2>"$tmp/l$i.err" &
    pids+=($!)
    await_line "$!" "$tmp/l$i.out" "point " ||
      fail "listener $i got nothing:"$'\n'"$(cat "$tmp/l$i.err")"
  done
  expect 1 timeout "$wait_limit" "$listen" --socket "$tmp/data.sock" --timeout 10
  only_line "$tmp/err" "hixutil-listen: connected to $tmp/data.sock but not served: the daemon closed the connection before any record; it serves a limit of clients at once and all of its places are taken"
  ;;
listener_send_control)
  # --send writes a control message to the demo's control socket and says
  # what it sent; a FLAGS that is not four bytes is a usage error.
  start_demo --port 0 --rate 200 || exit 1
  # 1 in byte 0 pauses the demo's points, 0 resumes them; the demo sends no
  # events, so each listener gives up after its second.
  expect 1 timeout "$wait_limit" "$listen" --control "$tmp/data.sock.ctl" --send 1,0,1,255 --timeout 1
  has_line "$tmp/err" "hixutil-listen: sent $tmp/data.sock.ctl the control message 1,0,1,255"
  expect 1 timeout "$wait_limit" "$listen" --socket "$tmp/data.sock" --timeout 1
  expect 1 timeout "$wait_limit" "$listen" --control "$tmp/data.sock.ctl" --send 0,0,0,0 --timeout 1
  has_line "$tmp/err" "hixutil-listen: sent $tmp/data.sock.ctl the control message 0,0,0,0"
  expect 0 timeout "$wait_limit" "$listen" --socket "$tmp/data.sock" --count 1 --timeout 5
  for bad in 1,0,1 1,0,1,256 a,b,c,d 1,0,1,2,3 1,,1,2 01234,0,0,0; do
    expect 2 "$listen" --control "$tmp/data.sock.ctl" --send "$bad"
    has_line "$tmp/err" "hixutil-listen: --send wants four numbers from 0 to 255 separated by commas (flag1,flag2,flag3,number, for example 1,0,1,255), not '$bad' (try --help)"
  done
  expect 2 "$listen" --socket "$tmp/data.sock" --send 1,0,1,255
  has_line "$tmp/err" "hixutil-listen: --send goes with --control PATH (try --help)"
  ;;
listener_nothing_listens)
  expect 2 "$listen" --socket "$tmp/none.sock" --count 1
  has_line "$tmp/err" "hixutil-listen: nothing listens at $tmp/none.sock: No such file or directory"
  ;;
listener_wait)
  # --wait: neither a socket file that nothing listens on (left by a process
  # that has gone) nor no file at all ends the wait; at the limit the
  # listener says so, exit 2.
  python3 -c 'import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' "$tmp/data.sock"
  [ -S "$tmp/data.sock" ] || fail "no stale socket file"
  for c in "data.sock:Connection refused" "none.sock:No such file or directory"; do
    path=$tmp/${c%%:*}
    expect 2 timeout "$wait_limit" "$listen" --socket "$path" --wait 1 --count 1
    only_line "$tmp/err" "hixutil-listen: nothing listens at $path after 1 s: ${c#*:}"
  done
  # A daemon that comes late, at the stale file's path: served.
  "$listen" --socket "$tmp/data.sock" --wait "$wait_limit" --count 3 >"$tmp/late.out" 2>"$tmp/late.err" &
  listen_pid=$!
  pids+=("$listen_pid")
  sleep 1
  kill -0 "$listen_pid" 2>/dev/null || fail "the listener did not wait:"$'\n'"$(cat "$tmp/late.err")"
  start_demo --port 0 --rate 100 || exit 1
  wait_for "$listen_pid"
  [ "$wait_rc" = 0 ] || fail "late daemon: listener exit $wait_rc:"$'\n'"$(cat "$tmp/late.err")"
  [ "$(grep -c '^point ' "$tmp/late.out")" = 3 ] || fail "three points expected:"$'\n'"$(cat "$tmp/late.out")"
  # A datagram server is asked again anyway: --wait is not for --udp.
  expect 2 "$listen" --udp 5005 --wait 1
  ;;
*)
  fail "unknown case $case_name"
  ;;
esac
[ $failed = 0 ] && echo "PASS: $case_name"
exit $failed
