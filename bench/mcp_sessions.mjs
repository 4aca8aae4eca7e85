// Honest MCP clients beside crowds that would take their sessions' places, on a headless studio on
// loopback (a benchmark, not a test).
//
//   node bench/mcp_sessions.mjs [build-dir]      (the SDK client: scripts/setup installs it)
//
// Crowds (MCP_CROWDS picks them by name, all by default):
//   unserved:  8 loops of initialize and initialized, then 16 loops of bare initializes, then one
//              new served session a second (sessions never used again);
//   249, 2000: 8 loops of sessions that each initialize and list the tools once, cycling over 249
//              or 2,000 loopback addresses (127.0.0.2 on);
//   fat:       one process holding ten served sessions of 1-MB initializes, pinging each every
//              MCP_CROWD_PING ms (30,000);
//   plain:     one process holding 1,023 plain served sessions, pinging as fat.
// Beside each, all at once: MCP_FLOWS (2) raw and MCP_FLOWS SDK clients of each pause
// (MCP_PAUSES ms between their calls: 1000,3000,7000 by default, the full run 1000,30000,70000;
// each lists the tools right after its initialize), and a newcomer every 2 s (a raw client that
// lists and calls at once) for as long as the longest flow. The same honest clients alone first.
// For the one-process crowds the newcomers are measured again right after the process has ended.
// Reports the flows kept whole and the newcomers' connect-and-call time, as ratios to alone.
// Target: every flow and every newcomer whole beside every crowd.
import { readFileSync } from 'node:fs';
import { availableParallelism, loadavg } from 'node:os';
import { sdkListingFlow } from '../tests/e2e/mcp_client/client.mjs';
import { initializeCrowd, listingFlow, servedCrowd, steadySessions } from '../tests/e2e/mcp_client/crowd.mjs';
import { startMcpStudio } from './mcp_bench_studio.mjs';

const CPUS = process.env.STUDIO_CPUS || '0,1';
const FLOWS = Number(process.env.MCP_FLOWS || 2);
const PAUSES = (process.env.MCP_PAUSES || '1000,3000,7000').split(',').map(Number);
const PING = Number(process.env.MCP_CROWD_PING || 30000);
const PICKED = (process.env.MCP_CROWDS || 'unserved,249,2000,fat,plain').split(',');
const { studio, url, cleanup } = await startMcpStudio('mcp-sessions', CPUS);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const rssMiB = () => Number(readFileSync(`/proc/${studio.pid}/status`, 'utf8').match(/VmRSS:\s+(\d+)/)[1]) / 1024;
const load = () => `cores ${availableParallelism()} (studio on ${CPUS}), load ${loadavg().map((l) => l.toFixed(2)).join(' ')}`;

// Newcomers every 2 s for `ms`: the time of each whole one (initialize to its last answer), and
// how many came.
async function newcomers(ms) {
  const times = [];
  let came = 0;
  const end = performance.now() + ms;
  const all = [];
  while (performance.now() < end) {
    came++;
    all.push(
      (async () => {
        const start = performance.now();
        const steps = await listingFlow(url, 5);
        if (steps.length === 0) times.push(performance.now() - start);
        else if (!newcomers.failure) newcomers.failure = steps[0];
      })(),
    );
    await sleep(2000);
  }
  await Promise.all(all);
  times.sort((a, b) => a - b);
  return { whole: times.length, came, median: times[Math.floor(times.length / 2)] ?? NaN };
}

async function honestRound() {
  const kinds = PAUSES.flatMap((pause) => [
    ...Array.from({ length: FLOWS }, () => ['raw', pause]),
    ...Array.from({ length: FLOWS }, () => ['sdk', pause]),
  ]);
  const longest = 2 * Math.max(...PAUSES);
  const [results, fresh] = await Promise.all([
    Promise.all(kinds.map(([kind, pause]) => (kind === 'sdk' ? sdkListingFlow : listingFlow)(url, pause))),
    newcomers(longest),
  ]);
  const byPause = PAUSES.map((pause) => {
    const mine = results.filter((_, i) => kinds[i][1] === pause);
    return { pause, whole: mine.filter((steps) => steps.length === 0).length, of: mine.length };
  });
  const broken = results.find((steps) => steps.length > 0);
  return { byPause, fresh, broken: broken?.[0] ?? newcomers.failure };
}

const ratio = (a, b) => (b > 0 ? (a / b).toFixed(2) : 'n/a');
let failed = false;
function report(what, round, alone, extra = '') {
  const flows = round.byPause
    .map((p, i) => `${p.pause} ms ${p.whole}/${p.of} (${ratio(p.whole, alone.byPause[i].whole)})`)
    .join(', ');
  const fresh = `newcomers ${round.fresh.whole}/${round.fresh.came} (${ratio(round.fresh.whole / round.fresh.came, alone.fresh.whole / alone.fresh.came)}), median ${round.fresh.median.toFixed(1)} ms (${ratio(round.fresh.median, alone.fresh.median)}x)`;
  if (round.byPause.some((p) => p.whole < p.of) || round.fresh.whole < round.fresh.came) failed = true;
  console.log(`${what}: flows whole by pause ${flows}; ${fresh}${extra}; rss ${rssMiB().toFixed(1)} MiB; ${load()}`);
  if (round.broken) console.log(`  e.g. ${round.broken}`);
  newcomers.failure = undefined;
}

console.log(`mcp_sessions: ${FLOWS} raw and ${FLOWS} SDK flows of each pause (${PAUSES.join(', ')} ms) and a newcomer every 2 s; ratios to the same clients alone`);
const alone = await honestRound();
report('alone', alone, alone);

const crowds = {
  unserved: [
    ['8 loops of initialize and initialized', () => initializeCrowd(url, { loops: 8, notify: true }), 9000],
    ['16 loops of bare initializes', () => initializeCrowd(url, { loops: 16 }), 9000],
    ['one new served session a second', () => steadySessions(url, { perSecond: 1 }), 1],
  ],
  249: [['served sessions over 249 addresses', () => initializeCrowd(url, { loops: 8, then: 'tools/list', addresses: 249 }), 2048]],
  2000: [['served sessions over 2,000 addresses', () => initializeCrowd(url, { loops: 8, then: 'tools/list', addresses: 2000 }), 2048]],
  fat: [['one process of ten 1-MB initializes pinging', () => servedCrowd(url, { sessions: 10, pingEvery: PING, initializeBytes: 1000000 }), 0, true]],
  plain: [['one process of 1,023 plain sessions pinging', () => servedCrowd(url, { sessions: 1023, pingEvery: PING }), 0, true]],
};
for (const name of PICKED) {
  for (const [what, start, wanted, oneProcess] of crowds[name] ?? []) {
    const crowd = await start();
    const began = performance.now();
    for (let i = 0; i < 750 && crowd.answered() < wanted; i++) await sleep(20);
    const round = await honestRound();
    const seconds = (performance.now() - began) / 1000;
    const extra = oneProcess
      ? `; the process held ${crowd.answered()} sessions (${crowd.refused()} refused)`
      : `; the crowd served ${crowd.answered()} sessions (${(crowd.answered() / seconds).toFixed(0)} a second)`;
    await crowd.stop();
    report(`beside ${what}`, round, alone, extra);
    if (oneProcess) {
      const after = await newcomers(10000);
      const fine = after.whole === after.came;
      if (!fine) failed = true;
      console.log(`  right after the process ended: newcomers ${after.whole}/${after.came}, median ${after.median.toFixed(1)} ms (${ratio(after.median, alone.fresh.median)}x)`);
    }
  }
}
console.log(failed ? 'mcp_sessions: a target was missed' : 'mcp_sessions: every target met');
process.exitCode = failed ? 1 : 0;
cleanup();
process.exit();
