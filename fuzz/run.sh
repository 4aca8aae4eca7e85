#!/usr/bin/env bash
# Builds and runs the JSON reader fuzz target for a number of seconds (default 60).
# Usage: fuzz/run.sh [seconds] [extra libFuzzer flags...]
# With LUMAVANT_FUZZ_BUILT=1 the target in fuzz/out/ is run as it is (fuzz/build_all.sh made it).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
shift || true
[ "${LUMAVANT_FUZZ_BUILT:-}" = 1 ] || "$root/fuzz/build.sh"
corpus="$root/fuzz/out/corpus"
mkdir -p "$corpus"
cd "$root/fuzz/out"
./json_reader_fuzz -max_total_time="$seconds" -max_len=16384 -timeout=10 -rss_limit_mb=2048 \
  -dict="$root/fuzz/json.dict" -print_final_stats=1 "$@" "$corpus" "$root/fuzz/seeds"
