// Timeline edits on a big sequence against a headless studio, on loopback (a benchmark, not a test).
//
//   node bench/sequence_edits.mjs [build-dir]      (the SDK client: scripts/setup installs it)
//
// Loads a sequence of about 7.5 MiB (markers with labels of 1000 characters: big, but inside the
// sequence bounds) over the IPC bridge, sends a live effect to an Art-Net receiver on loopback,
// and then lets an MCP client rename the sequence as fast as it is answered for 10 s while a page
// connection takes every "sequence-replaced". Every edit sends the whole sequence to the page.
// It reports the edits per second, the slow frames the render loop logged ([JITTER], frames over
// 1.5 periods), the longest gap between ArtDmx packets, the longest greet of a new connection,
// and whether the page's connection stayed open.
// Targets: no slow frame and no ArtDmx gap over 50 ms caused by the edits; every greet within 1 s.
import { spawn } from 'node:child_process';
import { connectClient } from '../tests/e2e/mcp_client/client.mjs';
import { ipcClient } from '../tests/e2e/mcp_client/ipc.mjs';
import { startMcpStudio } from './mcp_bench_studio.mjs';

const SECONDS = Number(process.env.EDIT_SECONDS || 10);
const MARKERS = Number(process.env.EDIT_MARKERS || 7000);
const CPUS = process.env.STUDIO_CPUS || '0,1';
const { ipc, url, appLog } = await startMcpStudio('seq-edits', CPUS);
const { client } = await connectClient(url);
const call = async (name, args = {}) => (await client.callTool({ name, arguments: args })).content[0].text;

// The Art-Net receiver, in a process of its own: this one parses every event the page gets (a
// JSON text of megabytes each), which would hold up its own timestamps.
const receiver = spawn(process.execPath, ['-e', `
  const socket = require('node:dgram').createSocket('udp4');
  let last = 0, longest = 0, packets = 0, measuring = false;
  socket.on('message', () => {
    const now = performance.now();
    if (measuring) { if (last) longest = Math.max(longest, now - last); packets++; }
    last = now;
  });
  socket.bind(0, '127.0.0.1', () => console.log(socket.address().port));
  process.stdin.on('data', (line) => {
    if (String(line).startsWith('start')) { measuring = true; last = 0; }
    else { console.log(JSON.stringify({ packets, longest })); process.exit(0); }
  });
`], { stdio: ['pipe', 'pipe', 'inherit'] });
process.on('exit', () => receiver.kill());
const receiverLines = [];
let receiverWaiter = null;
receiver.stdout.on('data', (chunk) => {
  receiverLines.push(...String(chunk).trim().split('\n'));
  receiverWaiter?.();
});
const nextReceiverLine = async () => {
  while (!receiverLines.length) await new Promise((resolve) => (receiverWaiter = resolve));
  return receiverLines.shift();
};
const receiverPort = Number(await nextReceiverLine());

const page = ipcClient(ipc);
await page.ready;
let replaced = 0;
const countReplaced = async () => {
  while (!page.closed) {
    await page.event('sequence-replaced');
    replaced++;
  }
};
void countReplaced();

const markers = Array.from({ length: MARKERS }, (_, i) => ({
  id: `m${i}`, time_ms: i, label: 'x'.repeat(1000), color: '#f59e0b', kind: 'Cue',
}));
const sequence = { id: 'big', label: 'Big', duration_ms: 600000, bpm: null, segments: [], loop_active: false, markers };
const sequenceJson = JSON.stringify(sequence);
const loaded = await page.invoke('set_sequence', { sequenceJson });
if (!loaded.ok) throw new Error(`set_sequence: ${loaded.error}`);
// MCP edits need a sequence the engine made or loaded; set_sequence loaded it.
const device = JSON.parse(await call('add_device', { name: 'Strip', ip: '127.0.0.1', port: receiverPort }));
await call('add_fixture', { device_id: device.id, universe: 0, name: 'F', led_type: 'RGB', start_address: 1, led_count: 170, pixel_offset: 0 });
await call('apply_device_config');
await call('start_effect', { effect_id: 'regenbogen' });
await new Promise((r) => setTimeout(r, 1000));

const logBefore = appLog().length;
receiver.stdin.write('start\n');
let edits = 0;
let worstGreet = 0;
const deadline = Date.now() + SECONDS * 1000;
const greeter = (async () => {
  while (Date.now() < deadline) {
    const start = performance.now();
    const other = ipcClient(ipc);
    await other.ready;
    await other.invoke('greet', { name: 'neu' });
    worstGreet = Math.max(worstGreet, performance.now() - start);
    other.close();
    await new Promise((r) => setTimeout(r, 250));
  }
})();
const started = performance.now();
while (Date.now() < deadline) {
  await call('update_sequence_meta', { label: `Big ${++edits}` });
}
const took = (performance.now() - started) / 1000;
await greeter;
receiver.stdin.write('stop\n');
const { packets, longest: longestGap } = JSON.parse(await nextReceiverLine());
await new Promise((r) => setTimeout(r, 6000)); // the 5-second jitter summary of the last window

const log = appLog().slice(logBefore);
const slowSummaries = [...log.matchAll(/\[JITTER\] (\d+) slow frames in the last 5 seconds/g)].map((m) => Number(m[1]));
const slowLines = [...log.matchAll(/\[JITTER\] Frame \d+ took ([\d.]+)ms/g)].map((m) => Number(m[1]));
console.log(`sequence_edits: sequence of ${(sequenceJson.length / 1048576).toFixed(2)} MiB, studio on cpus ${CPUS}`);
console.log(`  ${edits} edits in ${took.toFixed(1)} s (${(edits / took).toFixed(1)}/s); page got ${replaced} sequence-replaced`);
console.log(`  slow frames: ${slowSummaries.reduce((a, b) => a + b, 0)} (5-s summaries ${JSON.stringify(slowSummaries)}), ` +
  `longest logged ${Math.max(0, ...slowLines).toFixed(1)} ms`);
console.log(`  ArtDmx: ${packets} packets, longest gap ${longestGap.toFixed(1)} ms`);
console.log(`  slowest greet of a new connection: ${worstGreet.toFixed(1)} ms; page connection ${page.closed ? 'CLOSED' : 'open'}`);
page.close();
await client.close();
process.exit(0);
