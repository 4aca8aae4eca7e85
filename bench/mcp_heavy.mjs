// Light MCP calls beside clients that read a big show again and again, on a headless studio on
// loopback (a benchmark, not a test).
//
//   node bench/mcp_heavy.mjs [build-dir]
//
// The studio holds a show of about 8 MiB (MCP_SHOW_MIB). Beside crowds of MCP_CROWDS (32,48,64)
// clients, each from a loopback address of its own looping get_sequence, an honest client of
// 127.0.0.1 calls list_devices every 200 ms for MCP_SECONDS (10) seconds; the same client alone
// first. Reports per crowd the median, p99 and slowest call, as ratios to alone, and the crowd's
// answers a second. Target: every light call within 100 ms beside any crowd.
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { availableParallelism, loadavg, tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { MCP_STARTED, mcpJson } from '../tests/e2e/mcp_client/client.mjs';
import { answersOf, heavyReaders, openSession } from '../tests/e2e/mcp_client/crowd.mjs';
import { ipcClient } from '../tests/e2e/mcp_client/ipc.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const build = process.argv[2] || join(here, '..', 'build');
const binary = join(build, 'lumavant-studio');
const CPUS = process.env.STUDIO_CPUS || '0-3';
const CROWDS = (process.env.MCP_CROWDS || '32,48,64').split(',').map(Number);
const SECONDS = Number(process.env.MCP_SECONDS || 10);
const SHOW_MIB = Number(process.env.MCP_SHOW_MIB || 8);
const LIMIT_MS = 100;
if (!existsSync(binary)) {
  console.error(`mcp_heavy: ${binary} is not built`);
  process.exit(1);
}

const root = mkdtempSync(join(tmpdir(), 'lv-mcp-heavy-'));
mkdirSync(join(root, 'data'), { mode: 0o700 });
mkdirSync(join(root, 'run'), { mode: 0o700 });
writeFileSync(join(root, 'data', 'mcp.json'), mcpJson());
const studio = spawn('taskset', ['-c', CPUS, binary, '--headless', '--ipc-port', '0'], {
  env: { ...process.env, LUMAVANT_DATA_DIR: join(root, 'data'), XDG_RUNTIME_DIR: join(root, 'run'), HOME: root },
  stdio: ['ignore', 'pipe', 'inherit'],
});
const cleanup = () => {
  studio.kill('SIGTERM');
  rmSync(root, { recursive: true, force: true });
};
process.on('exit', cleanup);
const ipc = await new Promise((resolve, reject) => {
  let out = '';
  studio.stdout.on('data', (chunk) => {
    out += chunk;
    const match = out.match(/^LUMAVANT_IPC http:\/\/127\.0\.0\.1:(\d+)\/\S* ([0-9a-f]{64})$/m);
    if (match) resolve({ port: Number(match[1]), token: match[2] });
  });
  studio.on('exit', (code) => reject(new Error(`studio exited with ${code}`)));
});
let port;
for (let i = 0; i < 400 && !port; i++) {
  const log = existsSync(join(root, 'data', 'app.log')) ? readFileSync(join(root, 'data', 'app.log'), 'utf8') : '';
  port = log.match(MCP_STARTED)?.[1];
  if (!port) await new Promise((r) => setTimeout(r, 50));
}
if (!port) throw new Error('the MCP server did not start');
const url = `http://127.0.0.1:${port}/mcp`;
if (process.env.MCP_PID_FILE) writeFileSync(process.env.MCP_PID_FILE, String(studio.pid));

// A show of markers with long labels, about SHOW_MIB as JSON.
const count = Math.min(9999, Math.round((SHOW_MIB * 1024 * 1024) / 1080));
const markers = Array.from({ length: count }, (_, i) => ({ id: `m${i}`, time_ms: i, label: 'x'.repeat(1000), color: '#f59e0b', kind: 'Cue' }));
const bridge = ipcClient(ipc);
await bridge.ready;
const loaded = await bridge.invoke('set_sequence', {
  sequenceJson: JSON.stringify({ id: 'big', label: 'Big', duration_ms: 600000, bpm: null, segments: [], loop_active: false, markers }),
});
if (!loaded.ok) throw new Error(`set_sequence: ${loaded.error}`);

const HEADERS = { 'Content-Type': 'application/json', Accept: 'application/json, text/event-stream' };
async function honest() {
  const session = await openSession(url);
  const times = [];
  let failed = 0;
  const end = performance.now() + SECONDS * 1000;
  for (let id = 2; performance.now() < end; id++) {
    const start = performance.now();
    const answer = await fetch(url, {
      method: 'POST',
      headers: { ...HEADERS, 'Mcp-Session-Id': session },
      body: JSON.stringify({ jsonrpc: '2.0', id, method: 'tools/call', params: { name: 'list_devices', arguments: {} } }),
    });
    const text = await answer.text();
    times.push(performance.now() - start);
    if (answer.status !== 200 || answersOf(text).some((a) => a.error || a.result?.isError)) failed++;
    await new Promise((r) => setTimeout(r, 200));
  }
  times.sort((a, b) => a - b);
  const at = (p) => times[Math.min(times.length - 1, Math.floor(p * times.length))];
  return { median: at(0.5), p99: at(0.99), max: times[times.length - 1], calls: times.length, failed };
}
const load = () => `studio on ${CPUS} of ${availableParallelism()}, load ${loadavg().map((l) => l.toFixed(1)).join(' ')}`;
const shown = (r, alone) =>
  `median ${r.median.toFixed(1)} ms (${(r.median / alone.median).toFixed(1)}x), p99 ${r.p99.toFixed(1)} ms, slowest ${r.max.toFixed(1)} ms (${(r.max / alone.max).toFixed(1)}x), ${r.failed} of ${r.calls} failed`;

const alone = await honest();
console.log(`mcp_heavy: show ${SHOW_MIB} MiB; list_devices alone: median ${alone.median.toFixed(1)} ms, slowest ${alone.max.toFixed(1)} ms; ${load()}`);
let missed = false;
for (const clients of CROWDS) {
  const crowd = await heavyReaders(url, { clients });
  for (let i = 0; i < 500 && crowd.answered() < clients; i++) await new Promise((r) => setTimeout(r, 20));
  const began = performance.now();
  const before = crowd.answered();
  const beside = await honest();
  const rate = (crowd.answered() - before) / ((performance.now() - began) / 1000);
  await crowd.stop();
  if (beside.max > LIMIT_MS || beside.failed) missed = true;
  console.log(`beside ${clients} readers (${rate.toFixed(1)} shows a second, ${crowd.refused()} refused): ${shown(beside, alone)}; ${load()}`);
}
console.log(missed ? 'mcp_heavy: a target was missed' : 'mcp_heavy: every target met');
process.exitCode = missed ? 1 : 0;
cleanup();
process.exit();
