#!/usr/bin/env bash
# Builds the reply parsers' libFuzzer target with clang into fuzz/out/.
set -euo pipefail
cd "$(dirname "$0")/.."  # the sources below are named from the checkout
fuzz/compile.sh node_reply_fuzz src/json/*.cpp src/logging/log.cpp src/util/os_error.cpp src/util/text.cpp \
  src/util/atomic_file.cpp src/util/fs.cpp src/util/hex.cpp src/util/utf8.cpp \
  src/protocol/artnet.cpp src/protocol/advatek.cpp src/protocol/text.cpp src/protocol/udp_socket.cpp \
  fuzz/node_reply_fuzz.cpp -lfmt
