#!/usr/bin/env bash
# Installs what is missing, builds Nivo and starts it.
#
# On Linux this is nivo (the linux-release build): the traffic engine of this machine, its panel served
# on 127.0.0.1 and shown in a browser.
#  - With an X display the panel opens in a Chromium app window; the script ends nivo when you close
#    that window (or press Ctrl-C).
#  - Without one, the script drives a headless Chromium itself for a few seconds while it makes some
#    loopback traffic (loopback expanded), and writes pictures of the live panel to
#    build/run/nivo-panel.png and build/run/nivo-panel-alt.png (the alternative style). It then uses a
#    configuration of its own (build/run/config), so your settings stay as they are.
# Capturing needs root or the capture capabilities on the program (the script says how); without them
# nivo shows the adapters and meters from the counters and Expand says why it cannot capture.
# Arguments are passed to nivo (for example --process-names off).
#
#   scripts/run.sh --windows [ARGS]   the Windows program (Nivo.exe) under Wine instead
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

if [ "${1:-}" = "--windows" ]; then
  shift
  exec scripts/run-windows.sh "$@"
fi

scripts/setup.sh
[ -f build/linux-release/build.ninja ] || cmake --preset linux-release >/dev/null
cmake --build --preset linux-release --target nivo
nivo="$root/build/linux-release/bin/nivo"
out="$root/build/run"
mkdir -p "$out"

can_capture=1
if [ "$(id -u)" -ne 0 ] && ! getcap "$nivo" 2>/dev/null | grep -q cap_net_raw; then
  can_capture=0
  echo "run: nivo runs without the right to capture: adapters and meters show, Expand cannot."
  echo "run: to capture, run this script as root, or give the program the capabilities once (again after"
  echo "     each build): sudo setcap cap_net_raw,cap_net_admin+eip $nivo"
fi

nivo_pid=
traffic_pid=
workdir=$(mktemp -d)
cleanup() {  # keeps the script's own exit status: the stopped processes' statuses are not its result
  local status=$?
  [ -z "$traffic_pid" ] || pkill -P "$traffic_pid" 2>/dev/null || true  # the traffic of this moment
  [ -z "$traffic_pid" ] || { kill "$traffic_pid" 2>/dev/null && wait "$traffic_pid" 2>/dev/null; } || true
  [ -z "$nivo_pid" ] || { kill "$nivo_pid" 2>/dev/null && wait "$nivo_pid" 2>/dev/null; } || true
  rm -rf "$workdir"
  exit "$status"
}
trap cleanup EXIT

start_nivo() {  # start_nivo ARGS...: starts nivo in the background and sets url from its first line
  # nivo promises its address as the first line of standard output; its notices (which owner source
  # names the processes, why an adapter cannot be captured) go to standard error, straight to you.
  "$nivo" --no-browser "$@" >"$workdir/nivo.out" &
  nivo_pid=$!
  url=
  for _ in $(seq 100); do
    url=$(sed -n '1s/^Nivo: \(http:[^ ]*\)$/\1/p' "$workdir/nivo.out")
    [ -n "$url" ] && break
    kill -0 "$nivo_pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ -z "$url" ]; then
    echo "run: nivo did not start; its standard output was:"
    cat "$workdir/nivo.out"
    exit 1
  fi
  head -1 "$workdir/nivo.out"
}

chromium_sandbox=()
[ "$(id -u)" -ne 0 ] || chromium_sandbox=(--no-sandbox)  # chromium's sandbox refuses to run as root

if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  start_nivo "$@"
  # The address holds the token: it reaches chromium through a file only this user can read (the
  # temporary folder is private), never on a command line that every user can list.
  printf '<!DOCTYPE html><meta charset="utf-8"><meta http-equiv="refresh" content="0;url=%s"><title>Nivo</title>\n' \
    "$url" >"$workdir/open.html"
  echo "run: the panel opens in a Chromium window on $DISPLAY; close it (or press Ctrl-C) to end nivo"
  profile="$out/chromium-profile"
  if [ ! -d "$profile/Default" ]; then
    # The page says it is Chinese: a new profile with translation off offers none over the panel.
    mkdir -p "$profile/Default"
    echo '{"translate": {"enabled": false}}' >"$profile/Default/Preferences"
  fi
  chromium "${chromium_sandbox[@]}" --user-data-dir="$profile" --no-first-run --window-size=380,600 \
    --app="file://$workdir/open.html" >/dev/null 2>&1 || true
  exit 0
fi

# No display: a short session of our own, photographed, on a port of its own so that it does not meet a
# nivo you run yourself.
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
expand=()
[ "$can_capture" -eq 0 ] || expand=(--expand lo)
start_nivo --config "$out/config" --listen "127.0.0.1:$port" "${expand[@]}" "$@"
(
  for _ in 1 2 3 4; do python3 tests/capture/loopback_traffic.py "$workdir" >/dev/null || true; done
) &
traffic_pid=$!

steps() {  # the steps of tools/panel-browser/panel_steps.mjs, one JSON object a line
  echo "{\"step\": \"open\", \"url\": \"$url\"}"
  # Capturing, the loopback adapter is expanded into its items; without the right, a click on it shows
  # why it cannot be, and both pictures show that notice.
  local show='{"step": "items", "timeoutMs": 8000}'
  [ "$can_capture" -eq 1 ] || show='{"step": "expandRefused", "adapter": "lo"}'
  echo "$show"
  echo '{"step": "wait", "ms": 1500}'
  echo "{\"step\": \"screenshot\", \"path\": \"$out/nivo-panel.png\"}"
  echo '{"step": "style", "alternative": true}'
  echo "$show"
  echo '{"step": "wait", "ms": 1500}'
  echo "{\"step\": \"screenshot\", \"path\": \"$out/nivo-panel-alt.png\"}"
  echo '{"step": "style", "alternative": false}'
  echo '{"step": "quit"}'
}
rm -f "$out/nivo-panel.png" "$out/nivo-panel-alt.png"
# The browser's answers stay beside the pictures: what the panel showed, row by row.
steps | (cd tools/panel-browser && node panel_steps.mjs) >"$out/panel-steps.json"
if grep -q '"ok":false' "$out/panel-steps.json"; then
  echo "run: the browser steps reported:"
  grep '"ok":false' "$out/panel-steps.json"
  exit 1
fi

echo
echo "nivo ran on this machine for a few seconds with a headless Chromium showing its panel:"
for picture in nivo-panel.png nivo-panel-alt.png; do
  [ -s "$out/$picture" ] || { echo "run: no picture $out/$picture"; exit 1; }
  echo "  $out/$picture"
done
echo "Run this with an X display to use the panel yourself."
