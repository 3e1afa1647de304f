#!/usr/bin/env bash
# Renders the panel preview: writes OUT_DIR/panel.html and OUT_DIR/panel-alt.html with tools/panel-preview
# and takes screenshots of them with a headless Chromium as OUT_DIR/panel.png and OUT_DIR/panel-alt.png.
# Installs what is missing (Chromium included) through scripts/setup.sh.
set -euo pipefail
if [ $# -ne 1 ]; then
  echo "usage: $0 OUT_DIR" >&2
  exit 2
fi
root=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$1"
out=$(cd "$1" && pwd)

command -v chromium >/dev/null 2>&1 || "$root/scripts/setup.sh"

cd "$root"
[ -f build/linux/build.ninja ] || cmake --preset linux >/dev/null
cmake --build --preset linux --target panel-preview >/dev/null
build/linux/tools/panel-preview/panel-preview "$out"

profile=$(mktemp -d)
trap 'rm -rf "$profile"' EXIT
for name in panel panel-alt; do
  # The panel is 358 pixels wide; the height leaves room below the page's bottom border.
  chromium --headless --no-sandbox --disable-gpu --disable-background-networking --disable-component-update \
    --disable-sync --no-first-run --user-data-dir="$profile/$name" --hide-scrollbars \
    --window-size=358,420 --screenshot="$out/$name.png" "file://$out/$name.html" >/dev/null 2>&1
  [ -s "$out/$name.png" ] || { echo "render-panel-preview: no screenshot of $name" >&2; exit 1; }
  echo "$out/$name.png"
done
