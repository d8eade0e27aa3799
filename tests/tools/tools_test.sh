#!/usr/bin/env bash
# tools_test.sh CASE CHECK DEMO LISTEN EXAMPLES HERE
# TOOLS_EMULATOR, when set, is the command that runs the programs (a cross
# build's emulator); TOOLS_LOG=liblog says the programs log through the
# platform's liblog rather than the host log.
set -uo pipefail
case_name=$1 check=$2 demo=$3 listen=$4 examples=$5 here=$6
tmp=$(mktemp -d)
if [ -n "${TOOLS_EMULATOR:-}" ]; then
  # A script of the program's own name that runs it in the emulator, under
  # the same process ID.
  mkdir "$tmp/bin"
  for program in check demo listen; do
    wrapper=$tmp/bin/${!program##*/}
    printf '#!/bin/sh\nexec %s "%s" "$@"\n' "$TOOLS_EMULATOR" "${!program}" >"$wrapper"
    chmod +x "$wrapper"
    printf -v "$program" '%s' "$wrapper"
  done
fi
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null; done
  rm -rf "$tmp"
}
trap cleanup EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }

# expect RC CMD... : runs CMD with stdout in $tmp/out and stderr in $tmp/err.
expect() {
  local want=$1; shift
  "$@" >"$tmp/out" 2>"$tmp/err"
  local rc=$?
  [ "$rc" = "$want" ] || fail "exit $rc, wanted $want: $*"$'\n'"$(cat "$tmp/out" "$tmp/err")"
}
has_line() {  # FILE LINE: the exact line is in the file
  grep -qxF -- "$2" "$1" || fail "no line '$2' in $1:"$'\n'"$(cat "$1")"
}
# has_log FILE "P/TAG: TEXT": hixutil-check logged that line. The host log
# writes it as it stands; liblog writes "TAG P MM-DD HH:MM:SS PID TID TEXT",
# with the program's name for a null tag (written here as an empty one).
has_log() {
  [ "${TOOLS_LOG:-host}" = liblog ] || { has_line "$1" "$2"; return; }
  local prio=${2%%/*} rest=${2#?/}
  local tag=${rest%%: *} text=${rest#*: } line
  [ -n "$tag" ] || tag=hixutil-check
  local re='^(.*) ([VDIWEF]) [0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} +[0-9]+ +[0-9]+ (.*)$'
  while IFS= read -r line; do
    [[ $line =~ $re ]] && [ "${BASH_REMATCH[1]}" = "$tag" ] && [ "${BASH_REMATCH[2]}" = "$prio" ] &&
      [ "${BASH_REMATCH[3]}" = "$text" ] && return 0
  done <"$1"
  fail "no liblog line '$tag $prio ... $text' in $1:"$'\n'"$(cat "$1")"
}

# A data directory with the example form factor and a link file to CONFIG.
make_data() {
  mkdir -p "$tmp/data"
  cp "$examples/form_factor.cfg" "$tmp/data/"
  echo "$examples/${1:-tamo.cfg}" >"$tmp/data/link"
}

# Starts the demo in the background with the given options; waits for its
# data socket.
start_demo() {
  make_data
  "$demo" --data-dir "$tmp/data" --link "$tmp/data/link" --socket "$tmp/data.sock" "$@" \
    >"$tmp/demo.out" 2>"$tmp/demo.err" &
  demo_pid=$!
  pids+=("$demo_pid")
  for _ in $(seq 200); do
    [ -S "$tmp/data.sock" ] && [ -f "$tmp/data/hixutil-demo.pid" ] && return 0
    kill -0 "$demo_pid" 2>/dev/null || break
    sleep 0.05
  done
  fail "demo did not start:"$'\n'"$(cat "$tmp/demo.err")"
  return 1
}

# Waits for a process to end, up to 10 seconds; sets wait_rc.
wait_for() {
  for _ in $(seq 200); do
    kill -0 "$1" 2>/dev/null || { wait "$1"; wait_rc=$?; return 0; }
    sleep 0.05
  done
  fail "process $1 did not end"
  wait_rc=-1
}

ff=$examples/form_factor.cfg
case $case_name in
check_valid_examples)
  for pair in tamo:tamo.cfg Gesture:gesture.cfg hovering:hovering.cfg P2P:p2p.cfg; do
    expect 0 "$check" --daemon "${pair%%:*}" --form-factor "$ff" "$examples/${pair#*:}"
    has_line "$tmp/out" "$examples/${pair#*:}: valid"
  done
  ;;
check_broken_examples)
  expect 1 "$check" --daemon tamo --form-factor "$ff" "$examples/tamo.cfg" \
    "$examples/broken/device_id.cfg"
  has_line "$tmp/out" "$examples/tamo.cfg: valid"
  has_line "$tmp/out" "$examples/broken/device_id.cfg: invalid"
  has_log "$tmp/err" \
    "W/: Cfg file: $examples/broken/device_id.cfg for parameter vek_device_id expected: 1, actual: 2"
  expect 1 "$check" --daemon tamo --form-factor "$ff" "$examples/broken/buf_size.cfg"
  has_log "$tmp/err" "W/: Cfg file: $examples/broken/buf_size.cfg for parameter vek_tx_buf_size expected: 4176 (match computation in readme), actual: 4000"
  expect 1 "$check" --daemon tamo --form-factor "$ff" "$examples/broken/typo_key.cfg"
  has_log "$tmp/err" "W/hix_util: hix_util_parse_cfg_file: Unidentified parameter: vek_tx_sampel_rate"
  has_log "$tmp/err" "W/: Cfg file: $examples/broken/typo_key.cfg for parameter vek_tx_sample_rate expected: 192000, actual: 0"
  expect 1 "$check" --daemon tamo --form-factor "$ff" "$examples/broken/unknown_port.cfg"
  has_log "$tmp/err" "W/: Cfg file: $examples/broken/unknown_port.cfg for parameter vek_tx_ports expected: match form factor ids, actual: 7"
  # The daemon name is matched exactly: "gesture" gets none of the Gesture rules.
  sed 's/^vek_gesture_skip \[2\]/vek_gesture_skip [4]/' "$examples/gesture.cfg" >"$tmp/g.cfg"
  expect 1 "$check" --daemon Gesture --form-factor "$ff" "$tmp/g.cfg"
  has_log "$tmp/err" "W/: Cfg file: $tmp/g.cfg for parameter vek_gesture_skip expected: to match skip in transparent data, actual: 4"
  expect 0 "$check" --daemon gesture --form-factor "$ff" "$tmp/g.cfg"
  ;;
check_dump)
  expect 0 "$check" --daemon tamo --form-factor "$ff" --dump "$examples/tamo.cfg"
  sed "s#@EXAMPLES@#$examples#" "$here/tamo.dump" >"$tmp/want"
  diff -u "$tmp/want" "$tmp/out" || fail "--dump output differs"
  [ "$(wc -l <"$tmp/out")" = 84 ] || fail "83 key lines and a verdict expected"
  ;;
check_bad_input)
  expect 2 "$check" --daemon tamo --form-factor "$ff" "$tmp"
  has_line "$tmp/err" "hixutil-check: cannot read $tmp: Is a directory"
  expect 2 "$check" --daemon tamo --form-factor "$ff" "$tmp/missing.cfg"
  has_line "$tmp/err" "hixutil-check: cannot read $tmp/missing.cfg: No such file or directory"
  : >"$tmp/empty.cfg"
  expect 1 "$check" --daemon tamo --form-factor "$ff" "$tmp/empty.cfg"
  has_log "$tmp/err" "W/hix_util: hix_util_parse_cfg_file: fread return 0"
  has_line "$tmp/out" "$tmp/empty.cfg: invalid"
  head -c 4096 /dev/urandom >"$tmp/binary.cfg"
  printf '\0\377\n\tx [\n' >>"$tmp/binary.cfg"
  expect 1 "$check" --daemon tamo --form-factor "$ff" "$tmp/binary.cfg"
  has_line "$tmp/out" "$tmp/binary.cfg: invalid"
  expect 2 "$check" --daemon tamo --form-factor "$tmp/none.cfg" "$examples/tamo.cfg"
  has_line "$tmp/err" "hixutil-check: cannot read the form factor $tmp/none.cfg: No such file or directory"
  # A file that cannot be read is reported, and the others are still checked.
  expect 2 "$check" --daemon tamo --form-factor "$ff" "$tmp/missing.cfg" "$examples/tamo.cfg"
  has_line "$tmp/out" "$examples/tamo.cfg: valid"
  ;;
check_usage)
  expect 2 "$check" --daemon tamo --bogus "$examples/tamo.cfg"
  grep -q '^usage: hixutil-check' "$tmp/err" || fail "no usage on a bad option"
  expect 2 "$check" "$examples/tamo.cfg"
  expect 2 "$check" --daemon tamo
  expect 0 "$check" --help
  grep -q '^usage: hixutil-check' "$tmp/out" || fail "--help prints no usage"
  expect 0 "$check" --version
  grep -qE '^hixutil-check [0-9]+\.[0-9]+\.[0-9]+$' "$tmp/out" || fail "--version"
  expect 0 "$demo" --help
  expect 2 "$demo" --rate 0 --link x
  expect 0 "$listen" --help
  expect 2 "$listen" --count 3
  ;;
demo_and_listener)
  start_demo --port 0 --rate 200 || exit 1
  expect 0 "$listen" --socket "$tmp/data.sock" --count 5 --timeout 5
  [ "$(grep -c '^point arg1=-\?[0-9]* arg2=-\?[0-9]* arg3=0 arg4=[0-9]* arg5=[0-9]* arg6=100 arg7=200$' "$tmp/out")" = 5 ] ||
    fail "five decoded points expected:"$'\n'"$(cat "$tmp/out")"
  kill -TERM "$demo_pid"
  wait_for "$demo_pid"
  [ "$wait_rc" = 0 ] || fail "demo exit $wait_rc"
  ;;
demo_udp)
  for try in 1 2 3 4 5; do
    port=$((20000 + RANDOM % 30000))
    start_demo --port "$port" --rate 200 && break
    rm -f "$tmp/data.sock"
  done
  expect 0 "$listen" --udp "$port" --count 3 --timeout 5
  [ "$(grep -c '^point arg1=-\?[0-9]* arg2=-\?[0-9]* arg3=0 arg4=[0-9]* arg5=[0-9]*$' "$tmp/out")" = 3 ] ||
    fail "three decoded datagrams expected:"$'\n'"$(cat "$tmp/out")"
  kill -TERM "$demo_pid"
  wait_for "$demo_pid"
  [ "$wait_rc" = 0 ] || fail "demo exit $wait_rc"
  ;;
demo_sigterm)
  start_demo --port 0 || exit 1
  [ "$(cat "$tmp/data/hixutil-demo.pid")" = "$demo_pid" ] || fail "PID file does not hold the PID"
  kill -TERM "$demo_pid"
  wait_for "$demo_pid"
  [ "$wait_rc" = 0 ] || fail "demo exit $wait_rc after SIGTERM"
  [ ! -e "$tmp/data/hixutil-demo.pid" ] || fail "PID file left behind"
  has_line "$tmp/demo.err" "hixutil-demo: stopped"
  ;;
listener_daemon_goes_away)
  start_demo --port 0 --rate 100 || exit 1
  "$listen" --socket "$tmp/data.sock" --timeout 5 >"$tmp/out" 2>"$tmp/err" &
  listen_pid=$!
  pids+=("$listen_pid")
  sleep 0.3
  kill -TERM "$demo_pid"
  wait_for "$listen_pid"
  [ "$wait_rc" = 0 ] || fail "listener exit $wait_rc"
  grep -q '^hixutil-listen: the daemon closed .* after [0-9]* records$' "$tmp/err" ||
    fail "no closing line:"$'\n'"$(cat "$tmp/err")"
  ;;
listener_nothing_listens)
  expect 2 "$listen" --socket "$tmp/none.sock" --count 1
  has_line "$tmp/err" "hixutil-listen: nothing listens at $tmp/none.sock: No such file or directory"
  ;;
*)
  fail "unknown case $case_name"
  ;;
esac
[ $failed = 0 ] && echo "PASS: $case_name"
exit $failed
