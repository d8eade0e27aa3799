#!/usr/bin/env bash
# check_format_test.sh CASE CHECK DEMO LISTEN EXAMPLES HERE
#
# hixutil-check's numbers and form factors through its command line, and
# its documents: the JSON form's fields of each diagnostic and the SARIF
# form, checked by check_sarif.py against SARIF's required parts and against
# the JSON form of the same run. Exit 77: skipped (no python3).
# TOOLS_EMULATOR and TOOLS_LOG as cli_common.sh says.
# shellcheck source=cli_common.sh
source "$(dirname "${BASH_SOURCE[0]}")/cli_common.sh"
sarif() {  # ARGS...: check_sarif.py on $tmp/out
  python3 "$here/check_sarif.py" "$tmp/out" "$@" || fail "SARIF document:"$'\n'"$(cat "$tmp/out")"
}

case $case_name in
check_format_*) command -v python3 >/dev/null || { echo "SKIP: no python3"; exit 77; } ;;
esac

# A form factor of the typical mistakes: a count of four over three
# entries, an entry with a decimal comma, a count of more speakers than
# their keys can give.
cat >"$tmp/ff.cfg" <<'EOF2'
num_of_mics [4]
mic_info1 [1, 0.0, 0.0]
mic_info2 [2, 68,5, 0.0]
mic_info3 [3, 0.0, 150.25]
num_of_speakers [2]
speaker_info1 [5, 34.0, -2.0]
speaker_info2 [6, 34.0, 152.0]
speaker_info3 [7, 34.0, 152.0]
EOF2

case $case_name in
check_numbers)
  # A number start-up reads other than written: a warning that says what it
  # reads, with FILE:LINE; the verdict stays start-up's, and --strict counts
  # the warning as a failure.
  while IFS='|' read -r edit rc want; do
    sed "$edit" "$examples/tamo.cfg" >"$tmp/case.cfg"
    expect "$rc" "$check" --daemon tamo --form-factor "$ff" "$tmp/case.cfg"
    has_line "$tmp/err" "$tmp/case.cfg:$want"
    expect 1 "$check" --strict --daemon tamo --form-factor "$ff" "$tmp/case.cfg"
    has_line "$tmp/out" "$tmp/case.cfg: invalid"
  done <<'EOF2'
s/^vek_tx_sample_rate .*/vek_tx_sample_rate [192000x]/|0|5: warning: vek_tx_sample_rate: start-up reads 192000 from '192000x': it ignores 'x' after the number
s/^vek_tx_sample_rate .*/vek_tx_sample_rate [16x]/|1|5: warning: vek_tx_sample_rate: start-up reads 16 from '16x': it ignores 'x' after the number
s/^vek_tx_sample_rate .*/vek_tx_sample_rate [1x6]/|1|5: warning: vek_tx_sample_rate: start-up reads 1 from '1x6': it ignores 'x6' after the number
s/^vek_tx_sample_rate .*/vek_tx_sample_rate [0x10]/|1|5: warning: vek_tx_sample_rate: start-up reads 0 from '0x10': it reads decimal numbers only, so it ignores 'x10' after the 0; write 16 for 0x10
s/^vek_tx_sample_width .*/vek_tx_sample_width [99999999999999999999]/|1|6: warning: vek_tx_sample_width: start-up reads 65535 from '99999999999999999999': 99999999999999999999 is outside 0 to 65535, the range of its field
s/^vek_tx_sample_width .*/vek_tx_sample_width [65552]/|0|6: warning: vek_tx_sample_width: start-up reads 16 from '65552': 65552 is outside 0 to 65535, the range of its field
EOF2
  # The validation error on the number start-up reads stays.
  sed 's/^vek_tx_sample_rate .*/vek_tx_sample_rate [0x10]/' "$examples/tamo.cfg" >"$tmp/case.cfg"
  expect 1 "$check" --daemon tamo --form-factor "$ff" "$tmp/case.cfg"
  has_line "$tmp/err" "$tmp/case.cfg:5: error: vek_tx_sample_rate: expected 192000, actual 0; start-up stops here"
  ;;
check_form_factor_counts)
  # Every line of the form factor that start-up reads, what it makes of
  # each, and the counts against the entries, at their lines; warnings all,
  # so the configuration is still checked, and --strict fails the form factor.
  expect 0 "$check" --daemon tamo --form-factor "$tmp/ff.cfg" "$examples/tamo.cfg"
  [ "$(cat "$tmp/err")" = "$tmp/ff.cfg:1: warning: num_of_mics: start-up counts 4 microphones, but no line gives mic_info4, so microphone 4 is port 0 at (0, 0)
$tmp/ff.cfg:3: warning: mic_info2: start-up reads port 2 at (68, 5) from '2, 68,5, 0.0': it ignores ', 0.0' after the entry's three numbers (an entry is PORT, X, Y, with '.' as the decimal point)
$tmp/ff.cfg:8: warning: speaker_info3: start-up counts 2 speakers (num_of_speakers [2] at line 5), so it never uses this entry" ] ||
    fail "form factor diagnostics:"$'\n'"$(cat "$tmp/err")"
  has_line "$tmp/out" "$examples/tamo.cfg: valid"
  expect 1 "$check" --strict --daemon tamo --form-factor "$tmp/ff.cfg" "$examples/tamo.cfg"
  has_line "$tmp/out" "$tmp/ff.cfg: invalid"
  # Nine microphones, of which only eight keys exist; the data directory's
  # form factor is read alike.
  { echo 'num_of_mics [9]'; for i in 1 2 3 4 5 6 7 8; do echo "mic_info$i [$i, 0, 0]"; done
    sed -n '/speaker/p' "$ff"; } >"$tmp/nine.cfg"
  expect 0 "$check" --daemon tamo --form-factor "$tmp/nine.cfg" "$examples/tamo.cfg"
  has_line "$tmp/err" "$tmp/nine.cfg:1: warning: num_of_mics: start-up counts 9 microphones, but only mic_info1 to mic_info8 exist, so microphone 9 is always port 0 at (0, 0)"
  mkdir -p "$tmp/data"
  cp "$tmp/ff.cfg" "$tmp/data/form_factor.cfg"
  cp "$examples/tamo.cfg" "$examples/pattern.txt" "$tmp/data/"
  echo "$tmp/data/tamo.cfg" >"$tmp/data/tamo.link"
  expect 0 "$check" --daemon tamo --data-dir "$tmp/data" --link "$tmp/data/tamo.link"
  has_line "$tmp/err" "$tmp/data/form_factor.cfg:3: warning: mic_info2: start-up reads port 2 at (68, 5) from '2, 68,5, 0.0': it ignores ', 0.0' after the entry's three numbers (an entry is PORT, X, Y, with '.' as the decimal point)"
  ;;
check_format_json_fields)
  # Each diagnostic's rule, key, expected and actual values and whether
  # start-up stops there, as members of their own.
  sed -e 's/^vek_device_id .*/vek_device_id [2]/' -e 's/^vek_tx_sample_width .*/vek_tx_sample_width [16x]/' \
    -e 's/^vek_event_type .*/vek_event_type [7]/' "$examples/tamo.cfg" >"$tmp/case.cfg"
  expect 1 "$check" --format=json --daemon tamo --form-factor "$tmp/ff.cfg" "$tmp/case.cfg"
  python3 - "$tmp/out" "$tmp" <<'EOF2' || fail "JSON document:"$'\n'"$(cat "$tmp/out")"
import json, sys
doc = json.load(open(sys.argv[1], encoding="utf-8"))
tmp = sys.argv[2]
assert doc["error"] is None and doc["status"] == 1, doc
form, config = doc["files"]
def only(f, line):
    found = [d for d in f["diagnostics"] if d["line"] == line]
    assert len(found) == 1, found
    d = found[0]
    return (d["severity"], d["rule"], d["key"], d["expected"], d["actual"], d["stops"])
assert only(form, 1) == ("warning", "count-without-entries", "num_of_mics", "4", "3", False)
assert only(form, 3) == ("warning", "entry-not-as-written", "mic_info2", None, "port 2 at (68, 5)", False)
assert only(form, 8) == ("warning", "entry-beyond-count", "speaker_info3", None, None, False)
assert only(config, 3) == ("error", "validation", "vek_device_id", "1", "2", True), config
assert only(config, 30) == ("error", "validation", "vek_event_type", "0 or 1 or 2", "7", False)
width = [d for d in config["diagnostics"] if d["line"] == 6]
assert [d["rule"] for d in width] == ["number-not-as-written"], width
assert width[0]["actual"] == "16" and width[0]["expected"] is None, width
for f in doc["files"]:
    for d in f["diagnostics"]:
        assert d["stops"] == d["text"].endswith("; start-up stops here"), d
EOF2
  ;;
check_format_sarif)
  # One run of every kind of file: the SARIF form has each diagnostic of
  # the JSON form as a result, a name that is not UTF-8 included.
  sed '$a vek_maxz [1]' "$examples/tamo.cfg" >"$tmp/ov"$'\xc0\xaf'"er.cfg"
  sed 's/^vek_tx_sample_rate .*/vek_tx_sample_rate [0x10]/' "$examples/tamo.cfg" >"$tmp/a b%.cfg"
  files=("$examples/tamo.cfg" "$examples"/broken/*.cfg "$tmp/ov"$'\xc0\xaf'"er.cfg" "$tmp/a b%.cfg" "$tmp/missing.cfg")
  for format in json sarif; do
    expect 2 "$check" --format=$format --daemon tamo --form-factor "$tmp/ff.cfg" "${files[@]}"
    [ ! -s "$tmp/err" ] || fail "standard error with --format=$format:"$'\n'"$(cat "$tmp/err")"
    cp "$tmp/out" "$tmp/run.$format"
  done
  cp "$tmp/run.sarif" "$tmp/out"
  sarif --json "$tmp/run.json" --status 2
  # Relative paths are relative to the working directory, which the run
  # names as its base.
  (cd "$tmp" && "$check" --format=sarif --daemon tamo --form-factor ff.cfg examples/broken/typo_key.cfg) >"$tmp/out"
  sarif --status 1
  python3 - "$tmp/out" "$tmp" <<'EOF2' || fail "relative URIs:"$'\n'"$(cat "$tmp/out")"
import json, os, sys
run = json.load(open(sys.argv[1]))["runs"][0]
assert run["originalUriBaseIds"]["%SRCROOT%"]["uri"] == "file://" + os.path.realpath(sys.argv[2]) + "/" or \
    run["originalUriBaseIds"]["%SRCROOT%"]["uri"] == "file://" + sys.argv[2] + "/", run["originalUriBaseIds"]
locations = [r["locations"][0]["physicalLocation"] for r in run["results"]]
assert {l["artifactLocation"]["uri"] for l in locations} == {"ff.cfg", "examples/broken/typo_key.cfg"}, locations
assert all(l["artifactLocation"]["uriBaseId"] == "%SRCROOT%" for l in locations)
typo = [r for r in run["results"] if r["ruleId"] == "unknown-key"]
assert typo[0]["level"] == "warning" and typo[0]["locations"][0]["physicalLocation"]["region"]["startLine"] == 4
missing = [r for r in run["results"] if r["ruleId"] == "missing-key"]
assert missing[0]["level"] == "error" and "region" not in missing[0]["locations"][0]["physicalLocation"]
assert missing[0]["properties"] == {"key": "vek_tx_sample_rate", "expected": "192000", "actual": "0", "stops": True}
EOF2
  # A data directory: the link file, the configuration and what the daemon
  # reads next (here a pattern that is not there) are results too.
  mkdir -p "$tmp/data"
  cp "$ff" "$tmp/data/form_factor.cfg"
  cp "$examples/tamo.cfg" "$tmp/data/"
  echo "$tmp/data/tamo.cfg" >"$tmp/data/tamo.link"
  expect 1 "$check" --format=sarif --daemon tamo --data-dir "$tmp/data" --link "$tmp/data/tamo.link"
  sarif --status 1
  python3 -c 'import json, sys; r = json.load(open(sys.argv[1]))["runs"][0]["results"]; assert [x["ruleId"] for x in r] == ["pattern"], r' "$tmp/out" ||
    fail "no result of the missing pattern:"$'\n'"$(cat "$tmp/out")"
  ;;
check_format_early_exits)
  # Every exit gives one document, the error that ended the run in it.
  for format in json sarif; do
    expect 2 "$check" --format=$format --daemon tamo --dump a.cfg
    has_line "$tmp/err" "hixutil-check: --dump cannot go with --format=$format (try --help)"
    [ $format = json ] || sarif --status 2 --error "--dump cannot go with --format=sarif (try --help)"
  done
  expect 2 "$check" --format=sarif --daemon tamo
  sarif --status 2 --error "no configuration file given (try --help)"
  expect 2 "$check" --format=sarif --daemon tamo --form-factor "$tmp/none"$'\xff'".cfg" "$examples/tamo.cfg"
  sarif --status 2 --error "cannot read the form factor $tmp/none\\xff.cfg: No such file or directory"
  # A data directory without its form factor: start-up stops there.
  mkdir -p "$tmp/empty"
  expect 1 "$check" --format=sarif --daemon tamo --data-dir "$tmp/empty" --link "$tmp/empty/x.link"
  sarif --status 1
  python3 -c 'import json, sys; r = json.load(open(sys.argv[1]))["runs"][0]["results"]; assert [x["properties"]["stops"] for x in r] == [True], r' "$tmp/out" ||
    fail "no result where start-up stops"
  # Out of memory: a document still, never an abort (as check_early_exits
  # runs it for the other forms).
  yes 'x [1]' | head -c 8000000 >"$tmp/big.cfg"
  limit() { (ulimit -v 131072 && exec "$@"); }
  if limit "$check" --version >/dev/null 2>&1; then
    expect 2 limit "$check" --format=sarif --max-diagnostics=0 --daemon tamo --form-factor "$ff" "$tmp/big.cfg"
    has_line "$tmp/err" "hixutil-check: out of memory"
    sarif --status 2 --error "out of memory"
  else
    echo "note: $check does not start under ulimit -v; the out-of-memory run is left out"
  fi
  ;;
*)
  echo "FAIL: unknown case $case_name"
  exit 1
  ;;
esac
[ $failed = 0 ] && echo "PASS: $case_name"
exit $failed
