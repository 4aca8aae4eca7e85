#!/usr/bin/env bash
# Compiles one libFuzzer target with clang into fuzz/out/NAME, with the flags every target shares.
#   fuzz/compile.sh NAME SOURCE... [-lLIB...]   (sources relative to the checkout)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
name=$1
shift
mkdir -p "$root/fuzz/out"
cd "$root"
clang++ -std=c++20 -g -O1 -fno-omit-frame-pointer -ffp-contract=off \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I src "$@" -o "fuzz/out/$name"
