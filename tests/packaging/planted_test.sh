#!/usr/bin/env bash
# planted_test.sh CMAKE ROOT VERSION
# The symbols check on copies of debian/libhixutil1.symbols and
# tests/exports_hixutil.txt, and the version check on copies of
# debian/changelog, each with one fault planted: every copy fails with the
# words that name its fault, and the files as they are pass.
set -uo pipefail
cmake=$1 root=$2 version=$3
tmp=$(mktemp -d) && [ -d "$tmp" ] || { echo "FAIL: no temporary directory"; exit 1; }
trap 'rm -rf "$tmp"' EXIT
symbols=$root/debian/libhixutil1.symbols exports=$root/tests/exports_hixutil.txt
failed=0

# check SYMBOLS EXPORTS: the check's output and exit status.
check() {
  "$cmake" -DSYMBOLS="$1" -DEXPECTED="$2" -DSONAME=libhixutil.so.1 -DPACKAGE=libhixutil1 \
    -DVERSION="$version" -DOMIT=__android_log_print,hixutil_log_set_sink \
    -P "$root/tests/packaging/check_symbols.cmake" 2>&1
}

out=$(check "$symbols" "$exports") || { echo "FAIL: the files as they are:"; echo "$out"; exit 1; }

# FILE#SED SCRIPT#WORDS: the copy of FILE (symbols or exports) that the sed
# script makes, and the words its failure must hold.
cases=(
  'symbols#/"hix_util_set_data_dir(/d#in the list only: hix_util_set_data_dir(char const*)'
  'symbols#$a\ (c++)"hix_util_unlisted()@Base" 1.0.0#in the symbols file only: hix_util_unlisted()'
  'exports#$ahix_util_unlisted()#in the list only: hix_util_unlisted()'
  'symbols#/"hix_util_set_data_dir(/s/ 1\.0\.0$/ 99.0.0/#version 99.0.0, not a release up to'
  'symbols#/arch-bits=32.*send_record/d#a 64-bit line without its 32-bit spelling: UnSocket::send_record(int&, unsigned char const*, unsigned int, char const*)'
  'symbols#/arch-bits=64.*send_record/d#a 32-bit line without its 64-bit spelling: UnSocket::send_record(int&, unsigned char const*, unsigned int, char const*)'
  "symbols#s/^libhixutil\.so\.1 /libhixutil.so.2 /#header 'libhixutil.so.2 libhixutil1"
  'symbols#/"hix_util_set_data_dir(/s/(c++)"\(.*\)"/\1/#not a symbol line'
  'symbols#/"hix_util_set_data_dir(/s/(c++)/(c++|optional)/#tag optional'
  'symbols#/"hix_util_set_data_dir(/p#a name given twice'
)
n=0
for case in "${cases[@]}"; do
  IFS='#' read -r which script words <<<"$case"
  n=$((n + 1))
  planted=$tmp/$n.$which planted_symbols=$symbols planted_exports=$exports
  sed -e "$script" "${!which}" >"$planted"
  if [ "$which" = symbols ]; then planted_symbols=$planted; else planted_exports=$planted; fi
  if out=$(check "$planted_symbols" "$planted_exports"); then
    echo "FAIL: $which with '$script' passes"; failed=1
  elif ! tr -s '[:space:]' ' ' <<<"$out" | grep -qF -- "$words"; then  # CMake wraps its lines
    echo "FAIL: $which with '$script' fails without '$words':"; echo "$out"; failed=1
  else
    echo "ok: $which with '$script': $words"
  fi
done
# VERSION#WORDS: a changelog whose first entry names VERSION.
changelogs=(
  '9.9.9-1#names 9.9.9-1; CMakeLists.txt makes'
  "$version#names $version; CMakeLists.txt makes"
)
"$cmake" -DCHANGELOG="$root/debian/changelog" -DVERSION="$version" \
  -P "$root/tests/packaging/check_changelog.cmake" >/dev/null || { echo "FAIL: debian/changelog as it is"; failed=1; }
for case in "${changelogs[@]}"; do
  IFS='#' read -r planted words <<<"$case"
  sed "1s/(.*)/($planted)/" "$root/debian/changelog" >"$tmp/changelog"
  if out=$("$cmake" -DCHANGELOG="$tmp/changelog" -DVERSION="$version" \
    -P "$root/tests/packaging/check_changelog.cmake" 2>&1); then
    echo "FAIL: a changelog that names $planted passes"; failed=1
  elif ! tr -s '[:space:]' ' ' <<<"$out" | grep -qF -- "$words"; then
    echo "FAIL: a changelog that names $planted fails without '$words':"; echo "$out"; failed=1
  else
    echo "ok: a changelog that names $planted: $words"
  fi
done
[ $failed = 0 ] && echo PASS
exit $failed
