#!/usr/bin/env bash
# demo_test.sh CASE CHECK DEMO LISTEN EXAMPLES HERE
#
# hixutil-demo through its command line: it and a listener, a second demo,
# datagrams, start-ups that fail, the signals that stop it, and where the
# tools put their temporary files.
# TOOLS_EMULATOR and TOOLS_LOG as cli_common.sh says.
# shellcheck source=cli_common.sh
source "$(dirname "${BASH_SOURCE[0]}")/cli_common.sh"

case $case_name in
tools_tmpdir)
  # Temporary files go to $TMPDIR; the checker reads a given form factor
  # where it lies and needs none.
  TMPDIR=$tmp/none expect 0 "$check" --daemon tamo --form-factor "$ff" "$examples/tamo.cfg"
  mkdir "$tmp/t"
  TMPDIR=$tmp/t/ expect 0 "$check" --daemon tamo --form-factor "$ff" "$examples/tamo.cfg"
  [ -z "$(ls -A "$tmp/t")" ] || fail "temporary files left in \$TMPDIR: $(ls -A "$tmp/t")"
  make_data
  TMPDIR=$tmp/t "$demo" --data-dir "$tmp/data" --link "$tmp/data/link" --port 0 \
    >"$tmp/demo.out" 2>"$tmp/demo.err" &
  demo_pid=$!
  pids+=("$demo_pid")
  await_line "$demo_pid" "$tmp/demo.err" "hixutil-demo: sending to $tmp/t/hixutil-demo.sock " &&
    [ -S "$tmp/t/hixutil-demo.sock" ] || fail "no socket in \$TMPDIR:"$'\n'"$(cat "$tmp/demo.err")"
  kill -TERM "$demo_pid"
  wait_for "$demo_pid"
  [ -z "$(ls -A "$tmp/t")" ] || fail "socket files left in \$TMPDIR: $(ls -A "$tmp/t")"
  ;;
demo_and_listener)
  start_demo --port 0 --rate 200 || exit 1
  expect 0 "$listen" --socket "$tmp/data.sock" --count 5 --timeout 5
  [ "$(grep -c '^point arg1=-\?[0-9]* arg2=-\?[0-9]* arg3=0 arg4=[0-9]* arg5=[0-9]* arg6=100 arg7=200$' "$tmp/out")" = 5 ] ||
    fail "five decoded points expected:"$'\n'"$(cat "$tmp/out")"
  kill -TERM "$demo_pid"
  wait_for "$demo_pid"
  [ "$wait_rc" = 0 ] || fail "demo exit $wait_rc"
  # The demo printed each of these records with its fields' names.
  sed 's/arg1=\(.*\) arg2=\(.*\) arg3=\(.*\) arg4=\(.*\) arg5=\(.*\) arg6=\(.*\) arg7=/x=\1 y=\2 z=\3 seq=\4 angle=\5 width=\6 height=/' \
    "$tmp/out" >"$tmp/named"
  while read -r line; do has_line "$tmp/demo.out" "$line"; done <"$tmp/named"
  ;;
demo_second_instance)
  # A second demo on the same data directory stops before it makes its
  # sockets: the first one's socket and PID files stay as they were.
  start_demo --port 0 --rate 200 || exit 1
  sock_before=$(stat -c %i "$tmp/data.sock")
  "${as_user[@]}" "$demo" --data-dir "$tmp/data" --link "$tmp/data/link" --socket "$tmp/data.sock" \
    --port 0 >"$tmp/second.out" 2>"$tmp/second.err"
  [ $? = 1 ] || fail "a second demo must fail with 1:"$'\n'"$(cat "$tmp/second.err")"
  grep -qF "hix_util_claim_pid: $tmp/data/hixutil-demo.pid is held by the running instance, pid $demo_pid" \
    "$tmp/second.err" || fail "no line with the running demo's pid:"$'\n'"$(cat "$tmp/second.err")"
  [ "$(cat "$tmp/data/hixutil-demo.pid")" = "$demo_pid" ] || fail "PID file changed"
  [ "$(stat -c %i "$tmp/data.sock" 2>/dev/null)" = "$sock_before" ] || fail "socket file changed"
  # One on a data directory of its own but at the first one's socket paths
  # takes its PID file, fails to start its sockets, and on its way out
  # removes only the files it made.
  cp -R "$tmp/data" "$tmp/data2" && rm -f "$tmp/data2/hixutil-demo.pid" && drop_root
  ctl_before=$(stat -c %i "$tmp/data.sock.ctl")
  "${as_user[@]}" "$demo" --data-dir "$tmp/data2" --link "$tmp/data2/link" --socket "$tmp/data.sock" \
    --port 0 >"$tmp/second.out" 2>"$tmp/second.err"
  [ $? = 1 ] || fail "a demo at a live socket must fail with 1:"$'\n'"$(cat "$tmp/second.err")"
  has_line "$tmp/second.err" "hixutil-demo: could not start the sockets"
  [ "$(stat -c %i "$tmp/data.sock" 2>/dev/null)" = "$sock_before" ] ||
    fail "the first demo's data socket file was removed or changed"
  [ "$(stat -c %i "$tmp/data.sock.ctl" 2>/dev/null)" = "$ctl_before" ] ||
    fail "the first demo's control socket file was removed or changed"
  [ ! -e "$tmp/data2/hixutil-demo.pid" ] && [ ! -e "$tmp/data2/hixutil-demo.pid.lock" ] ||
    fail "the failed demo left its PID file or lock file"
  expect 0 "$listen" --socket "$tmp/data.sock" --count 2 --timeout 5
  kill -TERM "$demo_pid"
  wait_for "$demo_pid"
  [ "$wait_rc" = 0 ] || fail "demo exit $wait_rc"
  [ ! -e "$tmp/data/hixutil-demo.pid" ] || fail "PID file left behind"
  ;;
demo_udp)
  start_demo_udp --rate 200 || exit 1
  expect 0 "$listen" --udp "$port" --count 3 --timeout 5
  [ "$(grep -c '^point arg1=-\?[0-9]* arg2=-\?[0-9]* arg3=0 arg4=[0-9]* arg5=[0-9]*$' "$tmp/out")" = 3 ] ||
    fail "three decoded datagrams expected:"$'\n'"$(cat "$tmp/out")"
  kill -TERM "$demo_pid"
  wait_for "$demo_pid"
  [ "$wait_rc" = 0 ] || fail "demo exit $wait_rc"
  ;;
demo_start_up_fails)
  # A start-up that fails ends the demo with its log lines; nothing waits at
  # a FIFO, whether it is the link file or the configuration it names.
  make_data
  mkfifo "$tmp/fifo"
  echo "$tmp/fifo" >"$tmp/data/to_fifo"
  echo "$tmp/cfg" >"$tmp/data/to_dir"
  # After the library's lines the demo's own names the file, the system's
  # error and what to pass.
  echo "${tmp#/}/cfg/none.cfg" >"$tmp/data/relative"
  sed 's/^vek_device_id .*/vek_device_id [2]/' "$examples/tamo.cfg" >"$tmp/cfg/bad.cfg"
  echo "$tmp/cfg/bad.cfg" >"$tmp/data/to_bad"
  mkdir "$tmp/bare"
  while IFS='|' read -r dir link want hint; do
    expect 1 timeout "$wait_limit" "$demo" --data-dir "${dir//@/$tmp}" --link "${link//@/$tmp}" \
      --socket "$tmp/data.sock" --port 0 --count 1
    want=${want//@/$tmp}
    has_log "$tmp/err" "${want//%/${tmp#/}}"
    has_line "$tmp/err" "hixutil-demo: start-up failed (see the log lines above)"
    has_line "$tmp/err" "hixutil-demo: ${hint//@/$tmp}"
    [ "$(tail -n 1 "$tmp/err")" = "hixutil-demo: ${hint//@/$tmp}" ] || fail "the demo's own line is not last"
    [ ! -e "$tmp/data.sock" ] || fail "a socket file after a failed start-up"
  done <<'EOF'
@/data|@/none|W/hix_util: hix_util_daemon_init: Open linkCfgFile failure|cannot open the link file @/none: No such file or directory; pass --link FILE of a link file that names the configuration
@/data|@/fifo|W/hix_util: hix_util_daemon_init: Open linkCfgFile failure|cannot open the link file @/fifo: Invalid argument; pass --link FILE of a link file that names the configuration
@/data|@/data/to_fifo|W/hix_util: hix_util_daemon_init: Opening cfgFile(@/fifo) failure|cannot open the configuration @/fifo (named in @/data/to_fifo) for reading and writing: Invalid argument; give start-up a copy of the configuration that it may write
@/data|@/data/to_dir|W/hix_util: hix_util_daemon_init: Opening cfgFile(@/cfg) failure|cannot open the configuration @/cfg (named in @/data/to_dir) for reading and writing: Is a directory; give start-up a copy of the configuration that it may write
@/data|@/data/relative|W/hix_util: hix_util_daemon_init: Opening cfgFile(%/cfg/none.cfg) failure|cannot open the configuration @/cfg/none.cfg (named in @/data/relative) for reading and writing: No such file or directory; the path there is relative, and start-up takes it from /: write the absolute path into the link file
@/bare|@/data/link|E/hix_util: hix_util_parse_form_factor: Open form factor file failure|cannot open the form factor @/bare/form_factor.cfg: No such file or directory; pass --data-dir DIR of a data directory that holds form_factor.cfg
@/data|@/data/to_bad|E/hix_util: hix_util_daemon_init, Config file validation FAILED, returned 1|the configuration @/cfg/bad.cfg does not parse or validate; hixutil-check --daemon tamo --data-dir @/data --link @/data/to_bad shows each problem at its line
EOF
  ;;
demo_sigterm)
  # Each signal that stops the demo leaves nothing behind.
  for signal in TERM INT HUP; do
    start_demo --port 0 || exit 1
    [ "$(cat "$tmp/data/hixutil-demo.pid")" = "$demo_pid" ] || fail "PID file does not hold the PID"
    kill -"$signal" "$demo_pid"
    wait_for "$demo_pid"
    [ "$wait_rc" = 0 ] || fail "demo exit $wait_rc after SIG$signal"
    [ ! -e "$tmp/data/hixutil-demo.pid" ] && [ ! -e "$tmp/data/hixutil-demo.pid.lock" ] ||
      fail "PID file or lock file left behind after SIG$signal"
    [ ! -e "$tmp/data.sock" ] && [ ! -e "$tmp/data.sock.ctl" ] ||
      fail "socket files left behind after SIG$signal"
    has_line "$tmp/demo.err" "hixutil-demo: stopped"
  done
  ;;
*)
  fail "unknown case $case_name"
  ;;
esac
[ $failed = 0 ] && echo "PASS: $case_name"
exit $failed
