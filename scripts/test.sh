#!/usr/bin/env bash
# Installs what is missing, checks the formatting, builds all three presets, runs clang-tidy over the
# linux build, and runs the linux tests natively, the win64 tests under Wine and, where the machine runs
# 32-bit programs, the win32 tests (the product's own build) under 32-bit Wine. Prints each suite's
# summary; exits non-zero on any failure.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

scripts/setup.sh || { echo "test.sh: setup failed"; exit 1; }

status=0
step() { echo; echo "==== $*"; }

step "formatting"
scripts/check-format.sh || status=1

for preset in linux win32 win64; do
  step "configure and build: $preset"
  if [ ! -f "build/$preset/build.ninja" ]; then
    cmake --preset "$preset" >/dev/null || { echo "configure $preset failed"; exit 1; }
  fi
  cmake --build --preset "$preset" || { echo "build $preset failed"; exit 1; }
done

step "clang-tidy on the linux build"
scripts/check-tidy.sh || status=1

step "Nivo.exe: a 32-bit program that imports only what Windows 2000 has"
file "build/win32/bin/Nivo.exe" | grep -q 'PE32 executable (GUI) Intel 80386' \
  || { echo "Nivo.exe is not a 32-bit GUI program"; status=1; }
scripts/check-imports.sh build/win32/bin/Nivo.exe || status=1

summarize() {  # the summary lines of every test program ctest ran
  local log="build/$1/Testing/Temporary/LastTest.log"
  [ -f "$log" ] && grep -E '^\[  (PASSED|FAILED|SKIPPED) +\]|^\[==========\] [0-9]+ tests? from [0-9]+ test suites? ran|check: (PASSED|FAILED)' "$log"
}

test_presets=(linux win64)
if scripts/runs-32-bit.sh; then
  test_presets+=(win32)
else
  skipped_win32="tests: win32 not run: this machine does not run 32-bit programs (Exec format error)"
fi

for preset in "${test_presets[@]}"; do
  step "tests: $preset"
  if ctest --preset "$preset"; then
    summarize "$preset"
  else
    summarize "$preset"
    echo "tests of $preset FAILED"
    status=1
  fi
done

[ -z "${skipped_win32:-}" ] || { echo; echo "$skipped_win32"; }

echo
[ "$status" -eq 0 ] && echo "ALL TESTS PASSED" || echo "SOME TESTS FAILED"
exit "$status"
