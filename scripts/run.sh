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

if [ "$(id -u)" -ne 0 ] && ! getcap "$nivo" 2>/dev/null | grep -q cap_net_raw; then
  echo "run: nivo runs without the right to capture: adapters and meters show, Expand cannot."
  echo "run: to capture, run this script as root, or give the program the capabilities once (again after"
  echo "     each build): sudo setcap cap_net_raw,cap_net_admin+eip $nivo"
fi

nivo_pid=
traffic_pid=
workdir=$(mktemp -d)
cleanup() {
  [ -n "$traffic_pid" ] && kill "$traffic_pid" 2>/dev/null && wait "$traffic_pid" 2>/dev/null
  [ -n "$nivo_pid" ] && kill "$nivo_pid" 2>/dev/null && wait "$nivo_pid" 2>/dev/null
  rm -rf "$workdir"
}
trap cleanup EXIT

start_nivo() {  # start_nivo ARGS...: starts nivo in the background and sets url from its first line
  "$nivo" --no-browser "$@" >"$workdir/nivo.log" 2>&1 &
  nivo_pid=$!
  url=
  for _ in $(seq 100); do
    url=$(sed -n '1s/^Nivo: \(http:[^ ]*\)$/\1/p' "$workdir/nivo.log")
    [ -n "$url" ] && break
    kill -0 "$nivo_pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ -z "$url" ]; then
    echo "run: nivo did not start:"
    cat "$workdir/nivo.log"
    exit 1
  fi
  head -1 "$workdir/nivo.log"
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
start_nivo --config "$out/config" --listen "127.0.0.1:$port" --expand lo "$@"
(
  for _ in 1 2 3 4; do python3 tests/capture/loopback_traffic.py "$workdir" >/dev/null || true; done
) &
traffic_pid=$!

steps() {  # the steps of tools/panel-browser/panel_steps.mjs, one JSON object a line
  cat <<EOF
{"step": "open", "url": "$url"}
{"step": "items", "timeoutMs": 8000}
{"step": "wait", "ms": 1500}
{"step": "screenshot", "path": "$out/nivo-panel.png"}
{"step": "style", "alternative": true}
{"step": "wait", "ms": 1500}
{"step": "screenshot", "path": "$out/nivo-panel-alt.png"}
{"step": "style", "alternative": false}
{"step": "quit"}
EOF
}
rm -f "$out/nivo-panel.png" "$out/nivo-panel-alt.png"
answers=$(steps | (cd tools/panel-browser && node panel_steps.mjs))
if grep -q '"ok":false' <<<"$answers"; then
  echo "run: the browser steps reported:"
  grep '"ok":false' <<<"$answers"
fi

echo
echo "nivo ran on this machine for a few seconds with a headless Chromium showing its panel:"
for picture in nivo-panel.png nivo-panel-alt.png; do
  [ -s "$out/$picture" ] && echo "  $out/$picture"
done
echo "Run this with an X display to use the panel yourself."
