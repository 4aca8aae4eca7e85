#!/usr/bin/env bash
# Builds the reply parsers' libFuzzer target with clang into fuzz/out/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out="$root/fuzz/out"
mkdir -p "$out"
clang++ -std=c++20 -g -O1 -fno-omit-frame-pointer -ffp-contract=off \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I "$root/src" "$root"/src/json/*.cpp "$root/src/logging/log.cpp" "$root/src/util/os_error.cpp" \
  "$root/src/protocol/artnet.cpp" "$root/src/protocol/advatek.cpp" "$root/src/protocol/text.cpp" \
  "$root/src/protocol/udp_socket.cpp" "$root/fuzz/node_reply_fuzz.cpp" -lfmt \
  -o "$out/node_reply_fuzz"
