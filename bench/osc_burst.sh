#!/usr/bin/env bash
# A burst of OSC cues beside the output (a benchmark, not a test).
#
#   bench/osc_burst.sh [build-dir]      (needs e2e_tests built, and unshare for a private network)
#
# A headless studio holds one show cue of about OSC_BURST_MIB MiB (default 8, the sequence bound);
# one sender fires it 10,800 times in 4 s (200 datagrams, each a bundle of 54 /lumavant/cue/1/go).
# Reported: how long a brightness message sent right after the burst takes to act, beside the same
# message on the idle studio (the floor), and the frame rate's lowest and mean per-second figure
# idle (the floor), during the burst and in the 3 s after it, with the studio's resident memory.
# Aims: the brightness within 100 ms, the frame rate during and after at least 55.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
[ -x "$build/tests/e2e_tests" ] || { echo "osc_burst: $build/tests/e2e_tests is not built" >&2; exit 1; }
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
for round in 1 2 3; do
  LUMAVANT_OSC_BURST_MIB=${OSC_BURST_MIB:-8} LUMAVANT_E2E_OSC_INSIDE=1 \
    unshare -rn "$build/tests/e2e_tests" --gtest_filter='OscEndToEndInside.ABurstOfCuesHoldsUpNothingBehindIt' |
    sed -n "s/^osc burst: /round $round: /p"
done
