#!/usr/bin/env bash
# Builds and runs the OSC decoder's fuzz target for a number of seconds (default 60).
# Usage: fuzz/osc_decode_run.sh [seconds] [extra libFuzzer flags...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
shift || true
out="$root/fuzz/out"
mkdir -p "$out/osc_decode_corpus"
clang++ -std=c++20 -g -O1 -fno-omit-frame-pointer -ffp-contract=off \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I "$root/src" "$root/src/control/osc_packet.cpp" "$root/src/control/osc_dispatch.cpp" \
  "$root/src/logging/log.cpp" "$root/fuzz/osc_decode_fuzz.cpp" -lfmt \
  -o "$out/osc_decode_fuzz"
cd "$out"
./osc_decode_fuzz -max_total_time="$seconds" -max_len=1536 -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 "$@" osc_decode_corpus "$root/fuzz/osc_decode_seeds"
