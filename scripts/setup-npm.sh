#!/usr/bin/env bash
# Installs the npm packages of tools/panel-browser exactly as its package-lock.json pins them
# (playwright-core, which drives Debian's chromium; no browser is downloaded). Idempotent: does nothing
# (and touches no network) while the installed packages match the lock file.
set -euo pipefail
dir=$(cd "$(dirname "$0")/../tools/panel-browser" && pwd)
installed_lock="$dir/node_modules/.installed-package-lock.json"
cmp -s "$dir/package-lock.json" "$installed_lock" && exit 0

if ! command -v npm >/dev/null 2>&1; then
  # Debian's nodejs comes without npm (other builds of nodejs bring their own and conflict with it).
  echo "setup: installing npm"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends npm
fi
echo "setup: installing the npm packages of tools/panel-browser"
cd "$dir"
# Packages' install scripts do not run; playwright-core needs none and must fetch no browser.
PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --ignore-scripts --no-audit --no-fund --loglevel=error
cp package-lock.json "$installed_lock"
