#!/usr/bin/env bash
# The product must load on Windows 2000: every function Nivo.exe imports statically is one that
# Windows 2000 has. Compares the program's import table with scripts/allowed-imports.txt and fails on
# any import not in it; newer functions are looked up at run time instead.
#   check-imports.sh [path of Nivo.exe]
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
program=${1:-$root/build/win32/bin/Nivo.exe}
allowed=$root/scripts/allowed-imports.txt

imports=$(i686-w64-mingw32-objdump -p "$program" | awk '
  /^\tDLL Name:/ { dll = tolower($3); next }
  /^\tvma:/ { next }
  dll != "" && /^\t[0-9a-f]+\t/ { print dll "!" $NF }' | sort -u) || {
  echo "check-imports: cannot read the import table of $program"
  exit 1
}
[ -n "$imports" ] || { echo "check-imports: $program imports nothing?"; exit 1; }

unlisted=$(comm -23 <(echo "$imports") <(grep -v -E '^\s*(#|$)' "$allowed" | sort -u))
if [ -n "$unlisted" ]; then
  echo "check-imports: Nivo.exe imports functions that are not in scripts/allowed-imports.txt:"
  echo "$unlisted" | sed 's/^/  /'
  echo "Look up any function newer than Windows 2000 at run time. Add one to the list only knowing"
  echo "that Windows 2000 has it."
  exit 1
fi
echo "check-imports: all $(echo "$imports" | wc -l) imports of Nivo.exe are in the allowed list"
