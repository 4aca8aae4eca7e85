#!/usr/bin/env bash
# Builds and runs the OSC decoder's fuzz target for a number of seconds (default 60).
# Usage: fuzz/osc_decode_run.sh [seconds] [extra libFuzzer flags...]
# With LUMAVANT_FUZZ_BUILT=1 the target in fuzz/out/ is run as it is (fuzz/build_all.sh made it).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
shift || true
[ "${LUMAVANT_FUZZ_BUILT:-}" = 1 ] || "$root/fuzz/osc_decode_build.sh"
out="$root/fuzz/out"
mkdir -p "$out/osc_decode_corpus"
cd "$out"
./osc_decode_fuzz -max_total_time="$seconds" -max_len=1536 -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 "$@" osc_decode_corpus "$root/fuzz/osc_decode_seeds"
