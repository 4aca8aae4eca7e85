#!/usr/bin/env bash
# Builds the JSON reader's libFuzzer target with clang into fuzz/out/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out="$root/fuzz/out"
mkdir -p "$out"
clang++ -std=c++20 -g -O1 -fno-omit-frame-pointer -ffp-contract=off \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I "$root/src" "$root"/src/json/*.cpp "$root/fuzz/json_reader_fuzz.cpp" \
  -o "$out/json_reader_fuzz"
