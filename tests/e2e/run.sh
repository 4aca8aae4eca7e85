#!/usr/bin/env bash
# Runs the browser tests inside a private network namespace: the studio searches for controllers
# by broadcast, so loopback carries the broadcast and multicast routes, and nothing leaves it.
#   run.sh <path of lumavant-studio>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
export LUMAVANT_STUDIO=${1:?usage: run.sh <lumavant-studio>}
exec unshare -rn bash -c '
  ip link set lo up
  ip route add broadcast 255.255.255.255 dev lo table local 2>/dev/null || true
  ip route add 224.0.0.0/4 dev lo 2>/dev/null || true
  exec node --test --test-concurrency=1 "$0"/*.test.mjs
' "$here"
