#!/usr/bin/env bash
# man_options_test.sh PAGE TOOL
# The manual page and the tool agree on the options: every option that
# `TOOL --help` lists is in PAGE, and every option PAGE names is one the tool
# accepts (alone it may be a usage error, but never an unknown option).
# TOOLS_EMULATOR, when set, runs the tool (a cross build's emulator).
set -uo pipefail
page=$1 tool=$2
read -ra run <<<"${TOOLS_EMULATOR:-}"
failed=0
fail() { echo "FAIL: $*"; failed=1; }
options() { grep -oE -- '--[a-z][a-z0-9-]*' | sort -u; }

help=$("${run[@]}" "$tool" --help) || { echo "FAIL: $tool --help failed"; exit 1; }
# Roff writes a minus as \-; the page's own words, comments aside.
in_page=$(grep -v '^\.\\"' "$page" | sed 's/\\-/-/g' | options)
[ -n "$in_page" ] || fail "$page names no option"
# The options --help lists: its usage lines (up to the first blank line) and
# the lines that begin with an option; its prose may name another tool's.
listed=$(printf '%s\n' "$help" | awk 'NF == 0 { usage_done = 1 } !usage_done || /^ +--/' | options)
for option in $listed; do
  grep -qxF -- "$option" <<<"$in_page" || fail "$option is in --help but not in $page"
done
for option in $in_page; do
  out=$(timeout 10 "${run[@]}" "$tool" "$option" </dev/null 2>&1 >/dev/null)
  case "$out" in
    *"unknown option $option"*) fail "$page names $option, which $tool does not accept" ;;
  esac
done
[ $failed = 0 ] && echo "PASS: $(wc -w <<<"$in_page") options"
exit $failed
