#!/usr/bin/env python3
# Guessers of the REST token and the MCP password beside an honest client (a benchmark, not a test).
#
#   python3 bench/guess_load.py [build-dir]        (needs python3 only)
#
# Starts a headless studio (pinned to STUDIO_CPUS, default 0,1) with a REST token and an MCP
# password. For each of REST and MCP: the honest client (right secret, keep-alive, one request
# every 50 ms from 127.0.0.1) alone for SECONDS (default 6), then the same client beside 16
# keep-alive sockets from 127.0.0.2 that send wrong 1,000-character secrets as fast as they are
# answered; meanwhile a new IPC window connects and greets every 500 ms. It reports the honest
# client's median and slowest answer alone and beside the flood, the refusals a second after the
# first 2 s, and the window's slowest connect-and-greet. Aims: under 1,000 refusals a second;
# the honest client's slowest answer and the window's greet under 100 ms beside the flood.
#
# Then, for each of REST and MCP, a crowd: 6 wrong guesses from each of 6,000 loopback addresses
# (127.1.x.y; 36,000 in all), 48 addresses guessing at a time, each guess sent once the one before
# it is answered, for at most CROWD_SECONDS (default 20), beside the honest client. It reports the
# wrong guesses answered, those answered at once (within 100 ms), the guesses answered a second
# after the first 4 s, and the honest client beside the crowd. Aims: at most a few hundred at
# once, then under 30 a second; the honest client's slowest answer under 100 ms.
import base64, hashlib, json, os, re, secrets, socket, statistics, struct, subprocess, sys, tempfile, threading, time

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "build")
studio = os.path.join(build, "lumavant-studio")
seconds = float(os.environ.get("SECONDS", "6"))
crowd_seconds = float(os.environ.get("CROWD_SECONDS", "20"))
cpus = os.environ.get("STUDIO_CPUS", "0,1")
if not os.access(studio, os.X_OK):
    sys.exit(f"guess_load: {studio} is not built")


def salted(secret, salt_bytes):
    salt = secrets.token_bytes(salt_bytes)
    return salt.hex() + ":" + hashlib.sha256(salt + secret.encode()).hexdigest()


work = tempfile.mkdtemp(prefix="lv-guess-load-")
os.makedirs(f"{work}/data")
os.makedirs(f"{work}/xdg")
with open(f"{work}/data/control.json", "w") as f:
    json.dump({"rest": {"enabled": True, "port": 0, "bind": "127.0.0.1", "password_hash": salted("token", 16)}}, f)
with open(f"{work}/data/mcp.json", "w") as f:
    json.dump({"enabled": True, "port": 0, "password_hash": salted("password", 8)}, f)
env = dict(os.environ, LUMAVANT_DATA_DIR=f"{work}/data", XDG_RUNTIME_DIR=f"{work}/xdg")
proc = subprocess.Popen(["taskset", "-c", cpus, studio, "--headless", "--ipc-port", "0"], env=env,
                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
try:
    _, ipc_url, ipc_token = proc.stdout.readline().split()
    ipc_port = int(re.search(r":(\d+)/", ipc_url).group(1))
    ports = {}
    for _ in range(300):
        log = open(f"{work}/data/app.log").read() if os.path.exists(f"{work}/data/app.log") else ""
        rest = re.search(r"REST control API started on http://127.0.0.1:(\d+)", log)
        mcp = re.search(r"MCP server started on http://127.0.0.1:(\d+)", log)
        if rest and mcp:
            ports = {"REST": int(rest.group(1)), "MCP": int(mcp.group(1))}
            break
        time.sleep(0.1)
    if not ports:
        sys.exit("guess_load: REST or MCP did not start")

    class KeepAlive:
        def __init__(self, source, port):
            self.source, self.port, self.sock, self.buf = source, port, None, b""

        def ask(self, request):
            try:
                if self.sock is None:
                    self.sock = socket.create_connection(("127.0.0.1", self.port), timeout=30,
                                                         source_address=(self.source, 0))
                    self.buf = b""
                self.sock.sendall(request)
                while b"\r\n\r\n" not in self.buf:
                    self.buf += self.recv()
                head, _, rest = self.buf.partition(b"\r\n\r\n")
                length = int(re.search(rb"(?i)content-length: *(\d+)", head).group(1))
                while len(rest) < length:
                    rest += self.recv()
                self.buf = rest[length:]
                return int(head[9:12])
            except (OSError, AttributeError, ValueError):
                if self.sock:
                    self.sock.close()
                self.sock = None
                return 0

        def recv(self):
            part = self.sock.recv(65536)
            if not part:
                raise OSError("closed")
            return part

    def request(name, secret):
        path = "/api/status" if name == "REST" else "/nothing"
        return (f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1:{ports[name]}\r\n"
                f"Authorization: Bearer {secret}\r\n\r\n").encode()

    def honest_run(name, stop_at):
        client, times = KeepAlive("127.0.0.1", ports[name]), []
        right = request(name, "token" if name == "REST" else "password")
        while time.monotonic() < stop_at:
            start = time.monotonic()
            client.ask(right)
            times.append((time.monotonic() - start) * 1000)
            time.sleep(0.05)
        return times

    def window_greets(stop_at, out):
        while time.monotonic() < stop_at:
            start = time.monotonic()
            s = socket.create_connection(("127.0.0.1", ipc_port), timeout=10)
            key = base64.b64encode(os.urandom(16)).decode()
            s.sendall((f"GET /ipc HTTP/1.1\r\nHost: 127.0.0.1:{ipc_port}\r\nUpgrade: websocket\r\n"
                       f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n"
                       f"Sec-WebSocket-Protocol: lumavant-ipc.v1, auth.{ipc_token}\r\n\r\n").encode())
            data = b""
            while b"\r\n\r\n" not in data:
                data += s.recv(4096)
            text = json.dumps({"t": "invoke", "id": 1, "cmd": "greet", "args": {"name": "bench"}}).encode()
            mask = os.urandom(4)
            s.sendall(bytes([0x81, 0x80 | len(text)]) + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(text)))
            data = data.partition(b"\r\n\r\n")[2]
            while b'"t":"reply"' not in data:
                data += s.recv(65536)
            out.append((time.monotonic() - start) * 1000)
            s.close()
            time.sleep(0.5)

    def figures(times):
        return f"median {statistics.median(times):.1f} ms, slowest {max(times):.1f} ms ({len(times)} answers)"

    print(f"guess_load: studio on cores {cpus}; load average before: {open('/proc/loadavg').read().split()[:3]}")
    failed = False
    for name in ("REST", "MCP"):
        alone = honest_run(name, time.monotonic() + seconds)
        stop, refusals, lock = threading.Event(), [], threading.Lock()
        wrong = request(name, "g" * 1000)

        def guesser():
            client = KeepAlive("127.0.0.2", ports[name])
            while not stop.is_set():
                if client.ask(wrong) == 401:
                    with lock:
                        refusals.append(time.monotonic())

        started = time.monotonic()
        flood = [threading.Thread(target=guesser, daemon=True) for _ in range(16)]
        for thread in flood:
            thread.start()
        greets = []
        greeter = threading.Thread(target=window_greets, args=(started + seconds, greets), daemon=True)
        greeter.start()
        beside = honest_run(name, started + seconds)
        greeter.join()
        stop.set()
        late = [t for t in refusals if started + 2 <= t < started + seconds]
        rate = len(late) / (seconds - 2)
        print(f"{name}: honest alone {figures(alone)} | beside 16 guessers {figures(beside)} | "
              f"refusals {len(refusals)} in {seconds:.0f} s, {rate:.1f}/s after the first 2 s | "
              f"window greet slowest {max(greets):.1f} ms ({len(greets)})")
        failed |= rate >= 1000 or max(beside) >= 100 or max(greets) >= 100
    for name in ("REST", "MCP"):
        stop, answers, lock = threading.Event(), [], threading.Lock()
        wrong, next_address = request(name, "wrong-secret"), iter(range(6000))

        def crowd_worker():
            while not stop.is_set():
                with lock:
                    i = next(next_address, None)
                if i is None:
                    return
                client = KeepAlive(f"127.1.{i // 250}.{i % 250 + 1}", ports[name])
                for _ in range(6):
                    if stop.is_set():
                        break
                    asked = time.monotonic()
                    if client.ask(wrong) == 401:
                        with lock:
                            answers.append((time.monotonic(), time.monotonic() - asked))
                if client.sock:
                    client.sock.close()

        started = time.monotonic()
        crowd = [threading.Thread(target=crowd_worker, daemon=True) for _ in range(48)]
        for thread in crowd:
            thread.start()
        beside = honest_run(name, started + crowd_seconds)
        stop.set()
        ended = time.monotonic()
        with lock:
            done = list(answers)
        at_once = sum(1 for _, waited in done if waited < 0.1)
        late = sum(1 for at, _ in done if at >= started + 4)
        late_rate = late / max(0.001, ended - started - 4)
        print(f"{name} crowd: {len(done)} of 36000 wrong guesses answered in {ended - started:.1f} s "
              f"({len(done) / (ended - started):.1f}/s), {at_once} at once, {late_rate:.1f}/s after the first 4 s | "
              f"honest beside the crowd {figures(beside)}")
        failed |= at_once > 300 or late_rate >= 30 or max(beside) >= 100
    print(f"guess_load: load average after: {open('/proc/loadavg').read().split()[:3]}")
    print("guess_load: below target" if failed else "guess_load: all targets met")
finally:
    proc.terminate()
    proc.wait()
    subprocess.run(["rm", "-rf", work])
