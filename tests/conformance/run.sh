#!/usr/bin/env bash
# Compares the POSIX and the Windows build: the same inputs must give the same bytes, each
# build must restore what the other made, and the engine's code page 932 must give the bytes
# that WideCharToMultiByte gives under Wine (without best fit: the engine's contract).
#
#   bash tests/conformance/run.sh POSIX_BUILD_DIR WINDOWS_BUILD_DIR
#
# Prints one line per difference ("DIFF: ...") and a summary; exits 1 when anything differs
# or could not be run, 0 when everything agrees, 2 for bad arguments.
set -u
# Wine names the tree's files by the locale's character set: UTF-8, as the POSIX build does.
unset LC_ALL
export LANG=C.UTF-8 LC_CTYPE=C.UTF-8
# One byte order for sort, join and diff, whatever the locale sorts by.
export LC_COLLATE=C

if [ $# -ne 2 ]; then
  echo "usage: $0 POSIX_BUILD_DIR WINDOWS_BUILD_DIR" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
posix=$(cd "$1" && pwd) || exit 2
windows=$(cd "$2" && pwd) || exit 2
posix_driver=$posix/tests/conformance/zark_conformance
windows_driver=$windows/tests/conformance/zark_conformance.exe
wcmb=$windows/tests/conformance/wcmb.exe
table=$here/passwords.txt
run=$posix/conformance-run

# Neither the machine's settings nor a running value service may change what is made.
export XDG_CONFIG_HOME=$run/config ZARK_SERVICE_SOCKET=$run/no-service ZARK_ANSI_CODEPAGE=932

differences=0
diff_line() {
  echo "DIFF: $*"
  differences=$((differences + 1))
}

rm -rf "$run"
mkdir -p "$run/config"

have_wine=1
if ! command -v wine >/dev/null; then
  diff_line "wine is not installed: nothing of the Windows build can run"
  have_wine=0
else
  # The prefix inside the Windows build tree (made once), as the Windows tests use it.
  source "$here/../../scripts/wine_prefix.sh" "$windows" >/dev/null ||
    { diff_line "no Wine prefix in $windows"; have_wine=0; }
  # One wineserver for the whole run, ended with it.
  if [ $have_wine = 1 ] && wineserver -p; then trap 'wineserver -k 2>/dev/null || true' EXIT; fi
fi

# Runs a Windows program, its output with Unix line ends.
wine_run() {
  wine "$@" | tr -d '\r'
  return "${PIPESTATUS[0]}"
}
winpath() { winepath -w "$1" 2>/dev/null; }

have_posix=1
[ -x "$posix_driver" ] || { diff_line "missing POSIX driver $posix_driver"; have_posix=0; }
have_windows=$have_wine
[ -f "$windows_driver" ] || { diff_line "missing Windows driver $windows_driver"; have_windows=0; }
have_wcmb=$have_wine
[ -f "$wcmb" ] || { diff_line "missing probe $wcmb"; have_wcmb=0; }

# ---- Artefacts -------------------------------------------------------------------------
# Both builds encrypt the same source files; each driver gives them fixed times before every
# job.
if [ $have_posix = 1 ]; then
  "$posix_driver" tree "$run/src" || diff_line "the POSIX driver could not write the tree"
  "$posix_driver" make "$run/src" "$run/posix" 2>"$run/posix-make.log" ||
    diff_line "the POSIX driver failed to make artefacts: $(tr '\n' ' ' <"$run/posix-make.log")"
fi
if [ $have_posix = 1 ] && [ $have_windows = 1 ]; then
  wine_run "$windows_driver" make "$(winpath "$run/src")" "$(winpath "$run/windows")" 2>"$run/windows-make.log" ||
    diff_line "the Windows driver failed to make artefacts: $(tr '\r\n' '  ' <"$run/windows-make.log")"

  # Byte for byte: the same artefact list, the same files in each, the same bytes.
  if ! cmp -s "$run/posix/manifest.txt" <(tr -d '\r' <"$run/windows/manifest.txt"); then
    diff_line "the artefact lists differ: $(diff <(cut -f2 "$run/posix/manifest.txt") <(tr -d '\r' <"$run/windows/manifest.txt" | cut -f2) | grep '^[<>]' | tr '\n' ' ')"
  fi
  compared=0
  while IFS=$'\t' read -r kind name _; do
    [ "$kind" = exact ] || continue
    a=$run/posix/$name
    b=$run/windows/$name
    if [ ! -e "$b" ]; then
      diff_line "$name: made by the POSIX build only"
      continue
    fi
    if [ -d "$a" ]; then
      listing=$(diff <(cd "$a" && ls -1) <(cd "$b" && ls -1) | grep '^[<>]' | tr '\n' ' ')
      [ -z "$listing" ] || diff_line "$name: other volumes (< POSIX, > Windows): $listing"
      for f in "$a"/*; do
        leaf=${f##*/}
        [ -f "$b/$leaf" ] || continue
        out=$(cmp "$f" "$b/$leaf" 2>&1) || diff_line "$name/$leaf: ${out#* }"
        compared=$((compared + 1))
      done
    else
      out=$(cmp "$a" "$b" 2>&1) || diff_line "$name: ${out#* }"
      compared=$((compared + 1))
    fi
  done <"$run/posix/manifest.txt"
  echo "compared $compared artefact files byte for byte"
fi

# ---- Cross restores --------------------------------------------------------------------
# Each build restores a copy of what the other made (a restore may rewrite the attempt
# counter of its input); every check must say ok and every restored file must be the tree's.
check_restore() {
  local what=$1 artefacts=$2 digests=$3
  if [ ! -f "$digests" ]; then
    diff_line "$what: no digest list"
    return
  fi
  while IFS=$'\t' read -r tag name result; do
    [ "$tag" = check ] || continue
    [ "$result" = ok ] || diff_line "$what: $name: $result"
  done < <(tr -d '\r' <"$digests")
  # Expected: per artefact "RESTORED=SOURCE" (the manifest's last field), the source's files
  # of tree-digests.txt under the restored name.
  local expected=$run/expected-$what got=$run/got-$what
  : >"$expected"
  while IFS=$'\t' read -r _ name how; do
    case $how in
      container* | protected*) ;;
      *) continue ;;
    esac
    map=${how#* }
    restored=${map%%=*}
    source=${map#*=}
    while IFS=$'\t' read -r _ path rest; do
      case $path in
        "$source" | "$source"/*)
          printf 'file\t%s/%s%s\t%s\n' "$name" "$restored" "${path#"$source"}" "$rest" >>"$expected"
          ;;
      esac
    done <"$run/src/tree-digests.txt"
  done < <(tr -d '\r' <"$artefacts/manifest.txt")
  tr -d '\r' <"$digests" | grep '^file' | sort >"$got"
  sort -o "$expected" "$expected"
  while IFS= read -r line; do
    case $line in
      "<"*) diff_line "$what: missing or different: ${line#< }" ;;
      ">"*) diff_line "$what: unexpected or different: ${line#> }" ;;
    esac
  done < <(diff "$expected" "$got" | grep '^[<>]')
}

if [ $have_posix = 1 ] && [ $have_windows = 1 ] && [ -f "$run/windows/manifest.txt" ]; then
  cp -r "$run/posix" "$run/posix-input"
  cp -r "$run/windows" "$run/windows-input"
  wine_run "$windows_driver" restore "$(winpath "$run/posix-input")" "$(winpath "$run/windows-restored")" \
    2>"$run/windows-restore.log" ||
    diff_line "the Windows driver failed to restore: $(tr '\r\n' '  ' <"$run/windows-restore.log")"
  "$posix_driver" restore "$run/windows-input" "$run/posix-restored" 2>"$run/posix-restore.log" ||
    diff_line "the POSIX driver failed to restore: $(tr '\n' ' ' <"$run/posix-restore.log")"
  check_restore windows-restores-posix "$run/posix" "$run/windows-restored/digests.txt"
  check_restore posix-restores-windows "$run/windows" "$run/posix-restored/digests.txt"
fi

# ---- Code page 932 ---------------------------------------------------------------------
# The engine gives the bytes of Windows' exact conversion (no best fit, no default
# character, read back as the same text) and refuses what that refuses. Where a Windows
# host's default conversion would send other bytes for a password (near characters, '?'),
# a note says so; those passwords are refused by the engine on both systems.
compare_code_page() {
  local what=$1 windows_out=$2 engine_out=$3 notes=$4
  local label d_bytes d_flag exact e_bytes
  while IFS=$'\t' read -r label d_bytes d_flag exact e_bytes; do
    [ "$e_bytes" = "$exact" ] || diff_line "$what $label: Windows gives $exact, the engine $e_bytes"
    if [ "$notes" = notes ] && [ "$exact" = refused ]; then
      if [ "$d_flag" = default ]; then
        echo "note: password $label: refused; a Windows host's default conversion sends $d_bytes ('?' for what it lacks)"
      else
        echo "note: password $label: refused; a Windows host's default conversion sends $d_bytes (near characters)"
      fi
    fi
  done < <(join -t $'\t' -a 1 -e missing -o 1.1,1.2,1.3,1.4,2.2 <(sort "$windows_out") <(sort "$engine_out"))
  [ "$(wc -l <"$windows_out")" = "$(wc -l <"$engine_out")" ] ||
    diff_line "$what: Windows lists $(wc -l <"$windows_out") lines, the engine $(wc -l <"$engine_out")"
}

if [ $have_posix = 1 ]; then
  "$posix_driver" passwords "$table" >"$run/posix-passwords.txt" || diff_line "the POSIX driver failed on the password table"
  "$posix_driver" codepage-all >"$run/posix-codepage.txt" || diff_line "the POSIX driver failed on the code page"
fi
if [ $have_wcmb = 1 ]; then
  wine_run "$wcmb" "$(winpath "$table")" >"$run/wcmb-passwords.txt" || diff_line "wcmb failed on the password table"
  wine_run "$wcmb" --all >"$run/wcmb-codepage.txt" || diff_line "wcmb --all failed"
  if [ $have_posix = 1 ]; then
    compare_code_page "password" "$run/wcmb-passwords.txt" "$run/posix-passwords.txt" notes
    compare_code_page "unit" "$run/wcmb-codepage.txt" "$run/posix-codepage.txt" no-notes
  fi
fi
if [ $have_windows = 1 ] && [ $have_posix = 1 ]; then
  wine_run "$windows_driver" passwords "$(winpath "$table")" >"$run/windows-passwords.txt" ||
    diff_line "the Windows driver failed on the password table"
  wine_run "$windows_driver" codepage-all >"$run/windows-codepage.txt" || diff_line "the Windows driver failed on the code page"
  while IFS= read -r line; do
    diff_line "engine conversion (< POSIX, > Windows): $line"
  done < <(diff "$run/posix-passwords.txt" "$run/windows-passwords.txt" | grep '^[<>]')
  n=$(diff "$run/posix-codepage.txt" "$run/windows-codepage.txt" | grep -c '^<')
  [ "$n" = 0 ] || diff_line "engine conversion of single units: $n differ between the builds (see $run/posix-codepage.txt and windows-codepage.txt)"
fi

if [ $differences = 0 ]; then
  echo "conformance: the builds agree"
  exit 0
fi
echo "conformance: $differences difference(s); work files in $run"
exit 1
