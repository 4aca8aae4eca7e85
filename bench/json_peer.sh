#!/usr/bin/env bash
# The device-list figures of json_bench beside serde_json's (the peer program in ../shared/refs), in one
# run: both pinned to the same core, taking turns for a number of rounds, on the same document. Prints
# MB/s of each side (the best and the median round) and the ratio ours / peer.
#
#   bench/json_peer.sh JSON_BENCH PEER_BIN DOC.json DOC_COMPACT.json [core] [rounds]
#
# The peer reads DOC.json (and DOC_COMPACT.json for the compact read) and writes both layouts; json_bench
# reads the same files (LUMAVANT_DEVICE_LIST) and writes the list it read.
set -euo pipefail
bench=$1 peer=$2 doc=$3 compact=$4 core=${5:-2} rounds=${6:-5}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
for r in $(seq "$rounds"); do
  taskset -c "$core" "$peer" --bench "$doc" 10 >>"$out/peer.txt"
  taskset -c "$core" "$peer" --bench "$compact" 10 | sed 's/^serde read /serde read_compact /' >>"$out/peer.txt"
  LUMAVANT_DEVICE_LIST=$doc taskset -c "$core" "$bench" --benchmark_filter=DeviceList \
    --benchmark_min_time=1 --benchmark_format=json >"$out/ours_$r.json" 2>/dev/null
done
python3 - "$out" "$rounds" <<'EOF'
import json, re, statistics, sys
out, rounds = sys.argv[1], int(sys.argv[2])
peer = {}
for line in open(f"{out}/peer.txt"):
    m = re.match(r"serde (\S+)\s+bytes=\d+ .*mbps_at_min=([\d.]+) mbps_at_median=([\d.]+)", line)
    if m:
        peer.setdefault(m.group(1), []).append((float(m.group(2)), float(m.group(3))))
ours = {}
for r in range(1, rounds + 1):
    for b in json.load(open(f"{out}/ours_{r}.json"))["benchmarks"]:
        ours.setdefault(b["name"].split("/")[0], []).append(b["MB/s"])
rows = [("read indented", "BM_DeviceListTypedRead", "read"),
        ("read compact", "BM_DeviceListTypedReadCompact", "read_compact"),
        ("write indented", "BM_DeviceListIndentedWrite", "write_pretty"),
        ("write compact", "BM_DeviceListCompactWrite", "write_compact")]
print(f"{'':16}{'ours MB/s':>20}{'serde MB/s':>20}{'ratio':>16}")
print(f"{'':16}{'best / median':>20}{'best / median':>20}{'best / median':>16}")
for label, ours_name, peer_name in rows:
    o = ours.get(ours_name, [0.0])
    p = peer.get(peer_name, [(0.0, 0.0)])
    ob, om = max(o), statistics.median(o)
    pb, pm = max(x[0] for x in p), statistics.median(x[1] for x in p)
    ratio = lambda a, b: a / b if b else float("nan")
    print(f"{label:16}{ob:>11.0f} / {om:<6.0f}{pb:>11.0f} / {pm:<6.0f}{ratio(ob, pb):>9.2f} / {ratio(om, pm):<5.2f}")
EOF
