#!/usr/bin/env bash
# Builds the JSON reader's libFuzzer target with clang into fuzz/out/.
set -euo pipefail
cd "$(dirname "$0")/.."  # the sources below are named from the checkout
# src/json/file.cpp writes through util's atomic file, so its few sources come along.
fuzz/compile.sh json_reader_fuzz src/json/*.cpp src/util/atomic_file.cpp src/util/fs.cpp src/util/hex.cpp src/util/utf8.cpp \
  src/util/os_error.cpp fuzz/json_reader_fuzz.cpp -lfmt
