#!/usr/bin/env node
// One "sequence-replaced" of a big show in the real studio's page (LUMAVANT_STUDIO, else
// build/lumavant-studio), headless Chromium: the sequencer view holds a show of about 1 MiB and
// one of about 8 MiB (as the studio writes its event; the sequence bound is 8 MiB), and an MCP
// client renames it, so that the studio sends the whole show to the page. Per rename, from a trace
// of the page's main thread: its longest task, from the frame's arrival through the store, the
// view and the timeline's redraw to the next frames (the median and the worst of the renames), and
// the task that takes the frame (parse, store, view). The other long task is the frame after it,
// where the compositor copies the redrawn timeline canvas: under SwiftShader that is a read-back
// of the canvas, tens of ms whatever the show.
// Beside the renames, bring-overs: the page renames its show in the toolbar's name field just after
// the MCP client renamed one segment, so that the studio's show comes while the page's send is not
// answered and the page brings its change over onto it (the merge and its send); the task that
// takes that frame and the longest task after it. And the page's own rename of its show: the
// longest task from the keystroke on (the send's text and the answer).
// Floor: `JSON.parse` of the same frame text in the same page (the median of seven), as the aim
// says; at most 3 times the floor. Beside it, as a second floor, what the browser itself spends on
// receiving that frame: a plain WebSocket of the same page takes the same event with a listener
// that only reads its length (under playwright the browser also copies each frame for its
// inspector, which is part of that figure and not of a studio window).
//
// Aim for the bring-over, the page's own rename and the rename from outside: the task that takes
// the frame at most 1.2 times the bare socket's receipt and the parse together.
//
//   node bench/ui/sequence_replaced_bench.mjs [renames, default 5] [sizes in MiB, default 1,8]
// The studio answers discovery on the network: run it in a namespace of its own, as
// tests/e2e/run.sh does (unshare -rn, lo up).
import { mkdtempSync, rmSync } from 'node:fs';
import { cpus, loadavg, tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const renames = Number(process.argv[2] ?? 5);
const sizes = (process.argv[3] ?? '1,8').split(',').map(Number);
process.env.LUMAVANT_STUDIO ??= join(here, '..', '..', 'build', 'lumavant-studio');
const { launchBrowser } = await import(join(here, '..', '..', 'tests', 'e2e', 'studio.mjs'));
const show = await import(join(here, '..', '..', 'tests', 'e2e', 'show_file.mjs'));
const { MCP_STARTED, connectClient, mcpJson } = await import(join(here, '..', '..', 'tests', 'e2e', 'mcp_client', 'client.mjs'));
const { ipcClient } = await import(join(here, '..', '..', 'tests', 'e2e', 'mcp_client', 'ipc.mjs'));

const load = () => `load ${loadavg().map((v) => v.toFixed(2)).join(' ')}, ${cpus().length} cores`;
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

/**
 * The main-thread tasks of the trace in ms: the bare socket's (`bareReceipt` ran in them), the
 * page's that took a WebSocket frame, and every other.
 */
function mainTasks(trace) {
  const names = new Map();
  for (const e of trace.traceEvents) if (e.ph === 'M' && e.name === 'thread_name') names.set(`${e.pid}:${e.tid}`, e.args.name);
  const main = trace.traceEvents.filter((e) => names.get(`${e.pid}:${e.tid}`) === 'CrRendererMain');
  const within = (task, events) => events.some((e) => e.pid === task.pid && e.tid === task.tid && e.ts >= task.ts && e.ts <= task.ts + task.dur);
  const calls = (name) => main.filter((e) => e.name === 'FunctionCall' && e.args?.data?.functionName === name);
  const bareCalls = calls('bareReceipt');
  const held = calls('holdThePage');
  const receipts = main.filter((e) => e.name === 'WebSocketReceive');
  const tasks = { bare: [0], frame: [0], other: [0], held: [0] };
  for (const task of main.filter((e) => e.ph === 'X' && e.name === 'RunTask')) {
    const kind = within(task, bareCalls) ? 'bare' : within(task, held) ? 'held' : within(task, receipts) ? 'frame' : 'other';
    tasks[kind].push(task.dur / 1000);
  }
  return tasks;
}

async function measure(browser, mib) {
  const scratch = mkdtempSync(join(tmpdir(), 'lumavant-replaced-bench-'));
  const opened = await show.openSequencerPage(browser, {
    path: join(scratch, 'Bench.lumavant'), name: 'Bench', devices: [], sequence: show.sizedShow(mib * 1048576), zoom: 0.05,
    studio: { files: { 'mcp.json': mcpJson() } }, context: { viewport: { width: 1400, height: 900 } },
  });
  const { page, studio } = opened;
  const side = ipcClient(studio);
  let client;
  try {
    const [, port] = await studio.waitForLog(MCP_STARTED);
    ({ client } = await connectClient(`http://127.0.0.1:${port}/mcp`));
    await side.ready;
    await page.evaluate(({ url, token }) => new Promise((resolve) => {
      const socket = new WebSocket(url.replace(/^http/, 'ws') + 'ipc', ['lumavant-ipc.v1', 'auth.' + token]);
      window.bareFrames = 0;
      socket.onopen = resolve;
      socket.onmessage = function bareReceipt(event) {
        if (event.data.length > 100000) window.bareFrames++;
      };
      window.bareSocket = socket;
    }), { url: studio.url, token: studio.token });
    // The first frames after opening draw the whole show once.
    await new Promise((resolve) => setTimeout(resolve, 2000));
    const longest = [];
    const frames = [];
    const bare = [];
    let text = '';
    for (let i = 1; i <= renames; i++) {
      const frame = side.eventText('sequence-replaced');
      await browser.startTracing(page, { categories: ['devtools.timeline', 'disabled-by-default-devtools.timeline'] });
      await client.callTool({ name: 'update_sequence_meta', arguments: { label: `Bench ${i}` } });
      text = await frame;
      await page.waitForFunction((count) => window.bareFrames >= count, i);
      await new Promise((resolve) => setTimeout(resolve, 1000));  // the redraw and the frames after it
      const tasks = mainTasks(JSON.parse((await browser.stopTracing()).toString()));
      longest.push(Math.max(...tasks.frame, ...tasks.other));
      frames.push(Math.max(...tasks.frame));
      bare.push(Math.max(...tasks.bare));
    }
    // Bring-overs: the bench holds the page's main thread while the assistant renames a segment and
    // the studio's frame arrives; then, in the same task, the page renames its show (its send names
    // the revision before the assistant's), and its next task takes the studio's show over that.
    let broughtOver = 0;
    const broughtFrames = [];
    const broughtLongest = [];
    for (let i = 1; i <= renames; i++) {
      await browser.startTracing(page, { categories: ['devtools.timeline', 'disabled-by-default-devtools.timeline'] });
      const frame = side.eventText('sequence-replaced');
      // A task of its own, so that the trace tells it by its function's name.
      const holding = page.evaluate((label) => new Promise((resolve) => {
        setTimeout(function holdThePage() {
          const until = performance.now() + 1500;
          while (performance.now() < until) { /* the studio's frame lands meanwhile */ }
          const input = document.querySelector('[data-testid="seq-name"]');
          input.value = label;
          input.dispatchEvent(new Event('input', { bubbles: true }));
          resolve();
        }, 0);
      }), `Page ${i}`);
      await client.callTool({ name: 'update_segment', arguments: { segment_id: 's7', label: `Assistant ${i}` } });
      // Counted as a bring-over only where the studio's frame came while the page was held.
      let heldOver = false;
      const landed = frame.then(() => { heldOver = !released; });
      let released = false;
      await holding.then(() => { released = true; });
      await landed;
      const bothKept = async () => {
        const studioShow = JSON.parse((await client.callTool({ name: 'get_sequence', arguments: {} })).content[0].text);
        return studioShow.label === `Page ${i}` && studioShow.segments.find((segment) => segment.id === 's7')?.label === `Assistant ${i}`;
      };
      let kept = false;
      for (let tries = 0; tries < 40 && !(kept = await bothKept()); tries++) await new Promise((resolve) => setTimeout(resolve, 250));
      if (kept && heldOver) broughtOver++;
      await new Promise((resolve) => setTimeout(resolve, 500));
      const tasks = mainTasks(JSON.parse((await browser.stopTracing()).toString()));
      broughtFrames.push(Math.max(...tasks.frame));
      broughtLongest.push(Math.max(...tasks.frame, ...tasks.other));
    }
    const own = [];
    for (let i = 1; i <= renames; i++) {
      await browser.startTracing(page, { categories: ['devtools.timeline', 'disabled-by-default-devtools.timeline'] });
      await page.getByTestId('seq-name').fill(`Own ${i}`);
      await new Promise((resolve) => setTimeout(resolve, 1500));
      const tasks = mainTasks(JSON.parse((await browser.stopTracing()).toString()));
      own.push(Math.max(...tasks.frame, ...tasks.other));
    }
    const parse = await page.evaluate((text) => {
      const times = [];
      for (let i = 0; i < 7; i++) {
        const start = performance.now();
        JSON.parse(text);
        times.push(performance.now() - start);
      }
      return times.sort((a, b) => a - b)[3];
    }, text);
    return { bytes: text.length, segments: JSON.parse(text).payload.sequence.segments.length, longest, frames, bare, parse, broughtFrames, broughtLongest, broughtOver, own };
  } finally {
    await client?.close();
    side.close();
    await show.closeSequencerPage(opened);
    rmSync(scratch, { recursive: true, force: true });
  }
}

const browser = await launchBrowser();
try {
  for (const mib of sizes) {
    const m = await measure(browser, mib);
    const page = median(m.longest);
    const frame = median(m.frames);
    const bare = median(m.bare);
    console.log(`sequence-replaced of ${(m.bytes / 1048576).toFixed(2)} MiB (${m.segments} segments), ${renames} renames (${load()})`);
    console.log(`  the page's longest main-thread task: median ${page.toFixed(1)} ms, worst ${Math.max(...m.longest).toFixed(1)} ms; ` +
      `JSON.parse of the same text (floor): ${m.parse.toFixed(1)} ms; against the floor: ${(page / m.parse).toFixed(2)}, aim at most 3`);
    console.log(`  the task that takes the frame: median ${frame.toFixed(1)} ms, against the floor ${(frame / m.parse).toFixed(2)}; ` +
      `the browser's own receipt of it (a bare socket): median ${bare.toFixed(1)} ms; that task against receipt and parse ` +
      `together: ${(frame / (bare + m.parse)).toFixed(2)}, aim at most 1.2`);
    const floor = bare + m.parse;
    console.log(`  bring-over over the page's unanswered rename (in ${m.broughtOver} of ${renames} the studio's frame came while the page was held and the studio kept both changes): the task that takes the frame median ${median(m.broughtFrames).toFixed(1)} ms ` +
      `(${(median(m.broughtFrames) / floor).toFixed(2)} of receipt and parse), the longest task after it ${median(m.broughtLongest).toFixed(1)} ms ` +
      `(${(median(m.broughtLongest) / floor).toFixed(2)}), worst ${(Math.max(...m.broughtLongest) / floor).toFixed(2)}`);
    console.log(`  the page's own rename: its longest task median ${median(m.own).toFixed(1)} ms (${(median(m.own) / floor).toFixed(2)} of receipt and parse), ` +
      `worst ${(Math.max(...m.own) / floor).toFixed(2)}`);
  }
} finally {
  await browser.close();
}
