#!/usr/bin/env bash
# layers_test.sh ROOT [TABLE]
# Holds every #include of the sources (.h and .cc) under the folders that
# TABLE (ROOT/cmake/layers.txt by default) names to its layering: each
# include is resolved as the compiler finds it (a quoted one in the
# including file's folder first, then along the table's include path; an
# angle one along the path only) and the folder of the file it names must be
# the includer's own or one that the table lets it include. A quoted include
# that names no file of the tree fails too; an angle one that names none is
# a system header. Prints each include that breaks the layering and how
# many held.
set -uo pipefail
root=$1
table=${2:-$root/cmake/layers.txt}
cd "$root" || exit 1
[ -r "$table" ] || { echo "FAIL: no layering table $table"; exit 1; }

declare -A allowed=()
folders=() path=()
while IFS= read -r line || [ -n "$line" ]; do
  line=${line%%#*}
  [[ $line =~ ^[[:space:]]*$ ]] && continue
  if [[ $line =~ ^path:[[:space:]]*([^[:space:]]+)[[:space:]]*$ ]]; then
    path+=("${BASH_REMATCH[1]}")
  elif [[ $line =~ ^([A-Za-z0-9_.-]+):(.*)$ ]]; then
    folder=${BASH_REMATCH[1]}
    read -ra below <<<"${BASH_REMATCH[2]}"
    folders+=("$folder")
    allowed[$folder]=" $folder ${below[*]} "
  else
    echo "FAIL: $table: not a layering line: $line"
    exit 1
  fi
done <"$table"
if [ ${#folders[@]} = 0 ] || [ ${#path[@]} = 0 ]; then
  echo "FAIL: $table names no folders or no include path"
  exit 1
fi

# resolve DIR NAME: the file NAME names from DIR (empty DIR: along the path
# only), relative to the root, in `found`; false when none is there.
resolve() {
  local dir=$1 name=$2 base
  for base in ${dir:+"$dir"} "${path[@]}"; do
    if [ -f "$base/$name" ]; then
      found=$base/$name
      [[ $found != *..* ]] || found=$(realpath -m --relative-to=. "$found")
      found=${found#./}
      return 0
    fi
  done
  return 1
}

failed=0 held=0 files=0
for folder in "${folders[@]}"; do
  [ "${allowed[$folder]}" = " $folder * " ] && continue
  [ -d "$folder" ] || continue
  while IFS= read -r -d '' file; do
    files=$((files + 1))
    while IFS=: read -r n text; do
      [[ $text =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*([\"\<])([^\"\>]+)[\"\>] ]] || continue
      kind=${BASH_REMATCH[1]} name=${BASH_REMATCH[2]}
      if [ "$kind" = '"' ]; then
        if ! resolve "$(dirname "$file")" "$name"; then
          echo "FAIL: $file:$n: \"$name\" names no file of the tree"
          failed=1
          continue
        fi
      else
        resolve "" "$name" || continue
      fi
      to=${found%%/*}
      if [[ ${allowed[$folder]} == *" $to "* ]]; then
        held=$((held + 1))
      elif [ -z "${allowed[$to]+set}" ]; then
        echo "FAIL: $file:$n: $name is $found, in $to/, which the layering does not name"
        failed=1
      else
        echo "FAIL: $file:$n: $folder/ may not include $name ($found, in $to/)"
        failed=1
      fi
    done < <(grep -nE '^[[:space:]]*#[[:space:]]*include' "$file")
  done < <(find "$folder" -type f \( -name '*.h' -o -name '*.cc' \) -print0 | sort -z)
done

if [ $failed = 0 ]; then
  echo "ok: $held includes of the tree in $files files hold to the layering of $table"
else
  echo "the layering is in $table"
fi
exit $failed
