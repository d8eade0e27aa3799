#!/usr/bin/env bash
# tools_test.sh CASE CHECK DEMO LISTEN EXAMPLES HERE
# TOOLS_EMULATOR, when set, is the command that runs the programs (a cross
# build's emulator); TOOLS_LOG=liblog says the programs log through the
# platform's liblog rather than the host log.
set -uo pipefail
case_name=$1 check=$2 demo=$3 listen=$4 examples=$5 here=$6
tmp=$(mktemp -d) && [ -d "$tmp" ] || { echo "FAIL: no temporary directory"; exit 1; }
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null; done
  rm -rf "$tmp"
}
trap cleanup EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }
# The checker warns of a configuration that start-up could not open for
# writing: the examples are checked as the test's own copies, which whoever
# runs the suite may write.
cp -R "$examples" "$tmp/examples" || { echo "FAIL: cannot copy $examples"; exit 1; }
examples=$tmp/examples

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
only_line() {  # FILE LINE: the file holds exactly this one line
  [ "$(cat "$1")" = "$2" ] || fail "wanted only '$2' in $1:"$'\n'"$(cat "$1")"
}
# log_re PRIO TAG TEXT_RE: an extended regular expression for a whole log
# line in the build's log format.
log_re() {
  if [ "${TOOLS_LOG:-host}" = liblog ]; then
    echo "^$2 $1 [0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} +[0-9]+ +[0-9]+ $3\$"
  else
    echo "^$1/$2: $3\$"
  fi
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

# shellcheck source=demo_helpers.sh
source "$here/demo_helpers.sh"
use_emulator check demo listen

# Waits for a process to end, up to $wait_limit seconds; sets wait_rc.
wait_for() {
  local end=$((SECONDS + wait_limit))
  while [ $SECONDS -lt $end ]; do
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
    expect 0 "$check" --strict --daemon "${pair%%:*}" --form-factor "$ff" "$examples/${pair#*:}"
    has_line "$tmp/out" "$examples/${pair#*:}: valid"
    [ ! -s "$tmp/err" ] || fail "diagnostics for a valid example:"$'\n'"$(cat "$tmp/err")"
  done
  ;;
check_broken_examples)
  expect 1 "$check" --log --daemon tamo --form-factor "$ff" "$examples/tamo.cfg" \
    "$examples/broken/device_id.cfg"
  has_line "$tmp/out" "$examples/tamo.cfg: valid"
  has_line "$tmp/out" "$examples/broken/device_id.cfg: invalid"
  has_log "$tmp/err" \
    "W/: Cfg file: $examples/broken/device_id.cfg for parameter vek_device_id expected: 1, actual: 2"
  expect 1 "$check" --log --daemon tamo --form-factor "$ff" "$examples/broken/buf_size.cfg"
  has_log "$tmp/err" "W/: Cfg file: $examples/broken/buf_size.cfg for parameter vek_tx_buf_size expected: 4176 (match computation in readme), actual: 4000"
  expect 1 "$check" --log --daemon tamo --form-factor "$ff" "$examples/broken/typo_key.cfg"
  has_log "$tmp/err" "W/hix_util: hix_util_parse_cfg_file: Unidentified parameter: vek_tx_sampel_rate"
  has_log "$tmp/err" "W/: Cfg file: $examples/broken/typo_key.cfg for parameter vek_tx_sample_rate expected: 192000, actual: 0"
  expect 1 "$check" --log --daemon tamo --form-factor "$ff" "$examples/broken/unknown_port.cfg"
  has_log "$tmp/err" "W/: Cfg file: $examples/broken/unknown_port.cfg for parameter vek_tx_ports expected: match form factor ids, actual: 7"
  # The daemon name is matched exactly: "gesture" gets none of the Gesture rules.
  sed 's/^vek_gesture_skip \[2\]/vek_gesture_skip [4]/' "$examples/gesture.cfg" >"$tmp/g.cfg"
  expect 1 "$check" --log --daemon Gesture --form-factor "$ff" "$tmp/g.cfg"
  has_log "$tmp/err" "W/: Cfg file: $tmp/g.cfg for parameter vek_gesture_skip expected: to match skip in transparent data, actual: 4"
  expect 0 "$check" --log --daemon gesture --form-factor "$ff" "$tmp/g.cfg"
  ;;
check_every_problem)
  # Three faults in three rule groups: each reported at its line, only the
  # first marked as where start-up stops; the verdict stays start-up's.
  sed -e 's/^vek_device_id .*/vek_device_id [2]/' -e 's/^vek_rx_sample_rate .*/vek_rx_sample_rate [44100]/' \
    -e 's/^vek_event_type .*/vek_event_type [7]/' "$examples/tamo.cfg" >"$tmp/three.cfg"
  expect 1 "$check" --daemon tamo --form-factor "$ff" "$tmp/three.cfg"
  only_line "$tmp/err" "$tmp/three.cfg:3: error: vek_device_id: expected 1, actual 2; start-up stops here
$tmp/three.cfg:17: error: vek_rx_sample_rate: expected 96000 or 192000, actual 44100
$tmp/three.cfg:30: error: vek_event_type: expected 0 or 1 or 2, actual 7"
  only_line "$tmp/out" "$tmp/three.cfg: invalid"
  # A list that cannot be read leaves out the rules that read it, and says so;
  # the rules after them still run.
  sed -e 's/^vek_tx_transparent_data .*/vek_tx_transparent_data [3,0,2]/' \
    -e 's/^vek_event_type .*/vek_event_type [7]/' "$examples/tamo.cfg" >"$tmp/list.cfg"
  expect 1 "$check" --daemon tamo --form-factor "$ff" "$tmp/list.cfg"
  only_line "$tmp/err" "$tmp/list.cfg:13: error: vek_tx_transparent_data: [3,0,2] does not hold the 4 numbers that validation reads, so the rules that read them are not checked; start-up stops here
$tmp/list.cfg:30: error: vek_event_type: expected 0 or 1 or 2, actual 7"
  ;;
check_data_dir)
  # What start-up reads from a data directory, in its order, and what the
  # daemon reads next.
  make_data
  expect 0 "$check" --daemon tamo --data-dir "$tmp/data" --link "$tmp/data/link"
  only_line "$tmp/out" "$tmp/cfg/tamo.cfg: valid"
  only_line "$tmp/err" ""
  # Each way start-up stops, told at the file where it stops; the demo's
  # start-up over the same data directory fails on each of them too.
  : >"$tmp/data/empty"
  printf '  \n\t\n' >"$tmp/data/blank"
  echo "$tmp/cfg" >"$tmp/data/to_dir"
  mkdir "$tmp/bare"
  while IFS='|' read -r dir link want; do
    expect 1 "$check" --daemon tamo --data-dir "${dir//@/$tmp}" --link "${link//@/$tmp}"
    has_line "$tmp/err" "${want//@/$tmp}; start-up stops here"
    expect 1 timeout "$wait_limit" "$demo" --data-dir "${dir//@/$tmp}" --link "${link//@/$tmp}" \
      --socket "$tmp/data.sock" --port 0 --count 1
  done <<'EOF'
@/bare|@/data/link|@/bare/form_factor.cfg: error: start-up cannot open the form factor: No such file or directory
@/data|@/data/none|@/data/none: error: start-up cannot open the link file: No such file or directory
@/data|@/data/empty|@/data/empty: error: the link file is empty: start-up reads nothing
@/data|@/data/blank|@/data/blank: error: no path in the first 499 bytes of the link file, which are all start-up reads
@/data|@/data/to_dir|@/data/to_dir: error: start-up cannot open the configuration @/cfg for reading and writing: Is a directory
EOF
  # A relative path is taken from /: told at its line, and followed there.
  printf '\n%s/cfg/tamo.cfg extra\n' "${tmp#/}" >"$tmp/data/relative"
  expect 0 "$check" --daemon tamo --data-dir "$tmp/data" --link "$tmp/data/relative"
  only_line "$tmp/err" "$tmp/data/relative:2: warning: the path '${tmp#/}/cfg/tamo.cfg' is relative: start-up has changed the working directory to / when it opens it, so it opens $tmp/cfg/tamo.cfg; write the absolute path"
  # A path that crosses byte 499 is cut there.
  printf '/%0499d' 0 >"$tmp/data/long"
  expect 1 "$check" --daemon tamo --data-dir "$tmp/data" --link "$tmp/data/long"
  has_line "$tmp/err" "$tmp/data/long:1: warning: the path is cut at byte 499, after which start-up reads no more of the link file: it takes '/$(printf '%0498d' 0)'"
  # The pattern, from the configuration's folder or from --pattern-dir.
  mkdir "$tmp/patterns"
  mv "$tmp/cfg/pattern.txt" "$tmp/patterns/"
  expect 1 "$check" --daemon tamo --data-dir "$tmp/data" --link "$tmp/data/link"
  only_line "$tmp/err" "$tmp/cfg/pattern.txt: error: the daemon cannot load the pattern that $tmp/cfg/tamo.cfg:15 names: hix_util_read_pattern: Could not open pattern ascii file $tmp/cfg/pattern.txt. (No such file or directory); --pattern-dir gives the folder the daemon reads it from"
  has_line "$tmp/out" "$tmp/cfg/tamo.cfg: valid"
  has_line "$tmp/out" "$tmp/cfg/pattern.txt: invalid"
  expect 0 "$check" --daemon tamo --data-dir "$tmp/data" --link "$tmp/data/link" --pattern-dir "$tmp/patterns"
  head -c 20 "$examples/pattern.txt" >"$tmp/patterns/pattern.txt"
  expect 1 "$check" --daemon tamo --data-dir "$tmp/data" --link "$tmp/data/link" --pattern-dir "$tmp/patterns"
  grep -q "^$tmp/patterns/pattern.txt: error: .*Wrong read(-1); ind(" "$tmp/err" || fail "a short pattern:"$'\n'"$(cat "$tmp/err")"
  # A data directory that takes no PID file, for a user who may not write it.
  cp "$examples/pattern.txt" "$tmp/cfg/"
  drop_root
  chmod 555 "$tmp/data"
  if [ "$(id -u)" != 0 ] || [ ${#as_user[@]} -gt 0 ]; then
    expect 1 "${as_user[@]}" "$check" --daemon tamo --data-dir "$tmp/data" --link "$tmp/data/link"
    only_line "$tmp/err" "$tmp/data: error: the daemon cannot write its PID file in it: Permission denied"
  fi
  chmod 755 "$tmp/data"
  # A data directory as long as the library takes, which leaves room for a
  # PID file's name of any length, and one a byte longer.
  max=$(($(getconf PATH_MAX /) - $(getconf NAME_MAX /) - 2))
  long=$tmp/long
  while [ $((${#long} + 202)) -lt "$max" ]; do long+=/$(printf '%0200d' 0); done
  long+=/$(printf "%0$((max - ${#long} - 1))d" 0)
  [ "${#long}" = "$max" ] || fail "the long data directory is ${#long} bytes, not $max"
  for dir in "$long" "${long}x"; do
    mkdir -p "$dir" && cp "$tmp/data/form_factor.cfg" "$tmp/data/link" "$dir/"
  done
  expect 0 "$check" --daemon tamo --data-dir "$long/" --link "$long/link"
  only_line "$tmp/err" ""
  expect 1 "$check" --daemon tamo --data-dir "${long}x" --link "${long}x/link"
  only_line "$tmp/err" "${long}x: error: the path is $((max + 1)) bytes long: hix_util_set_data_dir takes at most $max, which leave room for a PID file's name, so the daemon cannot use it"
  # The configuration's diagnostics as ever, and JSON with each file's role.
  sed -i 's/^vek_device_id .*/vek_device_id [2]/' "$tmp/cfg/tamo.cfg"
  expect 1 "$check" --format=json --daemon tamo --data-dir "$tmp/data" --link "$tmp/data/link"
  python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); assert [f["role"] for f in d["files"]] == ["form factor", "link file", "configuration"], d; assert d["files"][2]["verdict"] == "invalid"' "$tmp/out" ||
    fail "JSON of a data directory:"$'\n'"$(cat "$tmp/out")"
  ;;
check_dump)
  expect 0 "$check" --daemon tamo --form-factor "$ff" --dump "$examples/tamo.cfg"
  sed "s#@EXAMPLES@#$examples#" "$here/tamo.dump" >"$tmp/want"
  diff -u "$tmp/want" "$tmp/out" || fail "--dump output differs"
  [ "$(wc -l <"$tmp/out")" = 84 ] || fail "83 key lines and a verdict expected"
  ;;
check_bad_input)
  expect 2 "$check" --daemon tamo --form-factor "$ff" "$tmp"
  has_line "$tmp/err" "$tmp: error: cannot read the file: Is a directory"
  expect 2 "$check" --daemon tamo --form-factor "$ff" "$tmp/missing.cfg"
  has_line "$tmp/err" "$tmp/missing.cfg: error: cannot read the file: No such file or directory"
  : >"$tmp/empty.cfg"
  expect 1 "$check" --log --daemon tamo --form-factor "$ff" "$tmp/empty.cfg"
  has_log "$tmp/err" "W/hix_util: hix_util_parse_cfg_file: fread return 0"
  has_line "$tmp/err" "$tmp/empty.cfg: error: nothing can be read from the file (it is empty)"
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
  # Only regular files are read, as start-up reads them; nothing waits for
  # the other end of a FIFO or reads a device without end.
  mkfifo "$tmp/fifo"
  for file in "$tmp/fifo" /dev/zero /dev/null; do
    expect 2 timeout "$wait_limit" "$check" --daemon tamo --form-factor "$ff" "$file"
    only_line "$tmp/err" "$file: error: cannot read the file: not a regular file, and start-up reads only regular files"
    expect 2 timeout "$wait_limit" "$check" --daemon tamo --form-factor "$file" "$examples/tamo.cfg"
    only_line "$tmp/err" "hixutil-check: cannot read the form factor $file: not a regular file, and start-up reads only regular files"
  done
  # A large file of one misspelt key: one guess for all its lines, 100
  # warnings of that kind and one that counts the rest, or every one of them
  # with --max-diagnostics=0.
  yes 'vek_devce_id [1]' | head -n 50000 >"$tmp/large.cfg"
  warning='warning: unknown key vek_devce_id; did you mean vek_device_id?'
  for max in default 0; do
    opts=()
    [ $max = default ] || opts=(--max-diagnostics="$max")
    expect 1 timeout "$wait_limit" "$check" "${opts[@]}" --daemon tamo --form-factor "$ff" "$tmp/large.cfg"
    want=100
    [ $max = default ] || want=50000
    [ "$(grep -c ": $warning\$" "$tmp/err")" = $want ] || fail "$want warnings of large.cfg expected"
  done
  expect 1 "$check" --daemon tamo --form-factor "$ff" "$tmp/large.cfg"
  has_line "$tmp/err" "$tmp/large.cfg:101: $warning (and 49899 more like it up to line 50000, not shown; --max-diagnostics=0 shows them all)"
  # Past the first thousands of unknown names each still gets its own guess.
  { seq -f 'name%.0f [1]' 5000; echo 'vek_devce_id [1]'; echo 'vek_tx_sampel_rate [1]'; } >"$tmp/names.cfg"
  expect 1 "$check" --max-diagnostics=0 --daemon tamo --form-factor "$ff" "$tmp/names.cfg"
  has_line "$tmp/err" "$tmp/names.cfg:5000: warning: unknown key name5000; start-up skips it"
  has_line "$tmp/err" "$tmp/names.cfg:5001: $warning"
  has_line "$tmp/err" "$tmp/names.cfg:5002: warning: unknown key vek_tx_sampel_rate; did you mean vek_tx_sample_rate?"
  # A long run of failed lines that a later line forgives: each names that
  # line, and the run is walked once, not once for each of its lines.
  { yes 'vek_maxZ [x]' | head -n 400000; echo 'vek_maxZ [1]'; } >"$tmp/failed.cfg"
  expect 1 timeout "$wait_limit" "$check" --daemon tamo --form-factor "$ff" "$tmp/failed.cfg"
  has_line "$tmp/err" "$tmp/failed.cfg:1: warning: vek_maxZ: [x] is not a number, so start-up reads nothing for it from this line; it takes [1] from line 400001; the file still parses, since line 400001 after it converts"
  has_line "$tmp/err" "$tmp/failed.cfg:101: warning: vek_maxZ: [x] is not a number, so start-up reads nothing for it from this line; it takes [1] from line 400001; the file still parses, since line 400001 after it converts (and 399899 more like it up to line 400000, not shown; --max-diagnostics=0 shows them all)"
  has_line "$tmp/err" "$tmp/failed.cfg:102: warning: vek_maxZ given again (first at line 1); start-up uses [1] from line 400001 (and 399899 more like it up to line 400001, not shown; --max-diagnostics=0 shows them all)"
  # The library's log lines too: the first and the last 100, and one line
  # that counts those between.
  expect 1 "$check" --log --max-diagnostics 100 --daemon tamo --form-factor "$ff" "$tmp/large.cfg"
  [ "$(grep -cE "$(log_re W hix_util 'hix_util_parse_cfg_file: Unidentified parameter: vek_devce_id')" "$tmp/err")" -le 300 ] ||
    fail "every log line kept"
  grep -qE "$(log_re I hixutil-check '[0-9]+ more log lines not kept \(--max-diagnostics=0 keeps them all\)')" "$tmp/err" ||
    fail "no line counting the log lines not kept"
  ;;
check_usage)
  # Each tool: --help and --version, and one line naming a usage error.
  for tool in "$check" "$demo" "$listen"; do
    name=$(basename "$tool")
    expect 0 "$tool" --help
    grep -q "^usage: $name" "$tmp/out" || fail "$name --help prints no usage"
    expect 0 "$tool" --version
    grep -qE "^$name [0-9]+\.[0-9]+\.[0-9]+\$" "$tmp/out" || fail "$name --version"
    expect 2 "$tool" --bogus
    only_line "$tmp/err" "$name: unknown option --bogus (try --help)"
  done
  while IFS='|' read -r tool args want; do
    # shellcheck disable=SC2086  # the arguments are split on purpose
    expect 2 "${!tool}" $args
    only_line "$tmp/err" "$want"
    if [[ $args == *--format=json* ]]; then
      # Asked for JSON: the error in a document of its own.
      python3 -c 'import json, sys; d = json.load(open(sys.argv[1])); assert d["status"] == 2 and d["error"] == sys.argv[2] and d["files"] == [], d' \
        "$tmp/out" "${want#hixutil-check: }" || fail "no JSON document of the usage error: $args"
    else
      [ ! -s "$tmp/out" ] || fail "output on a usage error: $tool $args"
    fi
  done <<'EOF'
check|tamo.cfg|hixutil-check: --daemon is required (try --help)
check|--daemon tamo|hixutil-check: no configuration file given (try --help)
check|--daemon|hixutil-check: --daemon needs a value (try --help)
check|--daemon tamo --format xml a.cfg|hixutil-check: --format wants text or json, not 'xml' (try --help)
check|--daemon tamo --format=json --dump a.cfg|hixutil-check: --dump cannot go with --format=json (try --help)
check|--strict=1 --daemon tamo a.cfg|hixutil-check: --strict takes no value (try --help)
check|--daemon tamo --form-factor= a.cfg|hixutil-check: --form-factor needs a path, not '' (try --help)
demo|--port 5|hixutil-demo: --link is required (try --help)
demo|--link x --rate 0|hixutil-demo: --rate wants a number from 1 to 1000, not '0' (try --help)
demo|--link x --port 65536|hixutil-demo: --port wants a port from 0 to 65535, not '65536' (try --help)
demo|--link x extra|hixutil-demo: unexpected argument extra (try --help)
demo|--link x --data-dir=|hixutil-demo: --data-dir needs a path, not '' (try --help)
demo|--link= --port 5|hixutil-demo: --link needs a path, not '' (try --help)
demo|--link x --socket=|hixutil-demo: --socket needs a path, not '' (try --help)
listen|--count 3|hixutil-listen: give one of --socket, --control, --udp (try --help)
listen|--socket a --udp 5|hixutil-listen: give one of --socket, --control, --udp (try --help)
listen|--udp 0|hixutil-listen: --udp wants a port from 1 to 65535, not '0' (try --help)
listen|--udp 65536|hixutil-listen: --udp wants a port from 1 to 65535, not '65536' (try --help)
listen|--udp=-1|hixutil-listen: --udp wants a port from 1 to 65535, not '-1' (try --help)
listen|--udp http|hixutil-listen: --udp wants a port from 1 to 65535, not 'http' (try --help)
listen|--udp 5005 --host localhost|hixutil-listen: --host wants an IPv4 address, not 'localhost' (try --help)
listen|--udp 5005 --host 999.0.0.1|hixutil-listen: --host wants an IPv4 address, not '999.0.0.1' (try --help)
listen|--socket|hixutil-listen: --socket needs a value (try --help)
listen|--control= --count 1|hixutil-listen: --control needs a path, not '' (try --help)
listen|--socket a --count 0|hixutil-listen: --count wants a number from 1 to 1073741824, not '0' (try --help)
listen|--socket a --display 0x10|hixutil-listen: --display wants WIDTHxHEIGHT, each from 1 to 1000000, not '0x10' (try --help)
listen|--socket a --display=100|hixutil-listen: --display wants WIDTHxHEIGHT, each from 1 to 1000000, not '100' (try --help)
listen|--socket a --view=yes|hixutil-listen: --view takes no value (try --help)
listen|--socket a --csv|hixutil-listen: --csv needs a value (try --help)
listen|--socket a --csv=|hixutil-listen: --csv needs a file name (try --help)
EOF
  expect 0 "$listen" --help
  for opt in --view --display --csv; do
    grep -qE -- "^  $opt " "$tmp/out" || fail "hixutil-listen --help does not explain $opt"
  done
  ;;
check_mistakes)
  # Typical mistakes: the diagnostic each one gets and the exit status in
  # the default and the strict mode. FILE is under examples/, or "=SED" for
  # a copy of tamo.cfg edited by SED ("@LONG@" stands for 120 x's); "@" in
  # the diagnostic stands for the file.
  while IFS='|' read -r file daemon rc strict_rc want; do
    if [ "${file:0:1}" = "=" ]; then
      sed "${file:1}" "$examples/tamo.cfg" | sed "s/@LONG@/$(printf 'x%.0s' $(seq 120))/" \
        >"$tmp/case.cfg"
      file=$tmp/case.cfg
    else
      file=$examples/$file
    fi
    for mode in default strict; do
      want_rc=$rc
      opts=()
      [ $mode = strict ] && { want_rc=$strict_rc; opts=(--strict); }
      expect "$want_rc" "$check" "${opts[@]}" --daemon "$daemon" --form-factor "$ff" "$file"
      has_line "$tmp/err" "${want//@/$file}"
      verdict=valid
      [ "$want_rc" = 0 ] || verdict=invalid
      only_line "$tmp/out" "$file: $verdict"
    done
  done <<'EOF'
broken/device_id.cfg|tamo|1|1|@:2: error: vek_device_id: expected 1, actual 2; start-up stops here
broken/buf_size.cfg|tamo|1|1|@:13: error: vek_tx_buf_size: expected 4176 (match computation in readme), actual 4000; start-up stops here
broken/unknown_port.cfg|tamo|1|1|@:7: error: vek_tx_ports: expected match form factor ids, actual 7; start-up stops here
broken/unknown_port.cfg|tamo|1|1|@:35: error: ps_idle_detect_port: expected match tx ports, actual 2
broken/typo_key.cfg|tamo|1|1|@:4: warning: unknown key vek_tx_sampel_rate; did you mean vek_tx_sample_rate?
broken/typo_key.cfg|tamo|1|1|@: error: missing key vek_tx_sample_rate (start-up takes 0): expected 192000, actual 0; start-up stops here
broken/unchecked_key.cfg|tamo|0|1|@:29: warning: unknown key vek_maxz; did you mean vek_maxZ?
broken/duplicate_key.cfg|tamo|0|1|@:14: warning: vek_tx_buf_size given again (first at line 13); start-up uses [4176] from line 14
broken/bad_number.cfg|tamo|1|1|@:35: error: ps_idle_detect_port: [two] is not a number
broken/short_list.cfg|tamo|1|1|@:12: error: vek_tx_transparent_data: [3,0,2] does not hold the 4 numbers that validation reads, so the rules that read them are not checked; start-up stops here
tamo.cfg|tmao|0|1|@: warning: daemon name 'tmao' has no rules of its own (those are tamo, Gesture, hovering, P2P), so only the rules common to all daemons apply; did you mean tamo?
p2p.cfg|p2p|0|1|@: warning: daemon name 'p2p' has no rules of its own (those are tamo, Gesture, hovering, P2P), so only the rules common to all daemons apply; did you mean P2P?
=s/^vek_maxZ/ vek_maxZ/|tamo|0|1|@:29: warning: line starts with a blank, so start-up ignores it: ' vek_maxZ [100]'
=s/^vek_maxZ/\tvek_maxZ/|tamo|0|1|@:29: warning: line starts with a tab, so start-up reads an empty key: '\tvek_maxZ [100]'
=$a hello world|tamo|0|1|@:37: warning: not a key line (KEY [VALUE]): 'hello world'
=$a vek_colour [red]|tamo|0|1|@:37: warning: unknown key vek_colour; start-up skips it
=s/^vek_maxZ .*/vek_maxZ [high]/|tamo|0|1|@:29: warning: vek_maxZ: [high] is not a number, so start-up reads nothing for it from this line; it stays 0, since no line of it converts; the file still parses, since line 30 after it converts
=s/^vek_maxZ .*/vek_maxZ [high]\nvek_maxZ [7]/|tamo|0|1|@:29: warning: vek_maxZ: [high] is not a number, so start-up reads nothing for it from this line; it takes [7] from line 30; the file still parses, since line 30 after it converts
=$a vek_maxZ [x]\nvek_frame_file [f]\nvek_device_id [1]|tamo|0|1|@:38: warning: vek_frame_file: counted as failed because line 37 before it failed (a text key keeps the status of the line before it); start-up still reads [f] for it from this line; the file still parses, since line 39 after it converts
=s/^vek_tx_queue_capacity .*/vek_tx_queue_capacity [8/|tamo|0|1|@:11: warning: vek_tx_queue_capacity: no ] closes the value, so start-up reads [8] up to the end of the line: 'vek_tx_queue_capacity [8'
=s/^vek_device_id .*/vek_device_id [1]\nvek_device_id [2x]\nvek_device_id [one]/|tamo|1|1|@:4: error: vek_device_id: expected 1, actual 2; start-up stops here
=s/^vek_device_id .*/vek_device_id [2]\nvek_device_id [one]/|tamo|1|1|@:4: warning: vek_device_id given again (first at line 3); start-up uses [2] from line 3
=$a vek_tester_frame_file_format [Raw]|tamo|0|1|@:37: warning: vek_tester_frame_file_format [Raw] is not raw, which start-up compares case included, so it takes 1
=$a ps_idle_detect_info [@LONG@]|tamo|0|1|@:37: warning: value of ps_idle_detect_info is 120 characters long; its field holds 99, so start-up cuts it
=$a vek_maxZ [x]\nvek_frame_file [f]|tamo|1|1|@:38: error: vek_frame_file: counted as failed because line 37 before it failed (a text key keeps the status of the line before it)
=$a vek_maxZ [x]\nvek_frame_file [f]|tamo|1|1|@:37: error: vek_maxZ: [x] is not a number
=s/^vek_tx_buf_size .*/vek_tx_buf_size 4176/|tamo|1|1|@:14: warning: vek_tx_buf_size: no [VALUE] on the line, so start-up reads no number; it stays 0, since no line of it converts; the file still parses, since line 16 after it converts
=s/^vek_tx_buf_size .*/vek_tx_buf_size 4176/|tamo|1|1|@:14: error: vek_tx_buf_size: expected 4176 (match computation in readme), actual 0; start-up stops here
=s/^vek_rx_pattern .*/vek_rx_pattern pattern.txt/|tamo|0|1|@:15: warning: vek_rx_pattern: no [VALUE] on the line, so start-up takes an empty value: 'vek_rx_pattern pattern.txt'
EOF
  ;;
check_verdict_is_start_ups)
  # The verdict is start-up's: every file is also given to the demo, whose
  # start-up (hix_util_daemon_init) reads it through a link file over the
  # same form factor. FILE is under examples/, "=SED" a copy of tamo.cfg
  # edited by SED, or "tmp/NAME" a file made here; FORM, when given, is the
  # form factor in the same way ("=SED" edits form_factor.cfg).
  make_data
  : >"$tmp/empty.cfg"
  { printf 'vek_device_id [1]\n\0'; cat "$examples/tamo.cfg"; } >"$tmp/nul.cfg"
  head -c 4096 /dev/urandom >"$tmp/random.cfg"
  for file in "$examples"/broken/*.cfg; do echo "tamo|broken/${file##*/}"; done >"$tmp/rows"
  cat >>"$tmp/rows" <<'EOF'
tamo|tamo.cfg
Gesture|gesture.cfg
hovering|hovering.cfg
P2P|p2p.cfg
tmao|tamo.cfg
gesture|gesture.cfg
p2p|p2p.cfg
Gesture|tamo.cfg
P2P|hovering.cfg
|tamo.cfg
tamo|=s/^vek_maxZ .*/vek_maxZ [high]/
tamo|=$a vek_maxZ [x]\nvek_frame_file [f]
tamo|=s/^vek_device_id .*/vek_device_id [1]\nvek_device_id [2x]\nvek_device_id [one]/
tamo|=s/^vek_tx_buf_size .*/vek_tx_buf_size 4176/
tamo|=s/^vek_rx_pattern .*/vek_rx_pattern pattern.txt/
tamo|=s/^vek_tx_ports .*/vek_tx_ports [1,2,3]/
tamo|=s/^vek_tx_port_count .*/vek_tx_port_count [3]/
tamo|=/^vek_rx_pattern /d
tamo|tmp/empty.cfg
tamo|tmp/nul.cfg
tamo|tmp/random.cfg
tamo|tamo.cfg|=$a num_of_speakers [two]
tamo|tamo.cfg|=$a num_of_mic [4]
tamo|tamo.cfg|=s/^num_of_mics .*/num_of_mics [1]/
tamo|tamo.cfg|=/^mic_info2 /d
tamo|tamo.cfg|tamo.cfg
tamo|tamo.cfg|tmp/empty.cfg
tamo|tamo.cfg|tmp/random.cfg
EOF
  # copy_case FILE TEMPLATE DEST: the file a row names.
  copy_case() {
    case $1 in
    =*) sed "${1:1}" "$examples/$2" >"$3" ;;
    tmp/*) cp "$tmp/${1#tmp/}" "$3" ;;
    *) cp "$examples/$1" "$3" ;;
    esac
  }
  while IFS='|' read -r daemon file form; do
    copy_case "$file" tamo.cfg "$tmp/cfg/case.cfg"
    copy_case "${form:-form_factor.cfg}" form_factor.cfg "$tmp/data/form_factor.cfg"
    echo "$tmp/cfg/case.cfg" >"$tmp/data/link"
    "$check" --daemon "$daemon" --form-factor "$tmp/data/form_factor.cfg" "$tmp/cfg/case.cfg" \
      >"$tmp/out" 2>"$tmp/err"
    check_rc=$?
    "$demo" --data-dir "$tmp/data" --link "$tmp/data/link" --daemon "$daemon" \
      --socket "$tmp/v.sock" --port 0 --count 1 >"$tmp/demo.out" 2>"$tmp/demo.err"
    start_up=0
    grep -q '^hixutil-demo: start-up failed' "$tmp/demo.err" && start_up=1
    [ "$check_rc" = "$start_up" ] ||
      fail "$daemon $file $form: check exit $check_rc, start-up $start_up:"$'\n'"$(cat "$tmp/err" "$tmp/demo.err")"
  done <"$tmp/rows"
  ;;
check_form_factor)
  # A daemon configuration given as the form factor: warned of, and the
  # configuration fails on the missing microphones as start-up fails.
  expect 1 "$check" --daemon tamo --form-factor "$examples/tamo.cfg" "$examples/tamo.cfg"
  has_line "$tmp/err" "$examples/tamo.cfg: warning: holds none of the form-factor keys (num_of_mics, mic_info1 to mic_info8, num_of_speakers, speaker_info1 to speaker_info4)"
  has_line "$tmp/err" "$examples/tamo.cfg:3: warning: looks like a daemon configuration, not a form factor: 34 daemon keys, 0 form-factor keys"
  has_line "$tmp/err" "$examples/tamo.cfg:7: error: vek_tx_port_count: expected max supported mics: 0, actual 2; start-up stops here"
  only_line "$tmp/out" "$examples/tamo.cfg: invalid"
  # A form factor that start-up cannot parse stops there.
  { cat "$ff"; echo "num_of_speakers [two]"; } >"$tmp/ff.cfg"
  expect 1 "$check" --daemon tamo --form-factor "$tmp/ff.cfg" "$examples/tamo.cfg"
  has_line "$tmp/err" "$tmp/ff.cfg:10: error: num_of_speakers: [two] is not a number"
  only_line "$tmp/out" "$tmp/ff.cfg: invalid"
  # More microphones than the form factor holds: start-up takes 10.
  sed 's/^num_of_mics .*/num_of_mics [12]/' "$ff" >"$tmp/ff.cfg"
  expect 0 "$check" --daemon tamo --form-factor "$tmp/ff.cfg" "$examples/tamo.cfg"
  only_line "$tmp/err" "$tmp/ff.cfg:2: warning: num_of_mics [12] is more than the 10 supported, so start-up takes 10"
  # A form factor with a warning passes, and fails in the strict mode.
  { cat "$ff"; echo "num_of_mic [4]"; } >"$tmp/ff.cfg"
  expect 0 "$check" --daemon tamo --form-factor "$tmp/ff.cfg" "$examples/tamo.cfg"
  only_line "$tmp/err" "$tmp/ff.cfg:10: warning: unknown key num_of_mic; did you mean num_of_mics?"
  only_line "$tmp/out" "$examples/tamo.cfg: valid"
  expect 1 "$check" --strict --daemon tamo --form-factor "$tmp/ff.cfg" "$examples/tamo.cfg"
  has_line "$tmp/out" "$tmp/ff.cfg: invalid"
  ;;
check_read_only)
  # Start-up opens a configuration read-write. The superuser always can, so
  # as root the check runs as nobody when setpriv is there.
  cp "$examples/tamo.cfg" "$tmp/ro.cfg"
  chmod 444 "$tmp/ro.cfg"
  as=()
  if [ "$(id -u)" = 0 ]; then
    command -v setpriv >/dev/null || { echo "PASS: $case_name (not run: root without setpriv)"; exit 0; }
    as=(setpriv --reuid=65534 --regid=65534 --clear-groups)
    chmod 755 "$tmp"
  fi
  expect 0 "${as[@]}" "$check" --daemon tamo --form-factor "$ff" "$tmp/ro.cfg"
  only_line "$tmp/err" "$tmp/ro.cfg: warning: start-up could not open this file: it opens it for reading and writing (Permission denied)"
  expect 1 "${as[@]}" "$check" --strict --daemon tamo --form-factor "$ff" "$tmp/ro.cfg"
  only_line "$tmp/out" "$tmp/ro.cfg: invalid"
  ;;
check_escapes)
  # Nothing read from a file reaches the terminal unescaped.
  { cat "$examples/tamo.cfg"; printf 'vek_rx_pattern [\033[2J\033]0;title\007]\n'
    printf 'vek_frame_fil\033 [x]\n\377\376 [\r]\n'; head -c 2048 /dev/urandom; } >"$tmp/esc.cfg"
  for opt in --log --dump; do
    "$check" "$opt" --daemon tamo --form-factor "$ff" "$tmp/esc.cfg" >"$tmp/out" 2>"$tmp/err"
    [ "$(cat "$tmp/out" "$tmp/err" | tr -d '\n -~' | wc -c)" = 0 ] ||
      fail "raw control or non-ASCII bytes with $opt:"$'\n'"$(cat -v "$tmp/out" "$tmp/err")"
  done
  has_line "$tmp/err" "$tmp/esc.cfg:37: warning: vek_rx_pattern given again (first at line 15); start-up uses [\\x1b[2J\\x1b] from line 37"
  has_line "$tmp/err" "$tmp/esc.cfg:38: warning: unknown key vek_frame_fil\\x1b; did you mean vek_frame_file?"
  ;;
check_json)
  sed '$a vek_rx_pattern [\x1b[2J]' "$examples/tamo.cfg" >"$tmp/esc.cfg"
  expect 2 "$check" --format=json --daemon tamo --form-factor "$ff" "$examples/tamo.cfg" \
    "$examples/broken/typo_key.cfg" "$tmp/esc.cfg" "$tmp/missing.cfg"
  [ ! -s "$tmp/err" ] || fail "stderr in JSON mode:"$'\n'"$(cat "$tmp/err")"
  python3 - "$tmp/out" "$examples" "$tmp" <<'EOF' || fail "JSON document:"$'\n'"$(cat "$tmp/out")"
import json, sys
doc = json.load(open(sys.argv[1], encoding="utf-8"))
ex, tmp = sys.argv[2], sys.argv[3]
assert doc["daemon"] == "tamo" and doc["strict"] is False and doc["status"] == 2, doc
files = {f["file"]: f for f in doc["files"]}
assert [f["role"] for f in doc["files"]] == ["form factor"] + ["configuration"] * 4
assert files[ex + "/form_factor.cfg"]["verdict"] == "valid"
assert files[ex + "/tamo.cfg"]["verdict"] == "valid"
assert files[ex + "/tamo.cfg"]["diagnostics"] == []
typo = files[ex + "/broken/typo_key.cfg"]
assert typo["verdict"] == "invalid"
assert typo["diagnostics"] == [
    {"line": 4, "severity": "warning", "key": "vek_tx_sampel_rate",
     "text": "unknown key vek_tx_sampel_rate; did you mean vek_tx_sample_rate?"},
    {"line": None, "severity": "error", "key": "vek_tx_sample_rate",
     "text": "missing key vek_tx_sample_rate (start-up takes 0): expected 192000, actual 0; start-up stops here"},
], typo["diagnostics"]
assert "W/hix_util: hix_util_parse_cfg_file: Unidentified parameter: vek_tx_sampel_rate" in typo["log"]
esc = files[tmp + "/esc.cfg"]
assert esc["verdict"] == "valid"
assert esc["diagnostics"][0]["line"] == 37, esc
assert "uses [\\x1b[2J] from line 37" in esc["diagnostics"][0]["text"], esc
raw = open(sys.argv[1], "rb").read()
assert not any(b < 0x20 and b != 0x0A for b in raw), "raw control bytes in the document"
missing = files[tmp + "/missing.cfg"]
assert missing["verdict"] == "unreadable"
assert missing["diagnostics"][0]["severity"] == "error"
EOF
  # A warning fails the strict mode, in JSON too.
  expect 1 "$check" --format=json --strict --daemon tmao --form-factor "$ff" "$examples/tamo.cfg"
  python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); assert d["status"]==1 and d["files"][1]["verdict"]=="invalid"' "$tmp/out" ||
    fail "strict JSON"
  ;;
check_hostile_names)
  # File and daemon names that are not well-formed UTF-8 (an overlong '/', a
  # surrogate, above U+10FFFF, a byte no UTF-8 starts with) make valid JSON,
  # each such byte U+FFFD, well-formed text kept; in text mode every byte of
  # a name outside printable ASCII is escaped, an escape sequence included.
  names=(ov$'\xc0\xaf'er $'\xed\xa0\x80'sur $'\xf4\x90\x80\x80'big $'\xe0\x80\xaf'three
    $'\xf8\x88\x80\x80\x80'five caf$'\xc3\xa9' $'\xf0\x9f\x98\x80'ok $'\x1b]0;t\x07\x1b[2J'esc)
  files=()
  for n in "${names[@]}"; do
    sed '$a vek_maxz [1]' "$examples/tamo.cfg" >"$tmp/$n.cfg"
    files+=("$tmp/$n.cfg")
  done
  expect 0 "$check" --format=json --daemon $'ta\xc0\xafmo\xed\xbf\xbf' --form-factor "$ff" "${files[@]}"
  python3 - "$tmp/out" "$tmp" <<'EOF' || fail "JSON document:"$'\n'"$(cat -v "$tmp/out")"
import json, sys
doc = json.loads(open(sys.argv[1], "rb").read().decode("utf-8"))  # strict UTF-8
tmp = sys.argv[2]
assert doc["daemon"] == "ta\ufffd\ufffdmo\ufffd\ufffd\ufffd", doc["daemon"]
got = [f["file"][len(tmp) + 1:] for f in doc["files"][1:]]
want = ["ov\ufffd\ufffder.cfg", "\ufffd\ufffd\ufffdsur.cfg", "\ufffd\ufffd\ufffd\ufffdbig.cfg",
        "\ufffd\ufffd\ufffdthree.cfg", "\ufffd" * 5 + "five.cfg", "caf\u00e9.cfg",
        "\U0001f600ok.cfg", "\u001b]0;t\u0007\u001b[2Jesc.cfg"]
assert got == want, got
EOF
  expect 0 "$check" --daemon tamo --form-factor "$ff" "${files[@]}"
  [ "$(cat "$tmp/out" "$tmp/err" | tr -d '\n -~' | wc -c)" = 0 ] ||
    fail "raw bytes outside printable ASCII:"$'\n'"$(cat -v "$tmp/out" "$tmp/err")"
  has_line "$tmp/out" "$tmp/\\x1b]0;t\\x07\\x1b[2Jesc.cfg: valid"
  has_line "$tmp/err" "$tmp/ov\\xc0\\xafer.cfg:37: warning: unknown key vek_maxz; did you mean vek_maxZ?"
  # The same for a name in a message of the run and in a usage error.
  expect 2 "$check" --daemon tamo --form-factor "$tmp/"$'\x1b[2J' "${files[0]}"
  only_line "$tmp/err" "hixutil-check: cannot read the form factor $tmp/\\x1b[2J: No such file or directory"
  expect 2 "$check" --daemon tamo --format $'\x1b[2J' a.cfg
  only_line "$tmp/err" "hixutil-check: --format wants text or json, not '\\x1b[2J' (try --help)"
  ;;
check_early_exits)
  # Asked for JSON, a run that cannot go on still gives one document, the
  # error in it (and on standard error), exit 2.
  json_error() {  # ERROR: the document in $tmp/out says so
    python3 -c 'import json, sys; d = json.load(open(sys.argv[1])); assert d["status"] == 2 and d["error"] == sys.argv[2], d' \
      "$tmp/out" "$1" || fail "no JSON document with the error '$1':"$'\n'"$(cat "$tmp/out")"
    has_line "$tmp/err" "hixutil-check: $1"
  }
  expect 2 "$check" --format=json --daemon tamo --form-factor "$tmp/none.cfg" "$examples/tamo.cfg"
  json_error "cannot read the form factor $tmp/none.cfg: No such file or directory"
  # Out of memory: a clear error and exit 2, never an abort. 8 MB of one
  # unknown key are checked within 128 MB of address space; without a bound
  # on the diagnostics the same run runs out of it. (A sanitizer's build
  # cannot start under such a limit: then this part is left out.)
  yes 'x [1]' | head -c 8000000 >"$tmp/big.cfg"
  limit() { (ulimit -v 131072 && exec "$@"); }
  if limit "$check" --version >/dev/null 2>&1; then
    for format in text json; do
      expect 1 limit "$check" --format=$format --daemon tamo --form-factor "$ff" "$tmp/big.cfg"
      expect 2 limit "$check" --format=$format --max-diagnostics=0 --daemon tamo --form-factor "$ff" "$tmp/big.cfg"
      has_line "$tmp/err" "hixutil-check: out of memory"
      [ $format = text ] || json_error "out of memory"
    done
  else
    echo "note: $check does not start under ulimit -v; the out-of-memory runs are left out"
  fi
  ;;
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
  python3 - "$tmp/held.sock" <<'EOF' &
import socket, sys, time
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.bind(sys.argv[1])
s.listen(5)
time.sleep(30)
EOF
  pids+=($!)
  end=$((SECONDS + wait_limit))
  until [ -S "$tmp/held.sock" ] || [ $SECONDS -ge $end ]; do sleep 0.05; done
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
*)
  fail "unknown case $case_name"
  ;;
esac
[ $failed = 0 ] && echo "PASS: $case_name"
exit $failed
