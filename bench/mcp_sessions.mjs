// Honest MCP clients beside crowds of sessions never used, on a headless studio on loopback (a
// benchmark, not a test).
//
//   node bench/mcp_sessions.mjs [build-dir]      (the SDK client: scripts/setup installs it)
//
// Beside each crowd (8 loops of initialize and initialized, 16 loops of bare initializes, one
// served session a second) it runs, all at once, MCP_FLOWS raw and MCP_FLOWS SDK clients of each
// pause (5 ms, 1 s, 30 s, 70 s between their calls; each lists the tools right after its
// initialize), and reports the flows kept whole of each kind, the sessions the crowd opened a
// second, and the studio's resident memory. Target: every flow whole.
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { availableParallelism, loadavg, tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { MCP_STARTED, mcpJson, sdkListingFlow } from '../tests/e2e/mcp_client/client.mjs';
import { initializeCrowd, listingFlow, steadySessions } from '../tests/e2e/mcp_client/crowd.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const build = process.argv[2] || join(here, '..', 'build');
const binary = join(build, 'lumavant-studio');
const CPUS = process.env.STUDIO_CPUS || '0,1';
const FLOWS = Number(process.env.MCP_FLOWS || 4);
const PAUSES = (process.env.MCP_PAUSES || '5,1000,30000,70000').split(',').map(Number);
if (!existsSync(binary)) {
  console.error(`mcp_sessions: ${binary} is not built`);
  process.exit(1);
}

const root = mkdtempSync(join(tmpdir(), 'lv-mcp-sessions-'));
mkdirSync(join(root, 'data'), { mode: 0o700 });
mkdirSync(join(root, 'run'), { mode: 0o700 });
writeFileSync(join(root, 'data', 'mcp.json'), mcpJson());
const studio = spawn('taskset', ['-c', CPUS, binary, '--headless', '--ipc-port', '0'], {
  env: { ...process.env, LUMAVANT_DATA_DIR: join(root, 'data'), XDG_RUNTIME_DIR: join(root, 'run'), HOME: root },
  stdio: ['ignore', 'ignore', 'inherit'],
});
const cleanup = () => {
  studio.kill('SIGTERM');
  rmSync(root, { recursive: true, force: true });
};
process.on('exit', cleanup);
let port;
for (let i = 0; i < 400 && !port; i++) {
  const log = existsSync(join(root, 'data', 'app.log')) ? readFileSync(join(root, 'data', 'app.log'), 'utf8') : '';
  port = log.match(MCP_STARTED)?.[1];
  if (!port) await new Promise((r) => setTimeout(r, 50));
}
if (!port) throw new Error('the MCP server did not start');
const url = `http://127.0.0.1:${port}/mcp`;
const rssMiB = () => Number(readFileSync(`/proc/${studio.pid}/status`, 'utf8').match(/VmRSS:\s+(\d+)/)[1]) / 1024;
const load = () => `cores ${availableParallelism()} (studio on ${CPUS}), load ${loadavg().map((l) => l.toFixed(2)).join(' ')}`;

const crowds = [
  ['8 loops of initialize and initialized', () => initializeCrowd(url, { loops: 8, notify: true })],
  ['16 loops of bare initializes', () => initializeCrowd(url, { loops: 16 })],
  ['one new served session a second', () => steadySessions(url, { perSecond: 1 })],
];
let failed = false;
console.log(`mcp_sessions: ${FLOWS} raw and ${FLOWS} SDK flows of each pause (${PAUSES.join(', ')} ms) beside each crowd; rss at start ${rssMiB().toFixed(1)} MiB`);
for (const [what, start] of crowds) {
  const crowd = await start();
  const began = performance.now();
  for (let i = 0; i < 750 && crowd.answered() < 9000 && !what.includes('second'); i++) await new Promise((r) => setTimeout(r, 20));
  const kinds = PAUSES.flatMap((pause) => [
    ...Array.from({ length: FLOWS }, () => ['raw', pause]),
    ...Array.from({ length: FLOWS }, () => ['sdk', pause]),
  ]);
  const results = await Promise.all(kinds.map(([kind, pause]) => (kind === 'sdk' ? sdkListingFlow : listingFlow)(url, pause)));
  const seconds = (performance.now() - began) / 1000;
  const opened = crowd.answered();
  const rss = rssMiB();
  await crowd.stop();
  const kept = PAUSES.map((pause) =>
    ['raw', 'sdk']
      .map((kind) => {
        const mine = results.filter((_, i) => kinds[i][0] === kind && kinds[i][1] === pause);
        const whole = mine.filter((steps) => steps.length === 0).length;
        if (whole < mine.length) failed = true;
        return `${kind} ${whole}/${mine.length}`;
      })
      .join(' '),
  );
  console.log(
    `beside ${what}: ${opened} sessions opened (${(opened / seconds).toFixed(0)} a second); flows kept whole, by pause: ` +
      PAUSES.map((pause, i) => `${pause} ms: ${kept[i]}`).join('; ') +
      `; rss ${rss.toFixed(1)} MiB; ${load()}`,
  );
  const broken = results.find((steps) => steps.length > 0);
  if (broken) console.log(`  e.g. ${broken[0]}`);
}
console.log(failed ? 'mcp_sessions: a target was missed' : 'mcp_sessions: every target met');
process.exitCode = failed ? 1 : 0;
cleanup();
process.exit();
