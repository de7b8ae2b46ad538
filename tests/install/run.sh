#!/usr/bin/env bash
# Installs a build into a temporary prefix and checks what users and host programs get: the
# files, the library's soname, the version, self-decrypting programs built from the installed
# stub with nothing stored, a C program built with pkg-config and with find_package(Zark),
# every manual page through man -l, the completions and the service units.
# Usage: tests/install/run.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
work=$(mktemp -d)
prefix=$work/prefix
zark=$prefix/bin/zark
cleanup() {
  "$zark" service stop > /dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "install check: $*" >&2
  exit 1
}

cmake --install "$build" --prefix "$prefix" > "$work/install.log"
pc=$(find "$prefix" -name zark.pc)
[ -n "$pc" ] || fail "no zark.pc installed"
libdir=$(dirname "$(dirname "$pc")")
lib=${libdir#"$prefix"/}
echo "-- installed into $prefix:"
(cd "$prefix" && find . \( -type f -o -type l \) | sed 's|^\./|   |' | sort)

for f in bin/zark bin/zark-service include/zark/zark.h "$lib/libZarkCipher.so" "$lib/libZarkCipher.so.0" \
  "$lib/pkgconfig/zark.pc" "$lib/cmake/Zark/ZarkConfig.cmake" "$lib/cmake/Zark/ZarkConfigVersion.cmake" \
  "$lib/zark/KVHeadJ.dat" "$lib/zark/ZarkSelf.dat" "$lib/zark/ZarkProc.dat" share/man/man1/zark.1 \
  share/bash-completion/completions/zark share/zsh/site-functions/_zark \
  lib/systemd/system/zark-service.service lib/systemd/user/zark-service-user.service; do
  [ -e "$prefix/$f" ] || fail "missing $f"
done
readelf -d "$libdir/libZarkCipher.so" | grep -q 'SONAME.*\[libZarkCipher\.so\.0\]' || fail "no soname"
for stub in KVHeadJ.dat ZarkSelf.dat; do
  file -L "$libdir/zark/$stub" | grep -q ', stripped' || fail "$stub is not stripped"
done

echo "-- version"
header=$(sed -n 's/^#define ZK_VERSION_STRING "\(.*\)"$/\1/p' "$prefix/include/zark/zark.h")
[ "$("$zark" --version)" = "zark $header" ] || fail "zark --version says $("$zark" --version), the header $header"

echo "-- manual pages"
commands=$("$zark" --help | awk '/^commands:/ { on = 1; next } on && /^  [a-z]/ { print $1 } on && /^$/ { exit }')
[ -n "$commands" ] || fail "zark --help lists no commands"
for c in $commands; do
  [ -f "$prefix/share/man/man1/zark-$c.1" ] || fail "no manual page for zark $c"
done
for page in "$prefix"/share/man/man1/*.1; do
  warnings=$(MANWIDTH=80 man --warnings -P cat -l "$page" 2>&1 > /dev/null)
  [ -z "$warnings" ] || fail "$(basename "$page"): $warnings"
  MANWIDTH=80 man -P cat -l "$page" | grep -q . || fail "$(basename "$page") shows nothing"
done

echo "-- completions and units"
bash -n "$prefix/share/bash-completion/completions/zark"
(
  # shellcheck disable=SC1091
  source "$prefix/share/bash-completion/completions/zark"
  COMP_WORDS=(zark encr); COMP_CWORD=1; _zark
  [ "${COMPREPLY[*]}" = encrypt ] || fail "bash completes 'zark encr' to '${COMPREPLY[*]}'"
  COMP_WORDS=(zark sfx --ins); COMP_CWORD=2; _zark
  [ "${COMPREPLY[*]}" = --install ] || fail "bash completes 'zark sfx --ins' to '${COMPREPLY[*]}'"
)
if command -v zsh > /dev/null; then zsh -n "$prefix/share/zsh/site-functions/_zark"; fi
grep -q "^ExecStart=$prefix/bin/zark-service --system " "$prefix/lib/systemd/system/zark-service.service" ||
  fail "the system unit does not run the installed zark-service"
grep -q "^ExecStart=$prefix/bin/zark-service --foreground" "$prefix/lib/systemd/user/zark-service-user.service" ||
  fail "the user unit does not run the installed zark-service"

echo "-- self-decrypting programs from the install, nothing stored"
export XDG_RUNTIME_DIR=$work/run XDG_STATE_HOME=$work/state XDG_CONFIG_HOME=$work/config HOME=$work/home
export TMPDIR=$work/tmp
mkdir -p "$XDG_RUNTIME_DIR" "$XDG_STATE_HOME" "$XDG_CONFIG_HOME" "$HOME" "$TMPDIR" "$work/data/sub" "$work/p"
chmod 700 "$XDG_RUNTIME_DIR"
printf 'install check\n' > "$work/pw"
echo hello > "$work/data/a.txt"
head -c 100000 /dev/urandom > "$work/data/sub/b.bin"
"$zark" encrypt --sfx -q --password-file "$work/pw" --no-progress "$work/data"
"$zark" encode --sfx --text1 "from the install" --password-file "$work/pw" --no-progress --out-dir "$work/p" \
  "$work/data"
for program in "$work/data.exe" "$work/p/data.exe"; do
  out=$work/out-$RANDOM
  mkdir "$out"
  "$program" --password-file "$work/pw" --no-progress --out "$out" > "$out.log"
  diff -r "$work/data" "$out/data" || fail "$program restored other files"
done
grep -q "from the install" "$out.log" || fail "the personalised program does not show its text"
[ -z "$(find "$TMPDIR" -type f)" ] || fail "scratch files left: $(find "$TMPDIR" -type f)"

echo "-- a C program built with pkg-config and with find_package(Zark)"
PKG_CONFIG_PATH=$libdir/pkgconfig cc -std=c11 -Wall -Werror tests/install/consumer/consumer.c \
  $(PKG_CONFIG_PATH=$libdir/pkgconfig pkg-config --cflags --libs zark) -Wl,-rpath,"$libdir" -o "$work/consumer"
"$work/consumer"
cmake -S tests/install/consumer -B "$work/consumer-build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" > /dev/null
cmake --build "$work/consumer-build" > /dev/null
"$work/consumer-build/consumer"

echo "== install check passed"
