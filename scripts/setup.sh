#!/usr/bin/env bash
# Installs every Debian package of scripts/packages.txt that is missing, and where this machine runs
# 32-bit programs also those of scripts/packages-i386.txt (32-bit Wine, for the product's own tests).
# Idempotent: does nothing (and touches no network) when all are present.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)

wanted_packages() { grep -v -E '^\s*(#|$)' "$1"; }
mapfile -t wanted < <(wanted_packages "$here/packages.txt")
if "$here/runs-32-bit.sh"; then
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    echo "setup: adding the i386 architecture"
    "${sudo_cmd[@]}" dpkg --add-architecture i386
  fi
  mapfile -t -O "${#wanted[@]}" wanted < <(wanted_packages "$here/packages-i386.txt")
fi

missing=()
for pkg in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  # tshark asks whether non-root users may capture; the default answer is fine.
  echo "wireshark-common wireshark-common/install-setuid boolean false" | "${sudo_cmd[@]}" debconf-set-selections
  "${sudo_cmd[@]}" apt-get update -q
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
# Wine reads its ANSI code page from the locale: the Windows tests run under zh_CN.UTF-8 (GBK).
if ! locale -a 2>/dev/null | grep -qi '^zh_CN\.utf8$'; then
  echo "setup: generating the zh_CN.UTF-8 locale"
  "${sudo_cmd[@]}" sed -i 's/^# *\(zh_CN.UTF-8 UTF-8\)/\1/' /etc/locale.gen 2>/dev/null || true
  grep -q '^zh_CN.UTF-8 UTF-8' /etc/locale.gen 2>/dev/null \
    || echo 'zh_CN.UTF-8 UTF-8' | "${sudo_cmd[@]}" tee -a /etc/locale.gen >/dev/null
  "${sudo_cmd[@]}" locale-gen >/dev/null
fi
# The browser test and the run command drive chromium with playwright-core from npm.
"$here/setup-npm.sh"
