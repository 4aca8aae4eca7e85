#!/usr/bin/env bash
# Builds the JSON reader's libFuzzer target with clang into fuzz/out/.
set -euo pipefail
cd "$(dirname "$0")/.."  # the sources below are named from the checkout
fuzz/compile.sh json_reader_fuzz src/json/*.cpp fuzz/json_reader_fuzz.cpp
