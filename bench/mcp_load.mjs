// Load on the MCP server of a headless studio, on loopback (a benchmark, not a test).
//
//   node bench/mcp_load.mjs [build-dir]      (the SDK client: scripts/setup installs it)
//
// Eight clients of the MCP SDK connect at once and each makes 200 calls in turn (ping and
// tools/list alternating), in three rounds. Meanwhile a second connection to the IPC bridge sends
// greet every 100 ms. It reports, per round, the calls answered and lost, the latency percentiles
// of the calls with the floor of the same round (the same calls on one client alone, nothing else
// running: the same work without the contention the round measures), the slowest greet, and the studio's resident memory after the round's sessions ended.
// Targets: nothing lost, p99 <= 50 ms on 2 cores, every greet within 100 ms, resident memory flat
// from the first round to the last. Then four sessions add 100 timeline markers each at the same
// time (against the floor of one session alone): every edit answered, the final sequence holding
// all 400. Last, 70 SDK clients connect and close one after the other (the SDK's close sends no
// DELETE, so each leaves its session behind): every one connects, and so does a client after them.
// Then an honest client's connect-and-call time beside 64 held streams and beside one client
// keeping 8 sessions busy with slow calls, against the same alone (MCP_HONEST runs each).
// Last, the crowds that took from honest clients before: 16 loops of bare initializes, 4 loops of
// fresh sessions holding their streams, 20 sessions of four endless scripts and 64 sessions of one.
// Beside each: the flows of a raw client pausing 1 s between its steps (all must complete), an SDK
// client's connect-and-call, a connected client's list_devices and its validations of a short
// script (median and slowest, against the same alone in this run; aim: list_devices within 100 ms
// beside the scripts, every validation answered). Then the time
// until the studio is idle (under a tenth of a core over 200 ms) after the 20-session client drops its sockets
// (aim: 2 s).
import { readFileSync } from 'node:fs';
import { availableParallelism, loadavg } from 'node:os';
import { connectClient } from '../tests/e2e/mcp_client/client.mjs';
import { busyClient, holdStreams, initializeCrowd, rawFlow } from '../tests/e2e/mcp_client/crowd.mjs';
import { ipcClient } from '../tests/e2e/mcp_client/ipc.mjs';
import { startMcpStudio } from './mcp_bench_studio.mjs';

const CLIENTS = Number(process.env.MCP_CLIENTS || 8);
const CALLS = Number(process.env.MCP_CALLS || 200);
const ROUNDS = Number(process.env.MCP_ROUNDS || 3);
const CPUS = process.env.STUDIO_CPUS || '0,1';
const EDITORS = Number(process.env.MCP_EDITORS || 4);
const EDITS = Number(process.env.MCP_EDITS || 100);
const CYCLES = Number(process.env.MCP_CYCLES || 70);
const { studio, ipc, url, cleanup } = await startMcpStudio('mcp-load', CPUS);

function rssKiB() {
  const status = readFileSync(`/proc/${studio.pid}/status`, 'utf8');
  // taskset execs the studio, so the pid is the studio's own.
  return Number(status.match(/VmRSS:\s+(\d+)/)[1]);
}

async function runClient(index, calls, latencies) {
  const { client } = await connectClient(url, { name: `load-${index}` });
  let answered = 0;
  try {
    for (let i = 0; i < calls; i++) {
      const start = performance.now();
      if (i % 2 === 0) await client.ping();
      else await client.listTools();
      latencies.push(performance.now() - start);
      answered++;
    }
  } finally {
    await client.close();
  }
  return answered;
}

const percentile = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
const fmt = (x) => x.toFixed(2);

const bridge = ipcClient(ipc);
await bridge.ready;
const greetDelays = [];
let greeting = true;
const greetLoop = (async () => {
  while (greeting) {
    const start = performance.now();
    const reply = await bridge.invoke('greet', { name: 'load' });
    greetDelays.push({ ms: performance.now() - start, ok: reply.ok });
    await new Promise((r) => setTimeout(r, 100));
  }
})();

console.log(`mcp_load: ${CLIENTS} clients x ${CALLS} calls, ${ROUNDS} rounds, studio on cpus ${CPUS}`);
const rss = [];
let failed = false;
for (let round = 1; round <= ROUNDS; round++) {
  const floor = [];
  await runClient(0, CALLS, floor);
  floor.sort((a, b) => a - b);
  const latencies = [];
  const greetsBefore = greetDelays.length;
  const answered = await Promise.all(Array.from({ length: CLIENTS }, (_, i) => runClient(i + 1, CALLS, latencies)));
  latencies.sort((a, b) => a - b);
  const total = answered.reduce((a, b) => a + b, 0);
  const lost = CLIENTS * CALLS - total;
  const greets = greetDelays.slice(greetsBefore);
  const worstGreet = Math.max(0, ...greets.map((g) => g.ms));
  await new Promise((r) => setTimeout(r, 500));
  rss.push(rssKiB());
  const p50 = percentile(latencies, 50);
  const p99 = percentile(latencies, 99);
  console.log(
    `round ${round}: answered ${total}, lost ${lost}; latency ms p50 ${fmt(p50)} p99 ${fmt(p99)} max ${fmt(latencies.at(-1))}` +
      ` (floor, one client alone: p50 ${fmt(percentile(floor, 50))} p99 ${fmt(percentile(floor, 99))};` +
      ` p99 ratio ${fmt(p99 / percentile(floor, 99))}); greet: ${greets.length} answered, slowest ${fmt(worstGreet)} ms;` +
      ` rss ${rss.at(-1)} KiB; load ${loadavg().map((l) => l.toFixed(2)).join(' ')}`,
  );
  if (lost > 0 || p99 > 50 || worstGreet > 100 || greets.some((g) => !g.ok)) failed = true;
}
// Timeline edits from several sessions at once, interleaved in the render loop's channel: each
// session adds its markers; every call must be answered and the sequence must hold all of them.
async function runEditor(index, edits, latencies) {
  const { client } = await connectClient(url, { name: `editor-${index}` });
  let answered = 0;
  try {
    for (let i = 0; i < edits; i++) {
      const start = performance.now();
      const result = await client.callTool({
        name: 'add_marker',
        arguments: { time_ms: index * 100000 + i, label: `editor ${index} edit ${i}` },
      });
      latencies.push(performance.now() - start);
      if (result.isError === false) answered++;
    }
  } finally {
    await client.close();
  }
  return answered;
}
async function markerCount() {
  const { client } = await connectClient(url, { name: 'reader' });
  try {
    const result = await client.callTool({ name: 'get_sequence', arguments: {} });
    return JSON.parse(result.content[0].text).markers.length;
  } finally {
    await client.close();
  }
}
async function newSequence() {
  const { client } = await connectClient(url, { name: 'creator' });
  try {
    await client.callTool({ name: 'create_sequence', arguments: { label: 'load', duration_ms: 600000 } });
  } finally {
    await client.close();
  }
}
{
  await newSequence();
  const floor = [];
  await runEditor(0, EDITS, floor);
  floor.sort((a, b) => a - b);
  await newSequence();
  const latencies = [];
  const greetsBefore = greetDelays.length;
  const answered = await Promise.all(Array.from({ length: EDITORS }, (_, i) => runEditor(i + 1, EDITS, latencies)));
  latencies.sort((a, b) => a - b);
  const total = answered.reduce((a, b) => a + b, 0);
  const held = await markerCount();
  const greets = greetDelays.slice(greetsBefore);
  const worstGreet = Math.max(0, ...greets.map((g) => g.ms));
  const p99 = percentile(latencies, 99);
  console.log(
    `edits: ${EDITORS} sessions x ${EDITS} edits: answered ${total}, sequence holds ${held};` +
      ` latency ms p50 ${fmt(percentile(latencies, 50))} p99 ${fmt(p99)} max ${fmt(latencies.at(-1))}` +
      ` (floor, one session alone: p50 ${fmt(percentile(floor, 50))} p99 ${fmt(percentile(floor, 99))};` +
      ` p99 ratio ${fmt(p99 / percentile(floor, 99))}); greet slowest ${fmt(worstGreet)} ms;` +
      ` load ${loadavg().map((l) => l.toFixed(2)).join(' ')}`,
  );
  if (total !== EDITORS * EDITS || held !== EDITORS * EDITS || worstGreet > 100) failed = true;
}
{
  let refused = 0;
  const start = performance.now();
  for (let i = 0; i < CYCLES; i++) {
    try {
      const { client } = await connectClient(url, { name: `cycle-${i}` });
      await client.close();
    } catch {
      refused++;
    }
  }
  const perCycle = (performance.now() - start) / CYCLES;
  let after = 'connected';
  try {
    const { client } = await connectClient(url, { name: 'after-cycles' });
    await client.ping();
    await client.close();
  } catch (error) {
    after = `refused (${error.code ?? error.message})`;
  }
  console.log(
    `sessions: ${CYCLES} connect/close cycles without DELETE: ${CYCLES - refused} connected, ${refused} refused` +
      ` (${fmt(perCycle)} ms per cycle); a new client after them: ${after}`,
  );
  if (refused > 0 || after !== 'connected') failed = true;
}
// An honest SDK client (connect, then one tools/call) beside 64 sessions holding their standing
// streams, and beside one client keeping 8 sessions busy with slow calls, each against the same
// client alone. Targets: every run connects and calls, each under 1 s; beside the held streams
// the median at most twice the time alone. (The busy client's endless scripts take the studio's
// cores for themselves, so beside them only the second counts.)
async function honestConnectAndCall(name) {
  const start = performance.now();
  const { client } = await connectClient(url, { name });
  try {
    const result = await client.callTool({ name: 'list_effects', arguments: {} });
    if (result.isError !== false) throw new Error('list_effects failed');
  } finally {
    await client.close();
  }
  return performance.now() - start;
}
async function honestRuns(label, runs) {
  const times = [];
  let refused = 0;
  for (let i = 0; i < runs; i++) {
    try {
      times.push(await honestConnectAndCall(`${label}-${i}`));
    } catch {
      refused++;
    }
  }
  times.sort((a, b) => a - b);
  return { times, refused, median: percentile(times, 50), max: times.at(-1) };
}
{
  const HONEST = Number(process.env.MCP_HONEST || 20);
  await honestRuns('warm-up', 3);
  const alone = await honestRuns('alone', HONEST);
  const crowds = [
    ['64 held streams', 2, async () => {
      const held = await holdStreams(url, 64);
      return async () => held.close();
    }],
    ['a busy client (8 sessions of slow calls)', Infinity, async () => {
      const busy = await busyClient(url, { sessions: 8, inFlight: 16 });
      for (let i = 0; i < 500 && busy.busy() === 0; i++) await new Promise((r) => setTimeout(r, 20));
      return async () => busy.stop();
    }],
  ];
  for (const [what, ratioTarget, start] of crowds) {
    const stop = await start();
    const beside = await honestRuns('beside', HONEST);
    await stop();
    const ratio = beside.times.length ? beside.median / alone.median : Infinity;
    console.log(
      `honest client beside ${what}: ${beside.times.length} of ${HONEST} connected and called, ${beside.refused} refused;` +
        ` connect and call ms median ${fmt(beside.median ?? NaN)} max ${fmt(beside.max ?? NaN)}` +
        ` (alone: median ${fmt(alone.median)} max ${fmt(alone.max)}; ratio ${fmt(ratio)});` +
        ` cores ${availableParallelism()}, load ${loadavg().map((l) => l.toFixed(2)).join(' ')}`,
    );
    if (beside.refused > 0 || ratio > ratioTarget || beside.max > 1000) failed = true;
  }
}
{
  const SAMPLES = Number(process.env.MCP_HONEST_CALLS || 20);
  // A connected client's list_devices answers, `SAMPLES` of them 100 ms apart.
  async function listDevicesTimes(tool = 'list_devices', args = {}, samples = SAMPLES) {
    const times = [];
    let failures = 0;
    let client;
    try {
      ({ client } = await connectClient(url, { name: 'honest-devices' }));
    } catch {
      return { times, failures: samples, median: undefined, max: undefined };
    }
    try {
      for (let i = 0; i < samples; i++) {
        const start = performance.now();
        try {
          const result = await client.callTool({ name: tool, arguments: args });
          if (result.isError !== false) throw new Error(`${tool} failed`);
          times.push(performance.now() - start);
        } catch {
          failures++;
        }
        await new Promise((r) => setTimeout(r, 100));
      }
    } finally {
      await client.close();
    }
    times.sort((a, b) => a - b);
    return { times, failures, median: percentile(times, 50), max: times.at(-1) };
  }
  const load = () => `cores ${availableParallelism()} (studio on ${CPUS}), load ${loadavg().map((l) => l.toFixed(2)).join(' ')}`;
  const devicesAlone = await listDevicesTimes();
  const validate = () => listDevicesTimes('validate_lua_script', { source_code: 'function render() end' }, 5);
  const validateAlone = await validate();
  const connectAlone = await honestRuns('alone-2', 5);
  console.log(
    `honest list_devices alone: median ${fmt(devicesAlone.median)} max ${fmt(devicesAlone.max)} ms;` +
      ` connect and call alone: median ${fmt(connectAlone.median)} max ${fmt(connectAlone.max)} ms; ${load()}`,
  );
  const settle = async (crowd) => {
    for (let i = 0; i < 500 && crowd.answered() < 100; i++) await new Promise((r) => setTimeout(r, 10));
  };
  const crowds = [
    ['16 loops of bare initializes', () => initializeCrowd(url, { loops: 16 })],
    ['4 loops of fresh sessions holding streams', () => initializeCrowd(url, { loops: 4, streams: true })],
    ['20 sessions of 4 endless scripts', () => busyClient(url, { sessions: 20, inFlight: 4 })],
    ['64 sessions of 1 endless script', () => busyClient(url, { sessions: 64, inFlight: 1 })],
  ];
  for (const [what, start] of crowds) {
    const crowd = await start();
    await settle(crowd);
    const flows = await Promise.all([rawFlow(url, 1000), rawFlow(url, 1000), rawFlow(url, 5)]);
    const broken = flows.filter((failedSteps) => failedSteps.length > 0).length;
    const connect = await honestRuns('beside-2', 5);
    const devices = await listDevicesTimes();
    const validations = await validate();
    await crowd.stop();
    console.log(
      `honest client beside ${what}: raw flows ${flows.length - broken} of ${flows.length} complete;` +
        ` SDK connect and call ${connect.times.length} of 5, median ${fmt(connect.median ?? NaN)} max ${fmt(connect.max ?? NaN)} ms` +
        ` (alone ${fmt(connectAlone.median)} / ${fmt(connectAlone.max)});` +
        ` list_devices ${devices.times.length} of ${SAMPLES}, median ${fmt(devices.median ?? NaN)} max ${fmt(devices.max ?? NaN)} ms` +
        ` (alone ${fmt(devicesAlone.median)} / ${fmt(devicesAlone.max)}; ratio ${fmt((devices.median ?? Infinity) / devicesAlone.median)});` +
        ` validate_lua_script ${validations.times.length} of 5, median ${fmt(validations.median ?? NaN)} max ${fmt(validations.max ?? NaN)} ms` +
        ` (alone ${fmt(validateAlone.median)} / ${fmt(validateAlone.max)}); ${load()}`,
    );
    const scripts = what.includes('script');
    if (broken > 0 || connect.refused > 0 || devices.failures > 0 || validations.failures > 0) failed = true;
    if (scripts && devices.max > 100) failed = true;
  }
  // The client of 20 sessions leaves: every socket dropped.
  const ticks = () => {
    const fields = readFileSync(`/proc/${studio.pid}/stat`, 'utf8').split(') ')[1].split(' ');
    return Number(fields[11]) + Number(fields[12]);
  };
  const leaving = await busyClient(url, { sessions: 20, inFlight: 4 });
  await settle(leaving);
  await new Promise((r) => setTimeout(r, 1000));
  await leaving.stop();
  const left = performance.now();
  let idleAfter = Infinity;
  let before = ticks();
  while (performance.now() - left < 60000) {
    await new Promise((r) => setTimeout(r, 200));
    const now = ticks();
    if ((now - before) / 100 / 0.2 < 0.1) {
      idleAfter = performance.now() - left;
      break;
    }
    before = now;
  }
  console.log(`studio idle ${fmt(idleAfter)} ms after the 20-session client dropped its sockets (aim 2000); ${load()}`);
  if (idleAfter > 2000) failed = true;
}
greeting = false;
await greetLoop;
bridge.close();
const growth = rss.at(-1) - rss[0];
console.log(`rss from round 1 to round ${ROUNDS}: ${growth >= 0 ? '+' : ''}${growth} KiB`);
if (growth > 5 * 1024) failed = true;
console.log(failed ? 'mcp_load: a target was missed' : 'mcp_load: every target met');
process.exitCode = failed ? 1 : 0;
cleanup();
process.exit();
