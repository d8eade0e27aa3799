#!/usr/bin/env bash
# installed_test.sh ROOT SCRATCH
# The host's packages in ROOT/build/deb (scripts/deb), installed with dpkg
# into a private copy of the system and used there as their users use them;
# run as root in a mount namespace of its own (unshare -m), which it leaves
# as it found it. The copy is an overlay over /usr, /etc and /var whose
# changes go to a tmpfs mounted on SCRATCH (an empty folder that user 65534
# can reach), which vanishes with the namespace. There: the README's
# daemon is built against the installed packages with pkg-config alone and
# with find_package, and served to the listener; the tools run from /usr/bin
# and the manual pages are in place. Then the packages are purged, and
# nothing of theirs may be left: no file of theirs, no changed file in /usr,
# nothing of theirs in dpkg's database. Prints each package with its files
# and size, and the times dpkg took.
set -euo pipefail
root=$1 scratch=$2
cd "$root"
fail() { echo "FAIL: $*" >&2; exit 1; }
[ "$(id -u)" = 0 ] || fail "run it as root"
[ "$(readlink /proc/self/ns/mnt)" != "$(readlink /proc/1/ns/mnt)" ] ||
  fail "run it in a mount namespace of its own: unshare -m bash $0 $*"
shopt -s nullglob
debs=(build/deb/*.deb)
[ ${#debs[@]} -gt 0 ] || fail "no packages in build/deb: scripts/deb builds them"
packages=()
for deb in "${debs[@]}"; do packages+=("$(dpkg-deb -f "$deb" Package)"); done

# The private system. Each folder's state before is kept in sight
# ($scratch/NAME/lower) for the checks after the purge.
mount --make-rprivate /
[ -d "$scratch" ] && [ -z "$(ls -A "$scratch")" ] || fail "$scratch is not an empty folder"
mount -t tmpfs -o mode=0755 tmpfs "$scratch"
for d in usr etc var; do
  mkdir -p "$scratch/$d/lower" "$scratch/$d/upper" "$scratch/$d/work"
  mount --bind "/$d" "$scratch/$d/lower"
  mount -t overlay overlay -o "lowerdir=/$d,upperdir=$scratch/$d/upper,workdir=$scratch/$d/work" "/$d"
done
for p in "${packages[@]}"; do
  ! dpkg-query -W -f='${db:Status-Status}\n' "$p" 2>/dev/null | grep -qvx not-installed ||
    fail "$p is installed already: the test needs a system without the packages"
done

# seconds START: the time since START (an $EPOCHREALTIME).
seconds() {
  local now=${EPOCHREALTIME/[.,]/} then=${1/[.,]/}
  local tenths=$(((now - then) / 100000))
  echo "$((tenths / 10)).$((tenths % 10)) s"
}

start=$EPOCHREALTIME
{
  dpkg -i build/deb/*.deb
} >"$scratch/install.log" 2>&1 || { cat "$scratch/install.log"; fail "dpkg -i failed"; }
installed=$(seconds "$start")
# Everything the packages put in place: their files and links, and their
# folders that were not there before.
: >"$scratch/theirs"
total_files=0 total_kib=0
printf '   %-22s %-9s %6s %9s\n' package version files "size KiB"
for p in "${packages[@]}"; do
  [ "$(dpkg-query -W -f='${db:Status-Abbrev}' "$p")" = "ii " ] || fail "$p is not installed"
  files=0
  while IFS= read -r f; do
    case $f in
      /usr/* | /etc/* | /var/*) ;;
      *) [ -d "$f" ] && continue || fail "$p installs $f, outside /usr, /etc and /var" ;;
    esac
    if [ -d "$f" ] && [ ! -L "$f" ]; then
      d=${f#/}
      [ -e "$scratch/${d%%/*}/lower/${d#*/}" ] || echo "$f" >>"$scratch/theirs"
    elif [ -e "$f" ] || [ -L "$f" ]; then
      echo "$f" >>"$scratch/theirs"
      files=$((files + 1))
    fi
  done < <(dpkg -L "$p")
  kib=$(dpkg-query -W -f='${Installed-Size}' "$p")
  printf '   %-22s %-9s %6s %9s\n' "$p" "$(dpkg-query -W -f='${Version}' "$p")" $files "$kib"
  total_files=$((total_files + files)) total_kib=$((total_kib + kib))
done
printf '   %-32s %6s %9s\n' total $total_files $total_kib
echo "installed with dpkg -i in $installed"

work=$scratch/work-area
mkdir -m 0755 "$work"
sed -n '/^<!-- my_daemon.cc -->$/,/^<!-- end of my_daemon.cc -->$/p' README.md | sed '1,2d;$d' | sed '$d' \
  >"$work/my_daemon.cc"
[ -s "$work/my_daemon.cc" ] || fail "README.md holds no my_daemon.cc"

# The README's daemon through pkg-config alone: no search path of any kind,
# the loader finds the library where Debian puts it.
[ "$(pkg-config --modversion hixutil)" = "$(dpkg-query -W -f='${source:Upstream-Version}' libhixutil1)" ] ||
  fail "pkg-config does not give the packages' version"
read -ra flags < <(pkg-config --cflags --libs hixutil)
c++ -std=c++17 "$work/my_daemon.cc" -o "$work/my_daemon_pc" "${flags[@]}"
! readelf -d "$work/my_daemon_pc" | grep -qE 'R(UN)?PATH' || fail "the pkg-config build has a run path"

# And through find_package, with nothing that says where the package lies.
mkdir "$work/cmake"
cat >"$work/cmake/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.25)
project(my_daemon LANGUAGES CXX)
find_package(hixutil 1.0 REQUIRED)
add_executable(my_daemon ../my_daemon.cc)
target_link_libraries(my_daemon PRIVATE hixutil::hixutil)
EOF
env -u CMAKE_PREFIX_PATH -u PKG_CONFIG_PATH cmake -S "$work/cmake" -B "$work/cmake/build" >"$work/cmake.log" 2>&1 &&
  cmake --build "$work/cmake/build" >>"$work/cmake.log" 2>&1 || { cat "$work/cmake.log"; fail "the find_package build failed"; }
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
grep -qx "hixutil_DIR:PATH=/usr/lib/$multiarch/cmake/hixutil" "$work/cmake/build/CMakeCache.txt" ||
  fail "find_package found another hixutil: $(grep hixutil_DIR "$work/cmake/build/CMakeCache.txt")"

for daemon in "$work/my_daemon_pc" "$work/cmake/build/my_daemon"; do
  ldd "$daemon" | grep -qE "libhixutil\.so\.1 => (/usr)?/lib/$multiarch/libhixutil\.so\.1 " ||
    fail "$daemon does not load the installed library: $(ldd "$daemon")"
  env -u LD_LIBRARY_PATH bash tests/docs/readme_daemon_test.sh "$daemon" /usr/bin/hixutil-listen "$root/examples" ||
    fail "the README's daemon ($daemon) with the installed listener"
done
echo "the README's daemon, built with pkg-config alone and with find_package, serves /usr/bin/hixutil-listen"

# The tools from /usr/bin, logging through Debian's liblog.
for tool in hixutil-check hixutil-demo hixutil-listen hixutil-replay hixutil-analyze; do
  [ "$(command -v $tool)" = /usr/bin/$tool ] || fail "$tool is not the installed one"
  [ -f /usr/share/man/man1/$tool.1.gz ] || fail "no manual page for $tool"
  said=$($tool --version)
  [[ $said == *" $(pkg-config --modversion hixutil)"* ]] || fail "$tool --version: $said"
done
said=$(hixutil-check --daemon tamo --form-factor examples/form_factor.cfg examples/tamo.cfg 2>/dev/null)
[ "$said" = 'examples/tamo.cfg: valid' ] || fail "hixutil-check on a valid configuration: $said"
rc=0
hixutil-check --log --daemon tamo --form-factor examples/form_factor.cfg examples/broken/typo_key.cfg \
  >/dev/null 2>"$work/check.err" || rc=$?
[ $rc = 1 ] && grep -qE '^hix_util W [0-9-]+ [0-9:]+ +[0-9]+ +[0-9]+ hix_util_parse_cfg_file: Unidentified parameter: vek_tx_sampel_rate$' \
  "$work/check.err" || { cat "$work/check.err"; fail "hixutil-check --log: exit $rc, no liblog line"; }
data=$(mktemp -d -p "$scratch")
cp examples/form_factor.cfg examples/tamo.cfg examples/pattern.txt "$data/"
echo "$data/tamo.cfg" >"$data/link"
hixutil-demo --data-dir "$data" --link "$data/link" --socket "$data/demo.sock" --port 0 --rate 200 --count 5 \
  >/dev/null 2>"$work/demo.err" || { cat "$work/demo.err"; fail "hixutil-demo"; }
echo "the tools run from /usr/bin, their manual pages are installed, and they log through liblog"

start=$EPOCHREALTIME
dpkg --purge "${packages[@]}" >"$scratch/purge.log" 2>&1 || { cat "$scratch/purge.log"; fail "dpkg --purge failed"; }
purged=$(seconds "$start")

# Nothing of theirs is left: none of their files or folders, nothing in
# /usr that was not there before (the overlay holds only the folders that
# dpkg touched), only the database, logs and caches in /var and the
# loader's cache in /etc, and no word of them in the database.
left=0
while IFS= read -r f; do
  [ ! -e "$f" ] && [ ! -L "$f" ] || { echo "left: $f" >&2; left=$((left + 1)); }
done <"$scratch/theirs"
for d in usr etc var; do
  while IFS= read -r -d '' f; do
    rel=${f#"$scratch/$d/upper/"}
    if [ -d "$f" ] && [ ! -L "$f" ]; then
      [ -d "$scratch/$d/lower/$rel" ] && continue
    else
      case $d/$rel in
        etc/ld.so.cache | var/lib/dpkg/* | var/log/* | var/cache/man/* | var/cache/ldconfig/*) continue ;;
      esac
    fi
    echo "left in /$d: $rel" >&2
    left=$((left + 1))
  done < <(find "$scratch/$d/upper" -mindepth 1 -print0)
done
for p in "${packages[@]}"; do
  ! dpkg-query -W "$p" >/dev/null 2>&1 || { echo "dpkg still knows $p" >&2; left=$((left + 1)); }
  ! compgen -G "/var/lib/dpkg/info/${p}[.:]*" >/dev/null || { echo "dpkg's files of $p are left" >&2; left=$((left + 1)); }
done
[ $left = 0 ] || fail "$left things are left after the purge"
echo "purged with dpkg --purge in $purged: none of their $(wc -l <"$scratch/theirs") files and folders is left"
echo PASS
