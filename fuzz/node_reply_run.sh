#!/usr/bin/env bash
# Builds and runs the reply parsers' fuzz target for a number of seconds (default 60).
# Usage: fuzz/node_reply_run.sh [seconds] [extra libFuzzer flags...]
# With LUMAVANT_FUZZ_BUILT=1 the target in fuzz/out/ is run as it is (fuzz/build_all.sh made it).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
shift || true
[ "${LUMAVANT_FUZZ_BUILT:-}" = 1 ] || "$root/fuzz/node_reply_build.sh"
corpus="$root/fuzz/out/node_reply_corpus"
mkdir -p "$corpus"
cd "$root/fuzz/out"
./node_reply_fuzz -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 "$@" "$corpus" "$root/fuzz/node_reply_seeds"
