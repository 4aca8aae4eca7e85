#!/usr/bin/env bash
# The device-list figures of json_bench beside serde_json's, in one run, on the same documents, both
# sides pinned to the same core and taking turns for a number of rounds:
# - the loop rows: MB/s of the typed read and of both writes in a loop (json_bench against the peer
#   program in ../shared/refs/serde-bench), best and median round, and the ratio ours / peer;
# - the whole-process rows: one open-and-save as a user meets it, each side a whole process that reads
#   the file as typed records (ours with json::parse_file, which hands the file's pages back as the
#   reader passes them; serde reads the file into a string and parses that), saves it compact and then
#   indented (atomically, fsynced) and exits (build/bench/json_whole against bench/json_peer/'s
#   serde-whole). Wall time, CPU time (user + system) and peak RSS (through GNU time, package "time")
#   of each process, medians over the rounds with their spread (min..max), and the speed ratio serde
#   time / our time of each round (>1: ours is faster);
# - the first and the tenth compact save of one process (json_whole and serde-whole --writes 10).
#
#   bench/json_peer.sh JSON_BENCH PEER_BIN DOC.json DOC_COMPACT.json [core] [rounds]
#
# PEER_BIN is the loop peer (../shared/refs/serde-bench, built as its README says). serde-whole is built
# from bench/json_peer/ (bench/json_peer/build.sh, Debian's packaged serde crates) into the folder of
# JSON_BENCH, once. The saves go to a fresh folder in /dev/shm when there is one, so that the rows
# measure the two programs rather than the disk (an fsync there costs nothing); LUMAVANT_PEER_OUT names
# another parent folder (a disk folder adds the same fsync and rename time to both sides).
# json_bench reads the same files (LUMAVANT_DEVICE_LIST) and writes the list it read.
set -euo pipefail
bench=$1 peer=$2 doc=$3 compact=$4 core=${5:-2} rounds=${6:-5}
here=$(cd "$(dirname "$0")" && pwd)
bindir=$(dirname "$bench")
whole=$bindir/json_whole
serde_whole=$bindir/serde-whole
if [ ! -x "$serde_whole" ] || [ -n "$(find "$here/json_peer" -newer "$serde_whole" -type f)" ]; then
  "$here/json_peer/build.sh" "$serde_whole"
fi
out=$(mktemp -d)
parent=${LUMAVANT_PEER_OUT:-$( [ -d /dev/shm ] && echo /dev/shm || echo "${TMPDIR:-/tmp}")}
saves=$(mktemp -d "$parent/json-peer-XXXXXX")
trap 'rm -rf "$out" "$saves"' EXIT

for r in $(seq "$rounds"); do
  taskset -c "$core" "$peer" --bench "$doc" 10 >>"$out/peer.txt"
  taskset -c "$core" "$peer" --bench "$compact" 10 | sed 's/^serde read /serde read_compact /' >>"$out/peer.txt"
  LUMAVANT_DEVICE_LIST=$doc taskset -c "$core" "$bench" --benchmark_filter=DeviceList \
    --benchmark_min_time=1 --benchmark_format=json >"$out/ours_$r.json" 2>/dev/null
done

python3 - "$out" "$rounds" "$core" "$whole" "$serde_whole" "$doc" "$compact" "$saves" <<'EOF'
import json, os, re, statistics, subprocess, sys, time
out, rounds, core, whole, serde_whole, doc, compact, saves = sys.argv[1:9]
rounds = int(rounds)
ratio = lambda a, b: a / b if b else float("nan")

# --- the loop rows ---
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
print("loop (one operation repeated in a warm process)")
print(f"{'':18}{'ours MB/s':>20}{'serde MB/s':>20}{'ratio':>16}")
print(f"{'':18}{'best / median':>20}{'best / median':>20}{'best / median':>16}")
for label, ours_name, peer_name in rows:
    o = ours.get(ours_name, [0.0])
    p = peer.get(peer_name, [(0.0, 0.0)])
    ob, om = max(o), statistics.median(o)
    pb, pm = max(x[0] for x in p), statistics.median(x[1] for x in p)
    print(f"{label:18}{ob:>11.0f} / {om:<6.0f}{pb:>11.0f} / {pm:<6.0f}{ratio(ob, pb):>9.2f} / {ratio(om, pm):<5.2f}")

# --- the whole-process rows ---
def run(argv):
    """Wall seconds, CPU seconds and peak RSS (KiB) of one process. The peak comes from GNU time,
    whose child starts small: a child forked from this script would keep the script's own peak
    through its exec."""
    rss_file = f"{out}/rss"
    t0 = time.perf_counter()
    proc = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", rss_file, "taskset", "-c", core] + argv,
                            stdout=subprocess.PIPE)
    text = proc.stdout.read()
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - t0
    if status != 0:
        sys.exit(f"{argv[0]} failed ({status})")
    return wall, usage.ru_utime + usage.ru_stime, int(open(rss_file).read().split()[-1]), text.decode()

def same_files(a, b):
    for name in ("compact.json", "indented.json"):
        if open(f"{a}/{name}", "rb").read() != open(f"{b}/{name}", "rb").read():
            sys.exit(f"the two programs saved different {name}")

os.makedirs(f"{saves}/ours", exist_ok=True)
os.makedirs(f"{saves}/serde", exist_ok=True)
docs = [("open+save indented", doc), ("open+save compact", compact)]
whole_rows = {label: {"ours": [], "serde": []} for label, _ in docs}
first = {"ours": [], "serde": []}
for r in range(rounds):
    for label, path in docs:
        sides = [("ours", whole), ("serde", serde_whole)]
        if r % 2:
            sides.reverse()
        for side, program in sides:
            whole_rows[label][side].append(run([program, path, f"{saves}/{side}"])[:3])
    same_files(f"{saves}/ours", f"{saves}/serde")
    for side, program in (("ours", whole), ("serde", serde_whole)):
        text = run([program, "--writes", "10", compact, f"{saves}/{side}"])[3]
        mbps = [float(m.group(1)) for m in re.finditer(r"write_compact \d+ .*mbps=([\d.]+)", text)]
        first[side].append((mbps[0], mbps[-1]))

def spread(xs, fmt):
    return f"{fmt.format(statistics.median(xs))} ({fmt.format(min(xs))}..{fmt.format(max(xs))})"

print()
print(f"whole process ({rounds} rounds, alternated; median (min..max); speed = serde time / our time)")
print(f"{'':20}{'ours ms':>22}{'serde ms':>22}{'speed':>20}{'ours/serde CPU':>22}{'ours MiB':>10}{'serde MiB':>10}{'RSS ratio':>10}")
for label, _ in docs:
    o, p = whole_rows[label]["ours"], whole_rows[label]["serde"]
    speed = [ratio(b[0], a[0]) for a, b in zip(o, p)]
    cpu = [ratio(b[1], a[1]) for a, b in zip(o, p)]
    rss_o = statistics.median(a[2] for a in o) / 1024
    rss_p = statistics.median(b[2] for b in p) / 1024
    print(f"{label:20}{spread([a[0] * 1e3 for a in o], '{:.0f}'):>22}{spread([b[0] * 1e3 for b in p], '{:.0f}'):>22}"
          f"{spread(speed, '{:.2f}'):>20}{spread(cpu, '{:.2f}'):>22}{rss_o:>10.1f}{rss_p:>10.1f}{ratio(rss_o, rss_p):>10.2f}")

print()
print("compact save in one process, MB/s: first and tenth (median (min..max))")
for side in ("ours", "serde"):
    f = [x[0] for x in first[side]]
    t = [x[1] for x in first[side]]
    print(f"{side:8} first {spread(f, '{:.0f}'):>18}   tenth {spread(t, '{:.0f}'):>18}"
          f"   first/tenth {spread([a / b for a, b in first[side]], '{:.2f}')}")
print(f"first save, ours / serde: {spread([a[0] / b[0] for a, b in zip(first['ours'], first['serde'])], '{:.2f}')}")
EOF
