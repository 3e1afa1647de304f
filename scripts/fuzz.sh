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

# Seeds: the frames of the small captures of the tests (mode byte 1 = Ethernet II frame).
if [ -z "$(ls -A "$out/corpus")" ]; then
  python3 - "$out/corpus" tests/fixtures/pcap/*.pcap <<'PY'
import struct, sys, os
out = sys.argv[1]
n = 0
for path in sys.argv[2:]:
    data = open(path, 'rb').read()
    if len(data) < 24:
        continue
    endian = '<' if data[0] in (0xd4, 0x4d) else '>'
    if struct.unpack(endian + 'I', data[20:24])[0] != 1:
        continue
    pos = 24
    while pos + 16 <= len(data):
        caplen = struct.unpack(endian + 'I', data[pos + 8:pos + 12])[0]
        frame = data[pos + 16:pos + 16 + caplen]
        pos += 16 + caplen
        n += 1
        open(os.path.join(out, 'seed%04d' % n), 'wb').write(bytes([1]) + frame)
        if len(frame) > 14:
            open(os.path.join(out, 'seed%04dp' % n), 'wb').write(bytes([2]) + frame[14:])
PY
  printf '\x03http 80/tcp\nx 1/udp # c\n' > "$out/corpus/ports"
  printf '\x04http 80 tcp\nx 1-2 udp\n' > "$out/corpus/services"
fi

"$out/packet_classifier_fuzz" "$out/corpus" -max_total_time="$seconds" -max_len=4096 \
  -artifact_prefix="$out/crashes/" -print_final_stats=1
