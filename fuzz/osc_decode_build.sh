#!/usr/bin/env bash
# Builds the OSC decoder's libFuzzer target with clang into fuzz/out/.
set -euo pipefail
cd "$(dirname "$0")/.."  # the sources below are named from the checkout
fuzz/compile.sh osc_decode_fuzz src/control/osc_packet.cpp src/control/osc_dispatch.cpp src/logging/log.cpp src/logging/throttle.cpp \
  fuzz/osc_decode_fuzz.cpp -lfmt
