#!/usr/bin/env bash
# planted_test.sh ROOT
# layers_test.sh on small trees of its own, each with one include planted,
# under the project's own layering table: a backward or sideways include
# fails with its file, line and folders named; an include the layering
# allows passes.
set -uo pipefail
root=$1
check=$root/tests/layers/layers_test.sh
work=$(mktemp -d "${TMPDIR:-/tmp}/hixutil-layers.XXXXXX") || exit 1
work=$(realpath "$work")
trap 'rm -rf "$work"' EXIT
failed=0

# FILE|INCLUDE LINE|HEADERS THE TREE HOLDS|what the check says: "ok" or the
# FAIL line's text after "FILE:LINE: ".
cases=(
  'platform/log/log.cc|#include "util/text.h"|util/text.h|platform/ may not include util/text.h (util/text.h, in util/)'
  'platform/hix/hix.cc|#include "hixutil/stream.h"|include/hixutil/stream.h|platform/ may not include hixutil/stream.h (include/hixutil/stream.h, in include/)'
  'util/process.cc|#include "config/parse.h"|config/parse.h|util/ may not include config/parse.h (config/parse.h, in config/)'
  'socket/un_socket.cc|#include "stream/setup.h"|stream/setup.h|socket/ may not include stream/setup.h (stream/setup.h, in stream/)'
  'include/hixutil/util.h|#include "util/log.h"|util/log.h|include/ may not include util/log.h (util/log.h, in util/)'
  'config/parser.cc|  #  include <startup/startup.h>|startup/startup.h|config/ may not include startup/startup.h (startup/startup.h, in startup/)'
  'examples/first_daemon/first_daemon.cc|#include <config/layout.h>|config/layout.h|examples/ may not include config/layout.h (config/layout.h, in config/)'
  'util/text.h|#include "../stream/setup.h"|stream/setup.h|util/ may not include ../stream/setup.h (stream/setup.h, in stream/)'
  'util/log.h|#include "util/gone.h"||"util/gone.h" names no file of the tree'
  'tools/check/main.cc|#include "scripts/x.h"|scripts/x.h|scripts/x.h is scripts/x.h, in scripts/, which the layering does not name'
  'platform/hix/hix.cc|#include "hixutil/hix.h"|platform/hix/include/hixutil/hix.h|ok'
  'include/hixutil/stream.h|#include "hixutil/hix.h"|platform/hix/include/hixutil/hix.h|ok'
  'util/log.h|#include <android/log.h>|platform/log/include/android/log.h|ok'
  'config/parser.cc|#include "hixutil/log_sink.h"|platform/log/sink/hixutil/log_sink.h|ok'
  'startup/startup.cc|#include "validation/validation_internal.h"|validation/validation_internal.h|ok'
  'platform/hix/hix_control.cc|#include "hix_hooks.h"|platform/hix/hix_hooks.h|ok'
  'tools/check/main.cc|#include "socket/worker.h"|socket/worker.h|ok'
  'tests/util/text_test.cc|#include "tools/check/report.h"|tools/check/report.h|ok'
  'socket/worker.cc|#include <string.h>||ok'
)

i=0
for row in "${cases[@]}"; do
  IFS='|' read -r file line headers want <<<"$row"
  i=$((i + 1))
  tree=$work/$i
  mkdir -p "$tree/cmake" "$(dirname "$tree/$file")"
  cp "$root/cmake/layers.txt" "$tree/cmake/"
  for header in $headers; do
    mkdir -p "$(dirname "$tree/$header")"
    echo "// $header" >"$tree/$header"
  done
  printf '// one include\n%s\n' "$line" >>"$tree/$file"
  out=$(bash "$check" "$tree" 2>&1)
  rc=$?
  if [ "$want" = ok ]; then
    if [ $rc != 0 ] || [[ $out != ok:* ]]; then
      echo "FAIL: $file with '$line' is refused:"
      echo "$out"
      failed=1
    fi
    continue
  fi
  # The planted include is the file's last line.
  at=$(wc -l <"$tree/$file")
  if [ $rc = 0 ] || ! grep -qxF "FAIL: $file:$at: $want" <<<"$out"; then
    echo "FAIL: $file with '$line': want \"FAIL: $file:$at: $want\", got (exit $rc):"
    echo "$out"
    failed=1
  fi
done
[ $failed = 0 ] && echo "ok: $i planted includes"
exit $failed
