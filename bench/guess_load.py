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
#
# Last, for each of REST and MCP and each of two crowds, guessers that drop their connections: a
# wrong secret on a new connection at DROP_RATE a second (default 2,500), each connection closed
# right after its request, from one address (127.0.0.2) or cycling over 6,000 (127.1.x.y), sent
# by GUESSER_PROCESSES processes (default 4) on cores apart from the studio's. The honest client
# (one request every 50 ms, each given 3 s, on one kept-alive connection and, beside it, on a new
# connection each) alone for SECONDS, then beside the crowd for SECONDS; then, beside the crowd
# still, a typo of it with the right request pipelined behind it on a new connection. It reports
# the honest client's median and 99th percentile beside the crowd as ratios to the same client
# alone in the same run, its unanswered requests, the typo's and the pipelined request's answers
# and time, and the studio's peak count of open descriptors
# (/proc/<pid>/fd, against its limit). Aims: median within 2x of alone, none unanswered, the typo
# answered at once and the request behind it too, the descriptors far below the limit (under 1,000).
# PARTS (default "flood,crowd,drop") picks the parts to run.
import base64, hashlib, json, multiprocessing, os, re, secrets, socket, statistics, struct, subprocess, sys
import tempfile, threading, time

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "build")
studio = os.path.join(build, "lumavant-studio")
seconds = float(os.environ.get("SECONDS", "6"))
crowd_seconds = float(os.environ.get("CROWD_SECONDS", "20"))
cpus = os.environ.get("STUDIO_CPUS", "0,1")
drop_rate = float(os.environ.get("DROP_RATE", "2500"))
guesser_processes = int(os.environ.get("GUESSER_PROCESSES", "4"))
parts = os.environ.get("PARTS", "flood,crowd,drop").split(",")  # which of the three to run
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
        def __init__(self, source, port, timeout=30):
            self.source, self.port, self.timeout, self.sock, self.buf = source, port, timeout, None, b""
            self.heard, self.reconnects = False, 0  # whether the last ask heard any byte of an answer

        def ask(self, request):
            self.heard = bool(self.buf)
            try:
                if self.sock is None:
                    self.sock = socket.create_connection(("127.0.0.1", self.port), timeout=self.timeout,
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
            self.heard = True
            return part

    def request(name, secret):
        path = "/api/status" if name == "REST" else "/nothing"
        return (f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1:{ports[name]}\r\n"
                f"Authorization: Bearer {secret}\r\n\r\n").encode()

    def honest_run(name, stop_at, timeout=30, statuses=None, fresh=False):
        client, times = KeepAlive("127.0.0.1", ports[name], timeout), []
        right = request(name, "token" if name == "REST" else "password")
        while time.monotonic() < stop_at:
            start = time.monotonic()
            reused = client.sock is not None
            status = client.ask(right)
            if status == 0 and reused and not client.heard:
                # A kept-alive connection the studio closed while it was idle (made to give way):
                # as HTTP clients do, the request is sent again once on a new connection.
                client.reconnects += 1
                status = client.ask(right)
            times.append((time.monotonic() - start) * 1000)
            if statuses is not None:
                statuses.append(status)
            if fresh and client.sock:  # a new connection for every request
                client.sock.close()
                client.sock = None
            time.sleep(0.05)
        if statuses is not None:
            statuses.append(("reconnects", client.reconnects))
        return times

    def honest_pair(name, stop_at):
        """The honest client on one kept-alive connection and, beside it, one opening a new
        connection for every request: their times and statuses."""
        fresh = {"times": [], "statuses": []}

        def fresh_run():
            fresh["times"] = honest_run(name, stop_at, timeout=3, statuses=fresh["statuses"], fresh=True)

        thread = threading.Thread(target=fresh_run)
        thread.start()
        statuses = []
        kept = honest_run(name, stop_at, timeout=3, statuses=statuses)
        thread.join()
        return kept, statuses, fresh["times"], fresh["statuses"]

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
    for name in ("REST", "MCP") if "flood" in parts else ():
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
    for name in ("REST", "MCP") if "crowd" in parts else ():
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
    studio_cpus = set()
    for part in cpus.split(","):
        low, _, high = part.partition("-")
        studio_cpus.update(range(int(low), int(high or low) + 1))
    guesser_cpus = (set(range(os.cpu_count() or 1)) - studio_cpus) or set(range(os.cpu_count() or 1))
    fd_limit = open(f"/proc/{proc.pid}/limits").read()
    fd_limit = int(re.search(r"Max open files +(\d+)", fd_limit).group(1))

    def open_fds():
        try:
            return len(os.listdir(f"/proc/{proc.pid}/fd"))
        except OSError:
            return 0

    def dropping_guesser(port, wrong, sources, rate, stop_at, sent):
        os.sched_setaffinity(0, guesser_cpus)
        n, started = 0, time.monotonic()
        while True:
            now = time.monotonic()
            if now >= stop_at:
                break
            due = started + n / rate
            if due > now:
                time.sleep(due - now)
            try:
                s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
                # The kernel picks the port at connect, so that closed connections' ports come back.
                s.setsockopt(socket.IPPROTO_IP, 24, 1)  # IP_BIND_ADDRESS_NO_PORT
                s.bind((sources[n % len(sources)], 0))
                s.connect(("127.0.0.1", port))
                s.sendall(wrong)
                s.close()
            except OSError:
                pass
            n += 1
        with sent.get_lock():
            sent.value += n

    def percentile(times, share):
        ordered = sorted(times)
        return ordered[min(len(ordered) - 1, int(share * len(ordered)))]

    def typo_with_right_behind(name):
        client = KeepAlive("127.0.0.1", ports[name])
        right = request(name, "token" if name == "REST" else "password")
        start = time.monotonic()
        client.sock = socket.create_connection(("127.0.0.1", ports[name]), timeout=12,
                                               source_address=("127.0.0.1", 0))
        client.buf = b""
        client.sock.sendall(request(name, "typo") + right)
        statuses = [client.ask(b""), client.ask(b"")]
        if client.sock:
            client.sock.close()
        return statuses, (time.monotonic() - start) * 1000

    for name in ("REST", "MCP") if "drop" in parts else ():
        for crowd_name, sources in (("one address", ["127.0.0.2"]),
                                    ("6,000 addresses", [f"127.1.{i // 250}.{i % 250 + 1}" for i in range(6000)])):
            served = 200 if name == "REST" else 404
            alone, _, alone_fresh, _ = honest_pair(name, time.monotonic() + seconds)
            stop_at = time.monotonic() + seconds + 4
            sent = multiprocessing.Value("q", 0)
            wrong = request(name, "wrong-" + "g" * 24)
            share = [sources[i::guesser_processes] or sources for i in range(guesser_processes)]
            crowd = [multiprocessing.Process(target=dropping_guesser,
                                             args=(ports[name], wrong, share[i], drop_rate / guesser_processes,
                                                   stop_at, sent), daemon=True)
                     for i in range(guesser_processes)]
            fds, watching = [open_fds()], threading.Event()

            def watch_fds():
                while not watching.is_set():
                    fds.append(open_fds())
                    time.sleep(0.05)

            watcher = threading.Thread(target=watch_fds, daemon=True)
            watcher.start()
            crowd_started = time.monotonic()
            for process in crowd:
                process.start()
            time.sleep(1)  # the crowd at its pace
            beside, beside_statuses, beside_fresh, fresh_statuses = honest_pair(name, time.monotonic() + seconds)
            typo_statuses, typo_ms = typo_with_right_behind(name)
            for process in crowd:
                process.join()
            crowd_seconds_taken = stop_at - crowd_started
            time.sleep(0.5)
            watching.set()
            watcher.join()
            print(f"{name} dropping crowd from {crowd_name}: {sent.value / crowd_seconds_taken:.0f} connections/s")
            for kind, a, b, statuses in (("kept-alive", alone, beside, beside_statuses),
                                         ("new connection each", alone_fresh, beside_fresh, fresh_statuses)):
                reconnects = sum(n for entry in statuses if isinstance(entry, tuple) for n in entry[1:])
                statuses = [status for status in statuses if not isinstance(status, tuple)]
                unanswered = sum(1 for status in statuses if status != served)
                median_ratio = statistics.median(b) / statistics.median(a)
                p99_ratio = percentile(b, 0.99) / percentile(a, 0.99)
                print(f"  honest {kind}: alone median {statistics.median(a):.1f} / p99 {percentile(a, 0.99):.1f} ms, "
                      f"beside median {statistics.median(b):.1f} / p99 {percentile(b, 0.99):.1f} ms: "
                      f"ratio median {median_ratio:.2f}, p99 {p99_ratio:.2f}, unanswered {unanswered} of {len(b)}"
                      + (f" (sent again after an idle close: {reconnects})" if kind == "kept-alive" else ""))
                failed |= median_ratio > 2 or unanswered > 0
            print(f"  typo + right behind it: {typo_statuses} in {typo_ms:.0f} ms | "
                  f"studio descriptors peak {max(fds)} (limit {fd_limit})")
            failed |= typo_statuses != [401, served] or typo_ms > 1000 or max(fds) >= 1000
    print(f"guess_load: load average after: {open('/proc/loadavg').read().split()[:3]}")
    print("guess_load: below target" if failed else "guess_load: all targets met")
finally:
    proc.terminate()
    proc.wait()
    subprocess.run(["rm", "-rf", work])
