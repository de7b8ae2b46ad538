# Sourced by the Wine scripts: makes (once) and selects a 32-bit Wine prefix inside a build
# tree, so that test runs never touch the user's own ~/.wine.
# Usage: source scripts/wine_prefix.sh BUILD_DIR
zk_wine_build=$(cd "$1" && pwd)
export WINEPREFIX="$zk_wine_build/wineprefix"
export WINEARCH=win32
export WINEDEBUG=${WINEDEBUG:--all}
# No dialog about Mono or Gecko while the prefix boots.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "-- making the Wine prefix $WINEPREFIX"
  wineboot -i >/dev/null 2>&1
  # A crashing test program ends with its exit code instead of leaving winedbg waiting.
  wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger /t REG_SZ /d '' /f \
    >/dev/null 2>&1
  wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Auto /t REG_SZ /d 0 /f \
    >/dev/null 2>&1
  wineserver -w
fi
