#!/usr/bin/env bash
# Builds the OSC decoder's libFuzzer target with clang into fuzz/out/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out="$root/fuzz/out"
mkdir -p "$out"
clang++ -std=c++20 -g -O1 -fno-omit-frame-pointer -ffp-contract=off \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I "$root/src" "$root/src/control/osc_packet.cpp" "$root/src/control/osc_dispatch.cpp" \
  "$root/src/logging/log.cpp" "$root/fuzz/osc_decode_fuzz.cpp" -lfmt \
  -o "$out/osc_decode_fuzz"
