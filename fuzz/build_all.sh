#!/usr/bin/env bash
# Builds every libFuzzer target into fuzz/out/, as many at once as there are cores.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
printf '%s\n' build.sh node_reply_build.sh osc_decode_build.sh |
  xargs -P "$(nproc)" -I{} bash "$here/{}"
