#!/usr/bin/env bash
# commands_test.sh ROOT
# Every shell command that README.md and doc/*.md show, in their ```sh
# blocks, is run somewhere: it stands as a whole line (spaces aside, a
# backslash-continued command joined) outside any comment in scripts/check,
# in a script of scripts/, or in a test script or CMake file under tests/;
# scripts/check itself is run as its header says. Code is never shown as an
# indented block, which this check would not see. README.md links every page
# of doc/. Prints where each command is run.
set -uo pipefail
root=$1
cd "$root" || exit 1
failed=0
fail() { echo "FAIL: $*"; failed=1; }
normal() { tr -s ' \t' '  ' | sed 's/^ //; s/ $//'; }

# The lines that run something: not comments, continuations joined.
runners=(scripts/check scripts/demo scripts/fuzz)
while IFS= read -r f; do runners+=("$f"); done < <(find tests -name '*.sh' -o -name CMakeLists.txt -o -name '*.cmake' | sort)
ran=$(mktemp) && trap 'rm -f "$ran"' EXIT
for f in "${runners[@]}"; do
  sed -e ':a' -e '/\\$/N; s/\\\n//; ta' "$f" | grep -v '^[[:space:]]*#' | normal |
    sed "s|^|$f	|" >>"$ran"
done

# commands PAGE: the page's shell commands, one a line, prefixed by the line
# number; an indented code block is told as "INDENTED".
commands() {
  awk '
    /^```/ { if (!fence) { fence = 1; sh = ($0 == "```sh") } else { fence = 0; sh = 0 }; prev = $0; next }
    fence && sh {
      if ($0 ~ /^[[:space:]]*(#|$)/) next
      if (cont != "") { cont = cont " " $0 } else { cont = $0; at = NR }
      if (cont ~ /\\$/) { sub(/\\$/, "", cont); next }
      print at "\t" cont; cont = ""; next
    }
    !fence && prev == "" && /^    [^ -*0-9]/ { print NR "\tINDENTED" }
    { prev = $0 }
  ' "$1"
}

for page in README.md doc/*.md; do
  while IFS=$'\t' read -r line command; do
    if [ "$command" = INDENTED ]; then
      fail "$page:$line: an indented code block; fence it as \`\`\`sh (commands) or \`\`\` (output)"
      continue
    fi
    command=$(printf '%s\n' "$command" | normal)
    where=$(awk -F'\t' -v c="$command" '$2 == c { print $1; exit }' "$ran")
    if [ -z "$where" ] && [[ "$command" == ./scripts/check* ]] &&
      sed -n 's/^#   \(scripts\/check[^ ]*\( [-a-z0-9]\{1,\}\)*\).*/\1/p' scripts/check | grep -qxF "${command#./}"; then
      where="the check itself (its header)"
    fi
    if [ -n "$where" ]; then
      echo "$page:$line: $command -- run by $where"
    else
      fail "$page:$line: '$command' is run by no script or test"
    fi
  done < <(commands "$page")
done

for page in doc/*.md; do
  grep -qF "]($page)" README.md || fail "README.md does not link $page"
done
[ $failed = 0 ] && echo PASS
exit $failed
