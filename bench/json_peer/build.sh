#!/bin/sh
# Builds serde-whole offline against Debian's packaged crates (librust-serde-json-dev,
# librust-serde-derive-dev), in a scratch copy so nothing is generated beside the sources.
#   bench/json_peer/build.sh OUT_BINARY
set -eu
here=$(cd "$(dirname "$0")" && pwd)
out=$1
crate=$(dpkg -L librust-serde-json-dev | grep -m1 '/serde_json-[0-9][^/]*$')
registry=$(dirname "$crate")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cp -r "$here/Cargo.toml" "$here/src" "$scratch/"
(cd "$scratch" && cargo build --offline --release --quiet \
  --config "source.crates-io.replace-with='debian'" \
  --config "source.debian.directory='$registry'")
cp "$scratch/target/release/serde-whole" "$out"
