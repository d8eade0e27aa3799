#!/usr/bin/env bash
# man_options_test.sh PAGE TOOL
# The manual page and the tool agree on the options: every option that
# `TOOL --help` lists is in PAGE, and every option PAGE names is one the tool
# accepts (alone it may be a usage error, but never an unknown option); and
# the usage lines of --help are the page's SYNOPSIS, form by form, word by
# word (the page's form of --help and --version aside).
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

# The SYNOPSIS as its reader sees it, one word a line: each macro's
# arguments (quotes taken off) joined by blanks for .B, .I and .R, and
# without them for the macros that alternate fonts (.BR, .IR, ...); a line
# of text as it stands; escapes for a minus, a blank and fonts resolved.
synopsis_words() {
  awk '
    function split_args(text, out,    n, i, c, word, quoted, started) {
      n = 0; word = ""; quoted = 0; started = 0
      for (i = 1; i <= length(text); i++) {
        c = substr(text, i, 1)
        if (c == "\"" && quoted && substr(text, i + 1, 1) == "\"") { word = word c; i++; continue }
        if (c == "\"") { quoted = !quoted; started = 1; continue }
        if (c == " " && !quoted) { if (started) out[++n] = word; word = ""; started = 0; continue }
        word = word c; started = 1
      }
      if (started) out[++n] = word
      return n
    }
    /^\.SH / { in_synopsis = ($2 == "SYNOPSIS"); next }
    !in_synopsis || /^\.\\"/ || /^\.(br|PP|sp)/ { next }
    {
      line = $0; text = line
      if (line ~ /^\.[A-Z]+( |$)/) {
        macro = substr(line, 2, index(line " ", " ") - 2)
        n = split_args(substr(line, length(macro) + 3), a)
        sep = (length(macro) == 2) ? "" : " "
        text = ""
        for (i = 1; i <= n; i++) text = text (i > 1 ? sep : "") a[i]
      }
      gsub(/\\-/, "-", text); gsub(/\\ /, " ", text); gsub(/\\&/, "", text)
      gsub(/\\f[BIRP]/, "", text)
      print text
    }
  ' "$page" | tr -s ' \t' '\n' | sed '/^$/d'
}
# The usage lines of --help (up to the first blank line), one word a line.
usage_words() {
  printf '%s\n' "$help" | awk 'NF == 0 { exit } { print }' | sed '1s/^usage://' |
    tr -s ' \t' '\n' | sed '/^$/d'
}
# forms: words on standard input, one form a line, a form from each word
# that is the tool's name on.
forms() { awk -v name="$1" '$0 == name && NR > 1 { print "" } { printf "%s ", $0 } END { print "" }' | sed 's/ $//'; }
name=$(basename "$tool")
page_forms=$(synopsis_words | forms "$name" | grep -vxF -- "$name --help | --version")
help_forms=$(usage_words | forms "$name")
[ -n "$page_forms" ] || fail "$page has no SYNOPSIS"
if [ "$page_forms" != "$help_forms" ]; then
  fail "the usage lines of $name --help are not the SYNOPSIS of $page:"$'\n'"$(diff <(echo "$page_forms") <(echo "$help_forms") | sed 's/^</  page:/; s/^>/  help:/' | grep -v '^[0-9]')"
fi
[ $failed = 0 ] && echo "PASS: $(wc -w <<<"$in_page") options; $(wc -l <<<"$page_forms") forms of the synopsis"
exit $failed
