#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer + AddressSanitizer + UBSan) and runs each in turn.
# Usage: scripts/fuzz.sh [SECONDS [TARGET...]] — SECONDS per target, default 600; all targets unless
# named: packet_classifier, zip_extractor, xml_path, ip_echo_reply, update_reply, panel_request.
# Crashing inputs land in build/fuzz/crashes/TARGET/; keep each one in tests/fixtures/fuzz/ (the
# classifier's) or tests/fixtures/fuzz/TARGET/, whose regression tests run it on every test run.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(packet_classifier zip_extractor xml_path ip_echo_reply update_reply panel_request)
out=${NIVO_FUZZ_DIR:-build/fuzz}
mkdir -p "$out/objects"

command -v clang++ >/dev/null || { echo "fuzz.sh: clang++ is not installed (scripts/setup.sh)"; exit 1; }

flags=(-std=c++20 -g -O1 -fsanitize=address,undefined -fno-sanitize-recover=undefined -Isrc -I. -Iresources)

# The program's portable code and its Linux layer, compiled once for all targets (libpcap's backend,
# the web panel's HTTP library glue and the Windows files stay out).
# The panel's templates and pictures, compiled in as the build does.
cmake -DBASE=resources/panel "-DINPUTS=$(ls resources/panel/*.htm resources/panel/pictures/*.gif resources/panel/pictures/*.jpg | paste -sd';')" \
  -DOUTPUT="$out/panel_resources_embedded.cpp" -P cmake/embed_files.cmake
sources=("$out/panel_resources_embedded.cpp")
for file in src/base/*.cpp src/settings/*.cpp src/http/*.cpp src/model/*.cpp src/capture/*.cpp \
  src/update/*.cpp src/panel/*.cpp src/history/*.cpp src/web/*.cpp; do
  case "$file" in *_win32.cpp|src/capture/*_linux.cpp|src/web/web_server_linux.cpp) continue ;; esac
  sources+=("$file")
done
printf '%s\n' "${sources[@]}" | xargs -P "${NIVO_FUZZ_JOBS:-2}" -I{} sh -c \
  'clang++ "$@" -fsanitize=fuzzer-no-link -c {} -o "'"$out"'/objects/$(echo {} | tr / _).o"' _ "${flags[@]}"
rm -f "$out/libnivo_fuzz.a"
ar rcs "$out/libnivo_fuzz.a" "$out"/objects/*.o

# Seeds: the frames of the small captures of the tests (read by the program's own capture file
# reader) for the classifier, the test archives for the extractor, fuzz/seeds/TARGET for the others.
seed()
{
  local target=$1 corpus="$out/corpus/$1"
  mkdir -p "$corpus"
  [ -z "$(ls -A "$corpus")" ] || return 0
  case "$target" in
    packet_classifier)
      clang++ -std=c++20 -O1 -Isrc -I. fuzz/corpus_seeds.cpp src/capture/pcap_file.cpp -o "$out/corpus_seeds"
      "$out/corpus_seeds" "$corpus" tests/fixtures/pcap/*.pcap ;;
    zip_extractor) cp tests/fixtures/zip/*.zip "$corpus/" ;;
    *) cp fuzz/seeds/"$target"/* "$corpus/" ;;
  esac
}

for target in "${targets[@]}"; do
  clang++ "${flags[@]}" -fsanitize=fuzzer "fuzz/${target}_fuzz.cpp" "$out/libnivo_fuzz.a" \
    -lz -lexpat -lsqlite3 -lpthread -ldl -o "$out/${target}_fuzz"
  seed "$target"
done

for target in "${targets[@]}"; do
  mkdir -p "$out/crashes/$target"
  echo "== $target: $seconds s"
  max_len=65536 # archives and replies; frames are short
  [ "$target" != packet_classifier ] || max_len=4096
  "$out/${target}_fuzz" "$out/corpus/$target" -max_total_time="$seconds" -max_len="$max_len" -rss_limit_mb=2048 \
    -artifact_prefix="$out/crashes/$target/" -print_final_stats=1
done
