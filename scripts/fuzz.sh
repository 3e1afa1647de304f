#!/usr/bin/env bash
# Builds the classifier fuzz target with clang (libFuzzer + AddressSanitizer + UBSan) and runs it.
# Usage: scripts/fuzz.sh [SECONDS] — default 600. Crashing inputs land in build/fuzz/crashes/; keep each
# one in tests/fixtures/fuzz/, where tests/capture/fuzz_regression_test.cpp runs it on every test run.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
out=${NIVO_FUZZ_DIR:-build/fuzz}
mkdir -p "$out/corpus" "$out/crashes"

command -v clang++ >/dev/null || { echo "fuzz.sh: clang++ is not installed (scripts/setup.sh)"; exit 1; }

sources=()
for file in src/base/*.cpp src/settings/*.cpp src/http/*.cpp src/model/*.cpp src/capture/*.cpp; do
  case "$file" in *_win32.cpp|src/capture/*_linux.cpp) continue ;; esac
  sources+=("$file")
done

clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -Isrc -I. fuzz/packet_classifier_fuzz.cpp "${sources[@]}" -lpthread -ldl -o "$out/packet_classifier_fuzz"

# Seeds: the frames of the small captures of the tests, read by the program's own capture file reader.
if [ -z "$(ls -A "$out/corpus")" ]; then
  clang++ -std=c++20 -O1 -Isrc -I. fuzz/corpus_seeds.cpp src/capture/pcap_file.cpp -o "$out/corpus_seeds"
  "$out/corpus_seeds" "$out/corpus" tests/fixtures/pcap/*.pcap
fi

"$out/packet_classifier_fuzz" "$out/corpus" -max_total_time="$seconds" -max_len=4096 \
  -artifact_prefix="$out/crashes/" -print_final_stats=1
