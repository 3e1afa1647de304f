#!/usr/bin/env bash
# Runs the committed .clang-tidy over the program's sources and tools in the linux build's compile
# database (build it first) and fails, listing the findings, when there is any.
set -uo pipefail
cd "$(dirname "$0")/.."
database=build/linux/compile_commands.json
[ -f "$database" ] || { echo "check-tidy: $database is missing (build the linux preset first)"; exit 1; }

# The sources of the program and its tools; the tests are left out (see .clang-tidy).
mapfile -t sources < <(python3 -c '
import json, os, sys
root = os.getcwd() + "/"
for entry in json.load(open(sys.argv[1])):
    path = os.path.relpath(os.path.join(entry["directory"], entry["file"]), root)
    if path.startswith(("src/", "tools/")):
        print(path)
' "$database" | sort -u)

log=$(mktemp)
trap 'rm -f "$log"' EXIT
printf '%s\n' "${sources[@]}" |
  xargs -P "$(nproc)" -n 4 clang-tidy --quiet -p build/linux 2>/dev/null >"$log"
# Code generated into the build folder (the BPF skeleton bpftool writes) is not ours to change.
findings=$(grep -E '^[^ ].*:[0-9]+:[0-9]+: (warning|error):' "$log" | grep -v "^$(pwd)/build/" | sort -u)
if [ -n "$findings" ]; then
  echo "check-tidy: findings in ${#sources[@]} files:"
  echo "$findings"
  exit 1
fi
echo "check-tidy: ${#sources[@]} files, no findings"
