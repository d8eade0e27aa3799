# shellcheck shell=bash
# What the command-line tests of hixutil-check, hixutil-demo and
# hixutil-listen (check_test.sh, demo_test.sh, listen_test.sh) share, sourced
# first by each; their arguments are CASE CHECK DEMO LISTEN EXAMPLES HERE.
# TOOLS_EMULATOR, when set, is the command that runs the programs (a cross
# build's emulator); TOOLS_LOG=liblog says the programs log through the
# platform's liblog rather than the host log.
# It makes the test's own directory (removed at the end, with every process
# in pids killed), copies the examples into it and defines the assertions.
# The callers use what it sets; checked on its own, shellcheck sees no use.
# shellcheck disable=SC2034
set -uo pipefail
case_name=$1 check=$2 demo=$3 listen=$4 examples=$5 here=$6
# shellcheck source=demo_helpers.sh
source "$here/demo_helpers.sh"
begin_test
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
