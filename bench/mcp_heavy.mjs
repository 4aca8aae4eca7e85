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
import { writeFileSync } from 'node:fs';
import { availableParallelism, loadavg } from 'node:os';
import { answersOf, heavyReaders, openSession } from '../tests/e2e/mcp_client/crowd.mjs';
import { ipcClient } from '../tests/e2e/mcp_client/ipc.mjs';
import { startMcpStudio } from './mcp_bench_studio.mjs';

const CPUS = process.env.STUDIO_CPUS || '0-3';
const CROWDS = (process.env.MCP_CROWDS || '32,48,64').split(',').map(Number);
const SECONDS = Number(process.env.MCP_SECONDS || 10);
const SHOW_MIB = Number(process.env.MCP_SHOW_MIB || 8);
const LIMIT_MS = 100;
const { studio, ipc, url, cleanup } = await startMcpStudio('mcp-heavy', CPUS);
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
