#!/usr/bin/env bash
# analyze_test.sh CASE DEMO LISTEN ANALYZE EXAMPLES HERE
#
# hixutil-analyze through its command line: its tables, JSON document and
# page for recordings made here, the gates' lines and exit statuses, the
# rows it cannot read, its usage; and hixutil-listen --summary against it on
# a recording of the demo. Exit 77: skipped. TOOLS_EMULATOR as for
# cli_common.sh.
set -uo pipefail
case_name=$1 demo=$2 listen=$3 analyze=$4 examples=$5 here=$6
# shellcheck source=demo_helpers.sh
source "$here/demo_helpers.sh"
begin_test
# run STATUS ARGS...: runs the analysis, its output in $tmp/out and $tmp/err,
# and fails unless it exits with STATUS.
run() {
  local want=$1 rc=0
  shift
  "$analyze" "$@" >"$tmp/out" 2>"$tmp/err" </dev/null || rc=$?
  [ "$rc" = "$want" ] || fail "hixutil-analyze $*: exit $rc, not $want:"$'\n'"$(cat "$tmp/out" "$tmp/err")"
}
# json EXPRESSION: the JSON document in $tmp/out is valid UTF-8 JSON and the
# Python EXPRESSION, of it as d, is true.
json() {
  python3 -c '
import json, sys
raw = open(sys.argv[1], "rb").read()
d = json.loads(raw.decode("utf-8"))
sys.exit(0 if eval(sys.argv[2]) else 1)' "$tmp/out" "$1" ||
    fail "JSON: not $1:"$'\n'"$(cat "$tmp/out")"
}

use_emulator demo listen analyze
command -v python3 >/dev/null || { echo "SKIP: python3 is not installed"; exit 77; }

header=time,kind,bytes,arg1,arg2,arg3,arg4,arg5,arg6,arg7
# points FILE MS...: a recording of points at the times given (ms after
# 1700000000 s), on a display of 100x200, x running up from 0.
points() {
  local file=$1 i=0
  shift
  { echo "$header"
    for ms in "$@"; do
      printf '1700000%03d.%06d,point,28,%d,5,0,%d,0,100,200\n' $((ms / 1000)) $((ms % 1000 * 1000)) $i $i
      i=$((i + 1))
    done; } >"$file"
}

case $case_name in
analyze_tables)
  # 21 points 50 ms apart but one 250 ms interval (from 0.300 s, up to
  # line 9): of 20 intervals, 19 of 50 ms; mean 60 ms, standard deviation
  # sqrt((19 * 10^2 + 190^2) / 20) = 43.589 ms; x from 0 to 19, then 120,
  # off the display (mean 310 / 21); and an event.
  points "$tmp/rec.csv" 0 50 100 150 200 250 300 550 600 650 700 750 800 850 900 950 1000 1050 1100 1150 1200
  sed -i '$ s/,point,28,20,5,/,point,28,120,5,/' "$tmp/rec.csv"
  echo "1700000000.700000,event,12,1,0,3,,,," >>"$tmp/rec.csv"
  run 0 "$tmp/rec.csv"
  for line in \
    "$tmp/rec.csv: 22 rows, 1.200 s from 1700000000.000000 (seconds since 1970)" \
    "kind   count  rate Hz  p50 ms  p90 ms   p99 ms   max ms  mean ms   sd ms  gaps  back" \
    "point     21   16.667  50.000  50.000  250.000  250.000   60.000  43.589     1     0" \
    "event      1        -       -       -        -        -        -       -     0     0" \
    "point: 21 records, lines 2 to 22, 0.000 s to 1.200 s" \
    "  gaps longer than 150.000 ms (3 x the median): 1" \
    "    at 0.300 s for 250.000 ms, up to line 9" \
    "  arg1     0  120   14.762" \
    "  outside the display 100x200 (the points' own): 1 of 21, the first at 1.200 s, line 22 (x=120 y=5)" \
    "event: 1 record, lines 23 to 23, 0.700 s to 0.700 s"; do
    has_line "$tmp/out" "$line"
  done
  [ ! -s "$tmp/err" ] || fail "lines on standard error: $(cat "$tmp/err")"
  # The same from standard input, named "-".
  "$analyze" <"$tmp/rec.csv" >"$tmp/stdin.out" 2>&1 || fail "from standard input: $(cat "$tmp/stdin.out")"
  diff <(tail -n +2 "$tmp/out") <(tail -n +2 "$tmp/stdin.out") >/dev/null ||
    fail "standard input gives other tables"
  has_line "$tmp/stdin.out" "-: 22 rows, 1.200 s from 1700000000.000000 (seconds since 1970)"
  ;;
analyze_json)
  points "$tmp/rec.csv" 0 50 100 150 200 250 300 550 600
  run 0 --format=json "$tmp/rec.csv"
  json 'd["file"].endswith("rec.csv") and d["rows"] == 9 and d["refused"] == 0 and d["error"] is None'
  json 'd["status"] == 0 and d["gates"] == [] and d["start"] == 1700000000.0 and d["seconds"] == 0.6'
  json 'list(d["kinds"]) == ["point"]'
  json 'd["kinds"]["point"]["interval_ms"] == {"count": 8, "p50": 50, "p90": 250, "p99": 250, "max": 250, "mean": 75, "sd": d["kinds"]["point"]["interval_ms"]["sd"]}'
  json 'abs(d["kinds"]["point"]["interval_ms"]["sd"] - 66.1437828) < 1e-6'
  json 'd["kinds"]["point"]["rate_hz"] == d["kinds"]["point"]["rate_hz"] and abs(d["kinds"]["point"]["rate_hz"] - 8 / 0.6) < 1e-6'
  json 'd["kinds"]["point"]["gaps"] == [{"at": 0.3, "ms": 250, "line": 9}] and d["kinds"]["point"]["gap_count"] == 1'
  json 'd["kinds"]["point"]["fields"][3] == {"name": "arg4", "count": 9, "min": 0, "max": 8, "mean": 4}'
  json 'd["kinds"]["point"]["outside"]["display"] == "100x200" and d["kinds"]["point"]["outside"]["count"] == 0'
  json 'd["kinds"]["point"]["backwards"] == {"count": 0, "steps": []}'
  # A file name that is no UTF-8, and one with a quote, in valid JSON.
  name=$(printf 'r\xff"x.csv')
  cp "$tmp/rec.csv" "$tmp/$name"
  run 0 --format=json "$tmp/$name"
  json 'd["file"].endswith("r\ufffd\"x.csv")'
  ;;
analyze_gates)
  # Intervals of 50 ms but one of 250 ms (up to line 9): 8 intervals over
  # 0.6 s, 13.333 Hz; the p99 is the 250 ms interval.
  points "$tmp/rec.csv" 0 50 100 150 200 250 300 550 600
  while IFS='|' read -r status args line; do
    read -ra argv <<<"$args"
    run "$status" "${argv[@]}" "$tmp/rec.csv"
    if [ -z "$line" ]; then
      [ ! -s "$tmp/err" ] || fail "$args: $(cat "$tmp/err")"
    else
      has_line "$tmp/err" "$tmp/rec.csv:$line"
      [ "$(wc -l <"$tmp/err")" = 1 ] || fail "$args: not one line:"$'\n'"$(cat "$tmp/err")"
    fi
  done <<'EOF'
0|--max-gap 250|
1|--max-gap 249.9|9: point: --max-gap 249.9 ms broken: the longest interval, 250.000 ms from 0.300 s to this row
0|--expect-rate 14|
0|--expect-rate 12.5 --rate-tolerance 7|
1|--expect-rate 12.5 --rate-tolerance 6|2: point: --expect-rate 12.5 Hz broken: 13.333 Hz, outside 11.75 to 13.25 Hz (6 %), from 0.000 s (this row) to 0.600 s (line 10)
1|--expect-rate 20|2: point: --expect-rate 20 Hz broken: 13.333 Hz, outside 18 to 22 Hz (10 %), from 0.000 s (this row) to 0.600 s (line 10)
0|--max-p99 250|
1|--max-p99 100|9: point: --max-p99 100 ms broken: p99 250.000 ms of 8 intervals; the first that long from 0.300 s to this row
1|--kind event --max-gap 1000| event: --max-gap 1000 ms broken: no event records
EOF
  # Every broken gate a line, and in the document.
  run 1 --max-gap 100 --expect-rate 20 --max-p99 100 --format=json "$tmp/rec.csv"
  [ "$(wc -l <"$tmp/err")" = 3 ] || fail "three broken gates, not three lines:"$'\n'"$(cat "$tmp/err")"
  json 'd["status"] == 1 and d["gated_kind"] == "point" and [g["held"] for g in d["gates"]] == [False, False, False]'
  json '[(g["gate"], g["line"], g["at"]) for g in d["gates"]] == [("max-gap", 9, 0.3), ("expect-rate", 2, 0.0), ("max-p99", 9, 0.3)]'
  # One record: no gate holds, for there is no interval.
  points "$tmp/one.csv" 0
  run 1 --max-gap 100 "$tmp/one.csv"
  has_line "$tmp/err" "$tmp/one.csv:2: point: --max-gap 100 ms broken: 1 record and no interval"
  ;;
analyze_bad_rows)
  # Rows that cannot be read are told, at most 100 of a kind and the rest
  # counted; the others are analysed, and the status is the gates'.
  points "$tmp/rec.csv" 0 50 100 150
  for i in $(seq 150); do echo "1700000001.000000,point,28,1,2"; done >>"$tmp/rec.csv"
  echo "1700000001.000000,nothing,28,1,2,3,4,5,6,7" >>"$tmp/rec.csv"
  printf '1700000002.000000,point,28,1,2,0,3,0,100,200' >>"$tmp/rec.csv"  # no line end
  run 0 --max-gap 2000 "$tmp/rec.csv"
  [ "$(grep -c ': a row has 10 cells' "$tmp/err")" = 101 ] || fail "not 101 lines of cells:"$'\n'"$(cat "$tmp/err")"
  has_line "$tmp/err" "$tmp/rec.csv:6: a row has 10 cells (time,kind,bytes,arg1,arg2,arg3,arg4,arg5,arg6,arg7), this one 5"
  has_line "$tmp/err" "$tmp/rec.csv:106: a row has 10 cells (time,kind,bytes,arg1,arg2,arg3,arg4,arg5,arg6,arg7), this one 5 (and 49 more like it up to line 155, not shown)"
  has_line "$tmp/err" "$tmp/rec.csv:156: unknown kind 'nothing'"
  has_line "$tmp/out" "$tmp/rec.csv: 5 rows, 2.000 s from 1700000000.000000 (seconds since 1970); 151 rows refused"
  run 0 --format=json "$tmp/rec.csv"
  json 'd["rows"] == 5 and d["refused"] == 151 and d["lines"] == 157 and d["kinds"]["point"]["count"] == 5'
  ;;
analyze_unreadable)
  # Status 2, told, and with --format=json a document with its error.
  mkdir "$tmp/dir"
  : >"$tmp/empty.csv"
  echo "$header" >"$tmp/header.csv"
  printf 'x,y\n1,2\n' >"$tmp/other.csv"
  { echo "$header"; echo "1,point,3"; } >"$tmp/nothing.csv"
  while IFS='|' read -r file says; do
    run 2 "$tmp/$file"
    grep -qF -- "$says" "$tmp/err" || fail "$file: not '$says':"$'\n'"$(cat "$tmp/err")"
    [ ! -s "$tmp/out" ] || fail "$file: tables printed: $(cat "$tmp/out")"
    run 2 --format=json "$tmp/$file"
    json 'd["status"] == 2 and d["error"] and d["kinds"] == {}'
  done <<'EOF'
missing.csv|hixutil-analyze: cannot read
dir|Is a directory
empty.csv|empty.csv is empty
header.csv|header.csv holds no records
other.csv|not a recording of hixutil-listen --csv
nothing.csv|nothing.csv can be read
EOF
  # An --html file that cannot be written.
  points "$tmp/rec.csv" 0 50
  run 2 --html "$tmp/dir" "$tmp/rec.csv"
  grep -qF "hixutil-analyze: cannot write $tmp/dir" "$tmp/err" || fail "no word of the page: $(cat "$tmp/err")"
  ;;
analyze_page)
  # The page: one file, nothing from the network, each plot marked with
  # the count of what it draws; a large recording drawn from a bounded
  # number of points, the tables exact.
  python3 - "$tmp/big.csv" <<'EOF'
import sys
with open(sys.argv[1], "w") as f:
    f.write("time,kind,bytes,arg1,arg2,arg3,arg4,arg5,arg6,arg7\n")
    for i in range(100000):
        t = 1700000000000000 + i * 1000 + (5000000 if i >= 60000 else 0)
        f.write("%d.%06d,point,28,%d,%d,0,%d,0,100,200\n" % (t // 1000000, t % 1000000, i % 100, i % 200, i))
        if i % 1000 == 0:
            f.write("%d.%06d,event,12,1,0,%d,,,,\n" % (t // 1000000, t % 1000000, i))
EOF
  run 0 --html "$tmp/page.html" "$tmp/big.csv"
  has_line "$tmp/out" "  gaps longer than 3.000 ms (3 x the median): 1"
  python3 - "$tmp/page.html" <<'EOF' || fail "the page: $(head -c 2000 "$tmp/page.html")"
import re, sys
from html.parser import HTMLParser
page = open(sys.argv[1], encoding="utf-8").read()
class Plots(HTMLParser):
    def __init__(self):
        super().__init__()
        self.plots, self.open, self.fetches = {}, None, []
    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        for k in ("src", "href"):
            if k in a: self.fetches.append(a[k])
        if tag == "link" or tag == "script": self.fetches.append(tag)
        if tag == "svg":
            self.open = a["id"]
            self.plots[self.open] = [int(a["data-marks"]), 0]
        elif self.open and "mark" in a.get("class", "").split():
            self.plots[self.open][1] += 1
    def handle_endtag(self, tag):
        if tag == "svg": self.open = None
p = Plots()
p.feed(page)
want = {"plot-path", "plot-histogram-point", "plot-histogram-event", "plot-timeline"}
want |= {"plot-field-point-arg%d" % i for i in range(1, 8)}
want |= {"plot-field-event-arg%d" % i for i in range(1, 4)}
assert set(p.plots) == want, sorted(p.plots)
for name, (said, drawn) in p.plots.items():
    assert said == drawn and drawn > 0, (name, said, drawn)
assert p.plots["plot-path"][1] < 2048, p.plots["plot-path"]
assert not p.fetches, p.fetches
assert not re.search(r"url\(|@import", page)
assert "The path is drawn from 1563 of 100000 points: every 64th" in page
assert "point intervals (log bins" in page
assert "  gaps longer than 3.000 ms (3 x the median): 1\n    at 59.999 s for 5001.000 ms, up to line 60062" in page
EOF
  [ "$(stat -c %s "$tmp/page.html")" -lt 2000000 ] || fail "the page is $(stat -c %s "$tmp/page.html") bytes"
  ;;
analyze_summary)
  # hixutil-listen --summary prints, for what it received, the tables that
  # hixutil-analyze prints for its --csv recording of the same records.
  start_demo --port 0 --rate 200 || exit 1
  "$listen" --socket "$tmp/data.sock" --count 40 --timeout 5 --csv "$tmp/rec.csv" --summary \
    >"$tmp/listen.out" 2>"$tmp/listen.err" || fail "the listener failed: $(cat "$tmp/listen.err")"
  kill -TERM "$demo_pid"
  wait "$demo_pid"
  grep -q '^point: 40 records, lines 2 to 41, 0.000 s to ' "$tmp/listen.out" ||
    fail "no summary of 40 points: $(cat "$tmp/listen.out")"
  [ "$(grep -c '^point arg1=' "$tmp/listen.out")" = 40 ] || fail "not 40 lines of points"
  run 0 "$tmp/rec.csv"
  sed -n '/^socket /,$p' "$tmp/listen.out" >"$tmp/summary"
  head -1 "$tmp/summary" | grep -q "^socket $tmp/data.sock: 40 rows, " || fail "summary: $(cat "$tmp/summary")"
  diff <(tail -n +2 "$tmp/summary") <(tail -n +2 "$tmp/out") || fail "the summary is not the analysis"
  # Stopped by SIGTERM, the listener prints the summary first, then ends by
  # the signal.
  start_demo --port 0 --rate 200 || exit 1
  "$listen" --socket "$tmp/data.sock" --timeout 5 --csv "$tmp/rec2.csv" --summary \
    >"$tmp/listen2.out" 2>/dev/null &
  listener=$!
  pids+=("$listener")
  for _ in $(seq 600); do [ "$(wc -l <"$tmp/rec2.csv" 2>/dev/null || echo 0)" -gt 10 ] && break; sleep 0.05; done
  kill -TERM "$listener"
  wait "$listener"
  rc=$?
  kill -TERM "$demo_pid"
  wait "$demo_pid"
  [ $rc = 143 ] || fail "the listener stopped by SIGTERM: exit $rc, not 143"
  grep -q "^socket $tmp/data.sock: [0-9]* rows, " "$tmp/listen2.out" &&
    grep -q '^point: [0-9]* records, lines 2 to ' "$tmp/listen2.out" ||
    fail "no summary at SIGTERM: $(tail -5 "$tmp/listen2.out")"
  ;;
analyze_usage)
  run 0 --help
  grep -q '^usage: hixutil-analyze ' "$tmp/out" || fail "--help: $(cat "$tmp/out")"
  run 0 --version
  grep -qx 'hixutil-analyze [0-9.]*' "$tmp/out" || fail "--version: $(cat "$tmp/out")"
  while IFS='|' read -r args says; do
    read -ra argv <<<"$args"
    run 2 "${argv[@]}"
    has_line "$tmp/err" "hixutil-analyze: $says (try --help)"
  done <<'EOF'
--frobnicate|unknown option --frobnicate
--format=xml|--format wants text or json, not 'xml'
--max-gap 0|--max-gap wants milliseconds above 0, at most 1e+09, not '0'
--max-gap=abc|--max-gap wants milliseconds above 0, at most 1e+09, not 'abc'
--expect-rate -5|--expect-rate wants hertz above 0, at most 1e+09, not '-5'
--rate-tolerance 101|--rate-tolerance wants a percentage above 0, at most 100, not '101'
--max-p99|--max-p99 needs a value
--display 0x5|--display wants WIDTHxHEIGHT, each from 1 to 1000000, not '0x5'
--kind unknown|--kind wants point, event, gesture, hover or azimuth, not 'unknown'
--html|--html needs a value
a.csv b.csv|give one RECORDING, not two
EOF
  run 2 --format=json --max-gap 0
  json 'd["status"] == 2 and d["error"].startswith("--max-gap wants") and d["kinds"] == {}'
  ;;
*)
  echo "no case $case_name"
  exit 2
  ;;
esac
[ $failed = 0 ] && echo PASS
exit $failed
