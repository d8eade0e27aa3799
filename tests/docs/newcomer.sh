#!/usr/bin/env bash
# newcomer.sh: the commands that README.md and doc/ show, as their reader
# types them, in a fresh copy of the tree (the working directory) with HOME
# a directory of the run's own. Each command stands here exactly as on its
# page, so that docs.commands finds it; the lines between them only prepare
# or check.
set -euo pipefail
[ ! -e build ] || { echo "newcomer.sh: run it in a fresh copy of the tree" >&2; exit 2; }
step() { echo "== newcomer: $*"; }

step "README: try it"
./scripts/demo

step "README: build, test and install"
cmake -S . -B build -DCMAKE_INSTALL_PREFIX=$HOME/.local
cmake --build build -j
ctest --test-dir build -j4
cmake --install build
export PATH=$HOME/.local/bin:$PATH PKG_CONFIG_PATH=$HOME/.local/lib/pkgconfig
for page in hixutil-check hixutil-listen hixutil-demo hixutil-replay hixutil-analyze; do
  [ -f "$HOME/.local/share/man/man1/$page.1" ] || { echo "no manual page $page.1 installed" >&2; exit 1; }
done

step "README: run the daemon"
examples=$HOME/.local/share/doc/hixutil/examples
# The installed daemon is the README's block.
sed -n '/^<!-- my_daemon.cc -->$/,/^<!-- end of my_daemon.cc -->$/p' README.md | sed '1,2d;$d' | sed '$d' |
  cmp - "$examples/my_daemon.cc"
# The flags are words of their own, as the README has them.
# shellcheck disable=SC2046
c++ -std=c++17 $examples/my_daemon.cc -o my_daemon $(pkg-config --cflags --libs hixutil) -Wl,-rpath,$HOME/.local/lib
mkdir -p data && cp $examples/form_factor.cfg $examples/tamo.cfg $examples/pattern.txt data/
echo $PWD/data/tamo.cfg >data/tamo.link
hixutil-check --daemon tamo --data-dir $PWD/data --link $PWD/data/tamo.link
./my_daemon $PWD/data &
hixutil-listen --socket data/my_daemon.sock --wait 10 --count 3
# The check and the running daemon agree: it passes on the directory in use too.
hixutil-check --daemon tamo --data-dir $PWD/data --link $PWD/data/tamo.link

step "README: check a configuration"
set +e
hixutil-check --daemon tamo --form-factor examples/form_factor.cfg examples/tamo.cfg examples/broken/typo_key.cfg
rc=$?
set -e
[ $rc = 1 ] || { echo "hixutil-check: exit status $rc, not 1" >&2; exit 1; }
# The same from the installed tree, where the README says to run it.
set +e
(cd $HOME/.local/share/doc/hixutil &&
  hixutil-check --daemon tamo --form-factor examples/form_factor.cfg examples/tamo.cfg examples/broken/typo_key.cfg)
rc=$?
set -e
[ $rc = 1 ] || { echo "hixutil-check in the installed tree: exit status $rc, not 1" >&2; exit 1; }

step "README: watch, record and replay"
hixutil-listen --socket data/my_daemon.sock --count 50 --csv session.csv
kill $!
hixutil-replay --socket $PWD/replay.sock session.csv &
hixutil-listen --socket replay.sock --wait 10 --count 50
wait

step "README: analyse a recording"
hixutil-analyze session.csv
# The gates may break on a loaded machine: 1 is a verdict, 2 a failure.
set +e
hixutil-analyze --expect-rate 50 --max-gap 100 --max-p99 25 --html session.html session.csv
rc=$?
set -e
[ $rc -le 1 ] && [ -s session.html ] || { echo "hixutil-analyze: exit status $rc" >&2; exit 1; }

step "doc/check.md"
set +e
hixutil-check --daemon tamo --form-factor examples/form_factor.cfg examples/tamo.cfg examples/broken/*.cfg
rc=$?
set -e
[ $rc = 1 ] || { echo "hixutil-check: exit status $rc, not 1" >&2; exit 1; }
set +e
hixutil-check --format=json --daemon tamo --form-factor examples/form_factor.cfg examples/broken/typo_key.cfg
rc=$?
set -e
[ $rc = 1 ] || { echo "hixutil-check: exit status $rc, not 1" >&2; exit 1; }
hixutil-check --dump --daemon tamo --form-factor examples/form_factor.cfg examples/tamo.cfg

step "doc/tools.md"
build/demo/tools/hixutil-demo --data-dir $PWD/build/demo/data --link $PWD/build/demo/data/tamo.link --socket $PWD/demo.sock --port 0 &
build/demo/tools/hixutil-listen --socket demo.sock --wait 10 --view --count 100
kill $!
wait

step "doc/behaviour.md"
cmake -S examples/first_daemon -B build/first_daemon -DCMAKE_PREFIX_PATH=$HOME/.local
cmake --build build/first_daemon
mkdir -p first && cp examples/form_factor.cfg examples/tamo.cfg examples/pattern.txt first/
echo $PWD/first/tamo.cfg >first/first_daemon.link
build/first_daemon/first_daemon --data-dir $PWD/first --port 0 &
hixutil-listen --socket first/first_daemon.sock --wait 10 --count 3
kill $!
wait
systemd-socket-activate --listen=$PWD/first/first_daemon.sock --fdname=first_daemon \
  build/first_daemon/first_daemon --data-dir $PWD/first --port 0 &
hixutil-listen --socket first/first_daemon.sock --wait 10 --count 3
kill $!
wait

step "doc/testing.md"
ctest --test-dir build -L faultinj
build/tests/faultinj/faultinj_driver --interposer build/tests/faultinj/libhixutil_faultinj.so --scenario pattern_text --function getc --verbose

echo "== newcomer: every command of the pages ran"
