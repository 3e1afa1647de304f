#!/usr/bin/env bash
# Runs a Windows program under Wine with the project's own Wine prefix (made on first use, quietly)
# and a private Xvfb display when none is set. Used as CMake's cross-compiling emulator for win64 and
# win32: a 32-bit program runs under the 32-bit loader in a 32-bit prefix of its own.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

pe_machine() {  # the machine field of a PE file's header in hex (014c: i386, 8664: x86_64), else empty
  local offset
  offset=$(od -An -tu4 -j60 -N4 "$1" 2>/dev/null | tr -d ' ')
  [ -n "$offset" ] || return 0
  od -An -tx2 -j$((offset + 4)) -N2 "$1" 2>/dev/null | tr -d ' '
}

if [ -f "${1:-}" ] && [ "$(pe_machine "$1")" = 014c ]; then
  export WINEPREFIX=${NIVO_WINEPREFIX:-$here/../build/win32/wineprefix}
  export WINEARCH=win32
  wine=/usr/lib/wine/wine
  if [ ! -x "$wine" ]; then
    echo "wine-run: $wine is missing: 32-bit Wine is installed only where the machine runs 32-bit programs" >&2
    exit 1
  fi
else
  export WINEPREFIX=${NIVO_WINEPREFIX:-$here/../build/win64/wineprefix}
  wine=/usr/lib/wine/wine64
fi
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
# The target systems use GBK as their ANSI code page; Wine takes it from the locale.
export LANG=zh_CN.UTF-8 LC_ALL=zh_CN.UTF-8

xvfb_pid=
cleanup() {
  [ -n "$xvfb_pid" ] || return 0
  # Let Wine's processes leave the private display before it goes.
  /usr/lib/wine/wineserver -w 2>/dev/null || true
  kill "$xvfb_pid" 2>/dev/null
  wait "$xvfb_pid" 2>/dev/null || true
}
trap cleanup EXIT
if [ -z "${DISPLAY:-}" ]; then
  . "$here/private-display.sh"
  start_private_xvfb || { echo "wine-run: no free display number for Xvfb" >&2; exit 1; }
fi

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  "$wine" wineboot -i >/dev/null 2>&1 || true
  /usr/lib/wine/wineserver -w || true
fi
# Every program of the prefix runs in one virtual desktop with a taskbar: windows of one desktop are
# invisible to programs of another, so a test finds the windows of a program it starts only this way,
# and the notification area is the taskbar's.
if ! grep -q '^"Desktop"="Default"' "$WINEPREFIX/user.reg" 2>/dev/null; then
  "$wine" reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f >/dev/null 2>&1 || true
  "$wine" reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 1024x768 /f >/dev/null 2>&1 || true
  /usr/lib/wine/wineserver -w || true
fi

# A program that crashes ends at once instead of waiting in Wine's debugger (a test run would hang):
# the debugger named for unhandled exceptions does not exist, so none starts.
if ! grep -q '^"Debugger"="no-debugger' "$WINEPREFIX/system.reg" 2>/dev/null; then
  "$wine" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger /d 'no-debugger %ld %ld' /f \
    >/dev/null 2>&1 || true
fi

"$wine" "$@" && rc=0 || rc=$?
exit "$rc"
