#!/usr/bin/env bash
# Load on the REST control API of a headless studio, on loopback (a benchmark, not a test).
#
#   bench/rest_load.sh [build-dir]        (needs wrk and python3; scripts/setup installs them)
#
# The studio runs pinned to two cores (STUDIO_CPUS, default 0,1) and wrk to two others (WRK_CPUS,
# default 2,3). Three rounds, each of 10 s per route with 32 connections: the page "/" (the server's
# floor: routing and writing, no API work; every API request pays at least that), "/api/status" (one render-loop round trip per batch) and
# GET "/api/brightness". It reports requests per second, the ratio to the floor of the same round,
# answers other than 2xx, the studio's resident memory after each round, and how the IPC bridge
# answered a command every 100 ms throughout. Targets: status >= 1,500/s, brightness >= 10,000/s,
# no non-2xx, resident memory within 5 MiB from the first round to the last, the bridge answering.
# Then the window's greet beside a mixed flood of 200 REST clients (p99 and max under 100 ms), and
# new clients beside 40 (bridge) and 80 (REST) clients that never read (each served within 1 s).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
studio="$build/lumavant-studio"
studio_cpus=${STUDIO_CPUS:-0,1}
wrk_cpus=${WRK_CPUS:-2,3}
seconds=${SECONDS_PER_RUN:-10}
[ -x "$studio" ] || { echo "rest_load: $studio is not built" >&2; exit 1; }
command -v wrk >/dev/null || { echo "rest_load: wrk is missing (scripts/setup)" >&2; exit 1; }

work=$(mktemp -d /tmp/lv-rest-load-XXXXXX)
mkdir -p "$work/data" "$work/xdg"
printf '%s' '{"rest":{"enabled":true,"port":0}}' >"$work/data/control.json"
studio_pid=""
ipc_pid=""
greet_pid=""
cleanup() {
  [ -n "$greet_pid" ] && kill "$greet_pid" 2>/dev/null || true
  [ -n "$ipc_pid" ] && kill "$ipc_pid" 2>/dev/null || true
  [ -n "$studio_pid" ] && kill "$studio_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

LUMAVANT_DATA_DIR="$work/data" XDG_RUNTIME_DIR="$work/xdg" \
  taskset -c "$studio_cpus" "$studio" --headless --ipc-port 0 >"$work/stdout" 2>"$work/stderr" &
studio_pid=$!
for _ in $(seq 1 300); do
  grep -q '^LUMAVANT_IPC ' "$work/stdout" 2>/dev/null && grep -q 'REST control API started' "$work/data/app.log" 2>/dev/null && break
  sleep 0.1
done
read -r _ ipc_url ipc_token < <(grep '^LUMAVANT_IPC ' "$work/stdout")
ipc_port=${ipc_url##*:}
ipc_port=${ipc_port%%/*}
rest_port=$(sed -n 's|.*REST control API started on http://[^:]*:\([0-9]*\)/api.*|\1|p' "$work/data/app.log" | head -n 1)
[ -n "$rest_port" ] || { echo "rest_load: the REST API did not start" >&2; cat "$work/data/app.log" >&2; exit 1; }
base="http://127.0.0.1:$rest_port"

# One WebSocket to the IPC bridge that invokes `cmd` every 100 ms, one call at a time, reading the
# events that come on the way as the window does; writes one line per answer (latency in ms) until
# it is stopped.
cat >"$work/ipc_client.py" <<'PY'
import base64, json, os, socket, struct, sys, time
port, token, cmd, args = int(sys.argv[1]), sys.argv[2], sys.argv[3], json.loads(sys.argv[4])
s = socket.create_connection(("127.0.0.1", port))
key = base64.b64encode(os.urandom(16)).decode()
s.sendall((f"GET /ipc HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           f"Sec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n"
           f"Sec-WebSocket-Protocol: lumavant-ipc.v1, auth.{token}\r\n\r\n").encode())
head = b""
while b"\r\n\r\n" not in head:
    head += s.recv(1)
if b" 101 " not in head.split(b"\r\n")[0]:
    print("handshake refused", head[:80]); sys.exit(1)
def exact(n):
    out = b""
    while len(out) < n:
        part = s.recv(n - len(out))
        if not part: raise EOFError
        out += part
    return out
def read_text():
    while True:
        b0, b1 = exact(2)
        n = b1 & 0x7F
        if n == 126: n = struct.unpack(">H", exact(2))[0]
        elif n == 127: n = struct.unpack(">Q", exact(8))[0]
        data = exact(n)
        if b0 & 0x0F == 1: return data.decode()
def send_text(text):
    data, mask = text.encode(), os.urandom(4)
    header = bytes([0x81]) + (bytes([0x80 | len(data)]) if len(data) < 126 else bytes([0x80 | 126]) + struct.pack(">H", len(data)))
    s.sendall(header + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(data)))
n = 0
while True:
    n += 1
    start = time.monotonic()
    send_text(json.dumps({"t": "invoke", "id": n, "cmd": cmd, "args": args}))
    while True:
        reply = json.loads(read_text())
        if reply.get("t") == "reply" and reply.get("id") == n: break
    print(f"{(time.monotonic() - start) * 1000:.2f} {'ok' if reply.get('ok') else 'error'}", flush=True)
    time.sleep(0.1)
PY
ipc_client() { python3 "$work/ipc_client.py" "$ipc_port" "$ipc_token" "$@"; }
# "p99 max" of the latencies in a client's log.
latency_figures() {
  awk '{print $1}' "$1" | sort -g | awk '{v[NR] = $1} END {if (NR == 0) {print "? ?"; exit} i = int(NR * 0.99); if (i < 1) i = 1; printf "%.1f %.1f\n", v[i], v[NR]}'
}

ipc_client get_master_brightness '{}' >"$work/ipc.log" 2>&1 &
ipc_pid=$!

rss_kib() { awk '/^VmRSS:/ {print $2}' "/proc/$studio_pid/status"; }

# wrk for one route: "requests/s non-2xx"
load() {
  local out
  out=$(taskset -c "$wrk_cpus" wrk -t2 -c32 -d"${seconds}s" --latency "$base$1")
  local rate errors
  rate=$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")
  errors=$(awk '/Non-2xx or 3xx responses:/ {print $5}' <<<"$out")
  echo "$rate ${errors:-0}"
}

echo "rest_load: studio on cores $studio_cpus, wrk on cores $wrk_cpus, 32 connections, ${seconds}s per route"
echo "rest_load: load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
first_rss=""
failed=0
for round in 1 2 3; do
  read -r floor floor_errors < <(load /)
  read -r status status_errors < <(load /api/status)
  read -r bright bright_errors < <(load /api/brightness)
  rss=$(rss_kib)
  [ -z "$first_rss" ] && first_rss=$rss
  printf 'round %d: page %8.0f/s | status %8.0f/s (%.2f of page, non-2xx %s) | brightness %8.0f/s (%.2f of page, non-2xx %s) | RSS %d KiB\n' \
    "$round" "$floor" "$status" "$(awk -v a="$status" -v b="$floor" 'BEGIN {print a / b}')" "$status_errors" \
    "$bright" "$(awk -v a="$bright" -v b="$floor" 'BEGIN {print a / b}')" "$bright_errors" "$rss"
  if [ "$floor_errors" != 0 ] || [ "$status_errors" != 0 ] || [ "$bright_errors" != 0 ]; then failed=1; fi
  if awk -v s="$status" -v b="$bright" 'BEGIN {exit !(s < 1500 || b < 10000)}'; then failed=1; fi
done
last_rss=$(rss_kib)
growth=$(( last_rss - first_rss ))
echo "rest_load: RSS growth from round 1 to round 3: ${growth} KiB (limit 5120)"
(( growth > 5120 )) && failed=1

kill "$ipc_pid" 2>/dev/null || true
wait "$ipc_pid" 2>/dev/null || true
ipc_pid=""
answers=$(grep -c ' ok$' "$work/ipc.log" || true)
errors=$(grep -vc ' ok$' "$work/ipc.log" || true)
worst=$(awk '{print $1}' "$work/ipc.log" | sort -g | tail -n 1)
echo "rest_load: IPC bridge answered $answers calls during the load (other lines: $errors), slowest ${worst:-?} ms"
(( answers == 0 || errors > 0 )) && failed=1
# The window beside a mixed REST flood: 200 keep-alive clients, two thirds GET /api/status, one third
# POST /api/brightness with changing values (each one an event to every IPC connection). The
# bridge's greet, every 100 ms, first without the flood, then during it. Target: p99 and max under
# 100 ms during the flood.
cat >"$work/mixed.lua" <<'LUA'
local n = 0
request = function()
  n = n + 1
  if n % 3 == 0 then
    return wrk.format("POST", "/api/brightness?value=0." .. string.format("%03d", n % 1000), {["Content-Length"] = "0"}, "")
  end
  return wrk.format("GET", "/api/status")
end
LUA
ipc_client greet '{"name":"bench"}' >"$work/greet_quiet.log" 2>&1 &
greet_pid=$!
sleep "$seconds"
kill "$greet_pid" 2>/dev/null || true
wait "$greet_pid" 2>/dev/null || true
ipc_client greet '{"name":"bench"}' >"$work/greet_flood.log" 2>&1 &
greet_pid=$!
flood=$(taskset -c "$wrk_cpus" wrk -t2 -c200 -d"${seconds}s" -s "$work/mixed.lua" "$base")
kill "$greet_pid" 2>/dev/null || true
wait "$greet_pid" 2>/dev/null || true
read -r quiet_p99 quiet_max < <(latency_figures "$work/greet_quiet.log")
read -r flood_p99 flood_max < <(latency_figures "$work/greet_flood.log")
flood_rate=$(awk '/^Requests\/sec:/ {print $2}' <<<"$flood")
printf 'bridge greet: without a flood p99 %s ms, max %s ms | during 200 mixed REST clients (%.0f/s) p99 %s ms, max %s ms (%s answers)\n' \
  "$quiet_p99" "$quiet_max" "$flood_rate" "$flood_p99" "$flood_max" "$(grep -c ' ok$' "$work/greet_flood.log" || true)"
if awk -v p="$flood_p99" -v m="$flood_max" 'BEGIN {exit !(p == "?" || p >= 100 || m >= 100)}'; then failed=1; fi

# Clients that pipeline requests and never read: 40 on the bridge (30 GETs of the UI bundle each),
# then 80 on REST (400 GETs of the page each). Meanwhile a new client every 250 ms for 6 s, each
# trying until it is served (503s retried at once). Target: every one served within 1 s.
cat >"$work/non_readers.py" <<'PY'
import re, socket, sys, time, urllib.request
port, count, each, path = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
host = f"127.0.0.1:{port}"
if path == "bundle":
    page = urllib.request.urlopen(f"http://{host}/", timeout=10).read().decode()
    path = re.search(r'src="(/[^"]+\.js)"', page).group(1)
stuck = []
for _ in range(count):
    c = socket.socket()
    c.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    c.connect(("127.0.0.1", port))
    c.sendall(f"GET {path} HTTP/1.1\r\nHost: {host}\r\n\r\n".encode() * each)
    stuck.append(c)
def served_after():
    start = time.monotonic()
    while time.monotonic() - start < 30:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=10) as c:
                c.sendall(f"GET / HTTP/1.1\r\nHost: {host}\r\nConnection: close\r\n\r\n".encode())
                answer = c.recv(64)
            if answer.startswith(b"HTTP/1.1 ") and not answer.startswith(b"HTTP/1.1 503"):
                return (time.monotonic() - start) * 1000
        except OSError:
            pass
    return float("inf")
waits = []
begin = time.monotonic()
while time.monotonic() - begin < 6:
    waits.append(served_after())
    time.sleep(0.25)
print(f"{max(waits):.0f} {sorted(waits)[len(waits) // 2]:.0f} {len(waits)}")
PY
for target in "bridge $ipc_port 40 30 bundle" "REST $rest_port 80 400 /"; do
  read -r name port count each path <<<"$target"
  read -r worst median tries < <(python3 "$work/non_readers.py" "$port" "$count" "$each" "$path")
  printf 'non-reading clients: %s, %s x %s pipelined GETs: a new client served after max %s ms, median %s ms (%s clients)\n' \
    "$name" "$count" "$each" "$worst" "$median" "$tries"
  if awk -v w="$worst" 'BEGIN {exit !(w == "inf" || w > 1000)}'; then failed=1; fi
done

echo "rest_load: load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
if (( failed )); then echo "rest_load: below target"; exit 1; fi
echo "rest_load: all targets met"
