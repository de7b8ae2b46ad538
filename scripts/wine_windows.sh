#!/usr/bin/env bash
# Runs the window test of the Windows build: the test host (tests/winui) drives
# ZarkCipher.dll's own windows under Wine on a virtual X server; each window it checks is
# photographed with ImageMagick's `import` into BUILD_DIR/screens/<name>.png, and the host
# compares every text it reads back through the window API with the expected one.
#
#   scripts/wine_windows.sh [BUILD_DIR] [SCENARIO...]
#
# BUILD_DIR defaults to wbuild; the scenarios to all of them (progress yesno overwrite empty
# list precedence). Needs wine, xvfb-run (xvfb, xauth), import (imagemagick) and the Noto CJK
# fonts (fonts-noto-cjk).
# Uses the prefix BUILD_DIR/wineprefix (WINEARCH=win32), made on first use. Exit code 0 only
# when the host passed every check and every window was photographed.
set -euo pipefail

build=$(cd "${1:-wbuild}" && pwd)
shift || true
scenarios=("$@")
if [ ${#scenarios[@]} -eq 0 ]; then
  scenarios=(progress yesno overwrite empty list precedence)
fi
host=${ZK_WINUI_HOST:-$build/tests/winui/winui_host.exe}
dll_dir=${ZK_WINUI_DLL_DIR:-$build/src}

for tool in wine wineserver winepath xvfb-run import; do
  command -v "$tool" > /dev/null || { echo "wine_windows.sh: $tool is missing" >&2; exit 2; }
done
[ -f "$host" ] || { echo "wine_windows.sh: no test host at $host (build the Windows build first)" >&2; exit 2; }
fc-list : family 2> /dev/null | grep -F 'Noto Sans CJK JP' > /dev/null || echo "wine_windows.sh: Noto Sans CJK JP missing: Japanese texts render as boxes" >&2

# Under scripts/wine_tests.sh (ctest on its Xvfb display, one persistent wineserver for the
# whole run) the display and the server are shared: use them, and stop neither. Run on its
# own, the script starts a virtual display and ends the prefix's server when done.
shared=0
[ -n "${DISPLAY:-}" ] && shared=1

export WINEPREFIX=${WINEPREFIX:-$build/wineprefix} WINEARCH=win32 WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}  # no Mono or Gecko installer
# Wine's own background processes (services, desktop) outlive the program that started them:
# none of them may hold this script's output open, or a caller that reads it (ctest) waits
# for them.
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot -i > /dev/null 2>&1 < /dev/null
  [ "$shared" -eq 1 ] || wineserver -w
fi
# Starts the prefix's services now, detached from this script's output.
wine_quiet() { "$@" > /dev/null 2>&1 < /dev/null; }
winpath() { winepath -w "$1" 2> /dev/null < /dev/null; }
wine_quiet wineboot

# Japanese glyphs: the dialogs' font and the system's dialog fonts stand for Noto Sans CJK JP.
# The names are not ASCII, so the .reg file is UTF-16 with its byte-order mark.
reg=$build/winui-fonts.reg
{
  printf 'Windows Registry Editor Version 5.00\r\n\r\n'
  printf '[HKEY_CURRENT_USER\\Software\\Wine\\Fonts\\Replacements]\r\n'
  for face in "ＭＳ Ｐゴシック" "MS UI Gothic" "MS Shell Dlg" "MS Shell Dlg 2" "Tahoma"; do
    printf '"%s"="Noto Sans CJK JP"\r\n' "$face"
  done
  # No window manager runs on the virtual display: Wine draws the captions and frames itself.
  printf '\r\n[HKEY_CURRENT_USER\\Software\\Wine\\X11 Driver]\r\n"Decorated"="N"\r\n'
} | iconv -f UTF-8 -t UTF-16 > "$reg"
wine_quiet wine regedit /S "$(winpath "$reg")"
[ "$shared" -eq 1 ] || wineserver -w  # the values are on disk before the host starts

screens=$build/screens
work=$WINEPREFIX/drive_c/zkw  # a short folder, so that the questions show whole paths
rm -rf "$screens" "$work"
mkdir -p "$screens" "$work"

# Runs on the virtual display: starts the host, photographs each window it names, and lets
# it go on once the picture is taken.
inner=$(mktemp)
trap 'rm -f "$inner"' EXIT
cat > "$inner" << 'EOF'
set -u
winpath() { winepath -w "$1" 2> /dev/null < /dev/null; }
log=$screens/host.log
: > "$log"
WINEPATH=$(winpath "$dll_dir") timeout 300 wine "$host" "$(winpath "$screens")" 'C:\zkw' "$@" > "$log" 2>&1 < /dev/null &
pid=$!
seen=0
missing=0
while :; do
  lines=$(wc -l < "$log")
  while [ "$seen" -lt "$lines" ]; do
    seen=$((seen + 1))
    line=$(sed -n "${seen}p" "$log" | tr -d '\r')
    printf '%s\n' "$line"
    case $line in
      CAPTURE\ *)
        set -- $line
        if ! import -window "$3" "$screens/$2.png" 2> "$screens/$2.err"; then
          echo "import failed for $2: $(cat "$screens/$2.err")"
          missing=$((missing + 1))
        fi
        : > "$screens/$2.done"
        ;;
    esac
  done
  kill -0 "$pid" 2> /dev/null || break
  sleep 0.1
done
wait "$pid"
rc=$?
# Lines written after the last look.
sed -n "$((seen + 1)),\$p" "$log" | tr -d '\r'
[ "$shared" -eq 1 ] || wineserver -k 2> /dev/null || true
[ "$missing" -eq 0 ] || rc=1
exit "$rc"
EOF
export screens host dll_dir shared
status=0
if [ "$shared" -eq 1 ]; then
  bash "$inner" "${scenarios[@]}" || status=$?
else
  wineserver -k 2> /dev/null || true
  xvfb-run -a -s "-screen 0 1280x1024x24" bash "$inner" "${scenarios[@]}" || status=$?
fi
rm -f "$screens"/*.done "$screens"/*.err
echo "wine_windows.sh: pictures in $screens: $(cd "$screens" && ls ./*.png 2> /dev/null | tr '\n' ' ')"
if [ "$status" -ne 0 ]; then
  echo "wine_windows.sh: FAILED ($status)" >&2
fi
exit "$status"
