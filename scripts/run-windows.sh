#!/usr/bin/env bash
# The Windows program here, through `scripts/run.sh --windows`: installs what is missing, builds Nivo.exe
# and starts it under Wine.
#
# On Windows nothing of this is needed: run Nivo.exe (build/win32/bin/Nivo.exe is the product).
# Here the win64 build runs under wine64 inside a Wine virtual desktop with a taskbar, whose
# notification area holds Nivo's icon:
#  - on your X display when there is one: right-click the icon at the bottom right for 显示 / 配置 /
#    退出; the script returns when Nivo ends (退出);
#  - otherwise on a private Xvfb display: the script opens the menu and the configuration dialog
#    itself, writes a screenshot of each, ends Nivo and tells where the pictures are.
# Arguments are passed to Nivo.exe (for example -p for portable mode).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

scripts/setup.sh
[ -f build/win64/build.ninja ] || cmake --preset win64 >/dev/null
cmake --build --preset win64 --target Nivo

# A prefix of its own, so that what you set in Nivo stays apart from the tests' settings.
export WINEPREFIX="$root/build/win64/wineprefix-run"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
# The user-interface texts are GBK: Wine takes the ANSI code page 936 from this locale.
export LANG=zh_CN.UTF-8 LC_ALL=zh_CN.UTF-8
wine=/usr/lib/wine/wine64
desktop_name="Nivo"
desktop_size="1024x768"
out="$root/build/run"
mkdir -p "$out"

xvfb_pid=
wine_pid=
cleanup() {
  if [ -n "$wine_pid" ] && kill -0 "$wine_pid" 2>/dev/null; then
    # Only programs of this script run in its prefix.
    /usr/lib/wine/wineserver -k 2>/dev/null || true
  fi
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
}
trap cleanup EXIT

private_display=0
if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  echo "run: using your display $DISPLAY"
else
  . scripts/private-display.sh
  start_private_xvfb || { echo "run: no free display number for Xvfb"; exit 1; }
  private_display=1
  echo "run: no X display of yours; using a private Xvfb on $DISPLAY"
fi

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "run: preparing the Wine prefix (once, about half a minute)"
  mkdir -p "$WINEPREFIX"
  "$wine" wineboot -i >/dev/null 2>&1 || true
  /usr/lib/wine/wineserver -w || true
fi

program="Z:${root//\//\\}\\build\\win64\\bin\\Nivo.exe"  # Unix paths through Wine's Z: drive
"$wine" explorer "/desktop=$desktop_name,$desktop_size" "$program" "$@" &
wine_pid=$!

# The virtual desktop is an X window named after it.
desktop_window=
for _ in $(seq 100); do
  desktop_window=$(xdotool search --name "^$desktop_name - Wine desktop\$" 2>/dev/null | head -1 || true)
  [ -n "$desktop_window" ] && break
  sleep 0.2
done
[ -n "$desktop_window" ] || { echo "run: the Wine desktop did not appear"; exit 1; }
sleep 5  # Nivo adds its icon while it starts

shot() {  # shot <file>: the virtual desktop as it looks now
  import -window "$desktop_window" "$1" 2>/dev/null || import -window root "$1"
}

shot "$out/nivo-desktop.png"
keys() {  # keys <key>...: typed into the virtual desktop, which passes them to Wine's foreground window
  xdotool windowfocus "$desktop_window" 2>/dev/null || true
  xdotool key "$@"
}

if [ "$private_display" -eq 0 ]; then
  echo
  echo "Nivo runs in the Wine desktop window \"$desktop_name - Wine desktop\" on $DISPLAY."
  echo "Its icon (a green network card) is at the bottom right of that desktop's taskbar:"
  echo "double-click it for the panel, right-click it for 显示 / 配置 / 退出."
  echo "Screenshot of the start: $out/nivo-desktop.png"
  echo "This script returns when Nivo ends (退出 in its menu)."
  wait "$wine_pid" || true
  wine_pid=
  exit 0
fi

# Private display: open the menu and the dialog ourselves and photograph them. The tray icon sits at
# the right end of the taskbar, the bottom 20 pixels of the desktop.
width=${desktop_size%x*}
height=${desktop_size#*x}
eval "$(xdotool getwindowgeometry --shell "$desktop_window")"
icon_x=$((X + width - 12))
icon_y=$((Y + height - 10))
# The menu opens above and left of the icon; the icon's tooltip stays in the taskbar's last 40 rows.
menu_area="120x100+$((width - 120))+$((height - 140))"

menu_area_changed() {  # menu_area_changed <before> <after>: more than a few pixels differ there
  local a="$out/.area-a.png" b="$out/.area-b.png" differing
  convert "$1" -crop "$menu_area" +repage "$a"
  convert "$2" -crop "$menu_area" +repage "$b"
  differing=$(compare -metric AE "$a" "$b" null: 2>&1 || true)
  rm -f "$a" "$b"
  [ "$(printf '%.0f' "${differing%% *}" 2>/dev/null || echo 0)" -gt 500 ]
}

open_menu() {  # a right click on the icon, repeated until the menu shows
  # While Nivo starts a right click shows no menu, and its last start-up step (the panel, which waits
  # a few seconds for the browser control here) takes a while.
  local before="$out/.before.png" after="$out/.after.png"
  shot "$before"
  for _ in $(seq 30); do
    xdotool mousemove "$icon_x" "$icon_y" click 3
    sleep 1
    shot "$after"
    if menu_area_changed "$before" "$after"; then
      rm -f "$before" "$after"
      return 0
    fi
    sleep 1
  done
  rm -f "$before" "$after"
  echo "run: Nivo's menu did not open"
  return 1
}

status=0
rm -f "$out/nivo-menu.png" "$out/nivo-config.png"
if open_menu; then
  keys Down Down  # highlight 配置
  sleep 0.5
  shot "$out/nivo-menu.png"
  keys Return
  sleep 2
  shot "$out/nivo-config.png"
  keys Escape  # closes the dialog
  sleep 1
else
  status=1
fi
if open_menu; then
  keys Up Return  # 退出, the last item
fi
for _ in $(seq 100); do kill -0 "$wine_pid" 2>/dev/null || break; sleep 0.2; done
if kill -0 "$wine_pid" 2>/dev/null; then
  echo "run: Nivo did not end through its menu; stopping it"
  status=1
else
  wine_pid=
fi

echo
echo "Nivo ran on a private display. What it showed:"
echo "  $out/nivo-desktop.png  the Wine desktop after start: Nivo's icon at the bottom right of the taskbar"
echo "  $out/nivo-menu.png     its owner-drawn menu (显示 / 配置 / 退出) opened by a right click on the icon"
echo "  $out/nivo-config.png   the configuration dialog opened through 配置"
echo "Run this on a machine with an X display to use Nivo yourself; on Windows run Nivo.exe."
exit "$status"
