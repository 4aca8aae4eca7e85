#!/usr/bin/env node
// What a still page costs, in the real studio (LUMAVANT_STUDIO, else build/lumavant-studio) with a
// show of three tracks and a device of two 10-LED strips, nothing playing:
// - Debian's Chromium: the CPU share of the page's renderer and of the browser's GPU process, read
//   from /proc/<pid>/stat over [seconds] s, for each view (control, scripts, sequencer, DMX
//   monitor). Floor: a blank page in the same browser, measured the same way in the same run.
// - the studio's own window (GTK/WebKit) under a private Xvfb: the CPU share of its WebKitWebProcess
//   over [seconds] s in each view (switched by a lumavant:// link, as the desktop does). Floor: the
//   same window before a project is opened (the control view, nothing to draw).
// - a plain page (a canvas drawn once per animation frame) beside the studio's sequencer page in
//   the same browser: its frames per second while the show plays ÷ while it is stopped. Aim: near 1.
// Figures are printed with the load; take `taskset -c` for a fixed number of cores.
//
//   node bench/ui/idle_bench.mjs [seconds, default 10]
// LUMAVANT_BENCH_WINDOWED=1 shows Chromium's own windows on $DISPLAY (e.g. under xvfb-run), so that
// every frame is composited as on a desktop without a GPU; else it runs headless.
// LUMAVANT_BENCH_ONLY=browser|window|plain runs one part. The studio answers discovery on the
// network: run it in a namespace of its own, as tests/e2e/run.sh does (unshare -rn, lo up).
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { cpus, loadavg, tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const seconds = Number(process.argv[2] ?? 10);
process.env.LUMAVANT_STUDIO ??= join(here, '..', '..', 'build', 'lumavant-studio');
const studioBinary = process.env.LUMAVANT_STUDIO;
const { CHROMIUM, CHROMIUM_FLAGS, launchBrowser, startStudio } = await import(join(here, '..', '..', 'tests', 'e2e', 'studio.mjs'));
const show = await import(join(here, '..', '..', 'tests', 'e2e', 'show_file.mjs'));
const only = process.env.LUMAVANT_BENCH_ONLY ?? '';
const VIEWS = ['control', 'scripts', 'sequencer', 'dmx_monitor'];
const TICKS = 100; // clock ticks per second of /proc/<pid>/stat on Linux
const load = () => `load ${loadavg().map((v) => v.toFixed(2)).join(' ')}, ${cpus().length} cores`;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/** Every process on the machine: parent, user+system clock ticks, command line. */
function processes() {
  const all = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      const cmd = readFileSync(`/proc/${name}/cmdline`, 'utf8').split('\0');
      const comm = readFileSync(`/proc/${name}/comm`, 'utf8').trim();
      all.set(Number(name), { ppid: Number(fields[1]), ticks: Number(fields[11]) + Number(fields[12]), cmd, comm });
    } catch {
      // Gone meanwhile.
    }
  }
  return all;
}

/** The processes below `root`, by pid. */
function below(root) {
  const all = processes();
  const found = new Map();
  for (const [pid, info] of all) {
    for (let parent = info.ppid, depth = 0; parent > 1 && depth < 32; parent = all.get(parent)?.ppid ?? 0, depth++) {
      if (parent === root) {
        found.set(pid, info);
        break;
      }
    }
  }
  return found;
}

/** Cores used over `ms` by the processes below `root` that `pick` names (a label, or null to skip). */
async function coresOver(root, pick, ms) {
  const before = below(root);
  const started = Date.now();
  await sleep(ms);
  const after = below(root);
  const elapsed = (Date.now() - started) / 1000;
  const shares = {};
  for (const [pid, info] of after) {
    const label = pick(info);
    const was = before.get(pid);
    if (!label || !was) continue;
    shares[label] = (shares[label] ?? 0) + (info.ticks - was.ticks) / TICKS / elapsed;
  }
  return shares;
}

// Chromium rewrites its children's command lines into one string, so the type is searched for.
const chromiumKind = ({ cmd }) => {
  const type = /--type=([\w-]+)/.exec(cmd.join(' '))?.[1];
  return type === 'renderer' ? 'renderer' : type === 'gpu-process' ? 'gpu' : null;
};

const scratch = mkdtempSync(join(tmpdir(), 'lumavant-idle-bench-'));
const projectPath = join(scratch, 'Still.lumavant');

/** The show: three tracks of Rainbow segments, a device of two strips on loopback. */
async function writeProject() {
  const { devices } = await show.showDevices({ port: 6454, fixtures: [show.strip('A', 0, 1), show.strip('B', 0, 31)] });
  const definition = show.builtinDefinition('regenbogen', 'Rainbow', [], new Date().toISOString());
  const segments = [0, 1, 2].map((i) => ({
    ...show.SEGMENT_BASE, id: `s${i}`, label: `Segment ${i + 1}`, effect_definition: definition, start_ms: i * 4000, end_ms: 60000,
    track: i, track_id: `track-${i}`, parameter: {}, automations: [], color: '#4f8cff',
  }));
  show.writeShowFile(projectPath, {
    name: 'Still', devices, zoom: 0.05, now: new Date().toISOString(),
    sequence: show.showSequence({ durationMs: 60000, segments, tracks: show.showTracks(['#4f8cff', '#ff6b4f', '#4fd18b']) }),
  });
}

const windowed = process.env.LUMAVANT_BENCH_WINDOWED === '1';
async function browserOf() {
  if (!windowed) return launchBrowser();
  const { chromium } = createRequire(join(here, '..', '..', 'ui', 'package.json'))('playwright-core');
  return chromium.launch({ executablePath: CHROMIUM, headless: false, args: CHROMIUM_FLAGS.filter((flag) => flag !== '--headless=new') });
}

/** A page of the studio on `view`, settled. */
async function studioPage(browser, studio, view) {
  const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
  await context.addInitScript((mode) => localStorage.setItem('lumavant-ui-zustand', JSON.stringify({ active_mode: mode, ruler_mode: 'time' })), view);
  const page = await context.newPage();
  await page.goto(`${studio.url}#token=${studio.token}`);
  await page.getByTestId('app-frame').waitFor();
  await sleep(3000);
  return { context, page };
}

async function browserPart() {
  const browser = await browserOf();
  const studio = await startStudio({ args: [projectPath] });
  try {
    const rows = [];
    const blank = await browser.newContext({ viewport: { width: 1400, height: 900 } });
    await (await blank.newPage()).goto('about:blank');
    await sleep(2000);
    const floor = await coresOver(process.pid, chromiumKind, seconds * 1000);
    await blank.close();
    for (const view of VIEWS) {
      const { context } = await studioPage(browser, studio, view);
      rows.push({ view, shares: await coresOver(process.pid, chromiumKind, seconds * 1000) });
      await context.close();
    }
    console.log(`Chromium${windowed ? ' (windowed)' : ' (headless)'}, a still page, ${seconds} s each (${load()})`);
    const line = (name, { renderer = 0, gpu = 0 }) => `  ${name.padEnd(12)} renderer ${renderer.toFixed(3)} cores, GPU process ${gpu.toFixed(3)} cores`;
    console.log(line('blank (floor)', floor));
    // A blank page costs next to nothing: its figure is printed, a ratio only against a measurable floor.
    const base = (floor.renderer ?? 0) + (floor.gpu ?? 0);
    for (const { view, shares } of rows) {
      const both = (shares.renderer ?? 0) + (shares.gpu ?? 0);
      console.log(`${line(view, shares)}${base >= 0.01 ? `; both against the floor ${(both / base).toFixed(2)}` : ''}`);
    }
  } finally {
    await studio.stop();
    await browser.close();
  }
}

/** The studio's window under a private Xvfb: the WebKitWebProcess's cores per view. */
async function windowPart() {
  const root = mkdtempSync(join(tmpdir(), 'lumavant-idle-window-'));
  for (const folder of ['data', 'run']) mkdirSync(join(root, folder), { mode: 0o700 });
  const xvfb = spawn('Xvfb', ['-displayfd', '1', '-screen', '0', '1600x1000x24', '-nolisten', 'tcp'], { stdio: ['ignore', 'pipe', 'ignore'] });
  const display = await new Promise((resolve) => xvfb.stdout.once('data', (chunk) => resolve(`:${String(chunk).trim()}`)));
  const env = { ...process.env, DISPLAY: display, HOME: root, LUMAVANT_DATA_DIR: join(root, 'data'), XDG_RUNTIME_DIR: join(root, 'run'), XDG_DATA_HOME: join(root, 'data') };
  const web = ({ comm }) => (comm.startsWith('WebKitWebProces') ? 'web' : null);
  const rows = [];
  const run = async (args, views) => {
    const studio = spawn(studioBinary, ['--ipc-port', '0', ...args], { env, stdio: 'ignore' });
    try {
      await sleep(8000);
      for (const view of views) {
        if (view) spawnSync(studioBinary, [`lumavant://${view}`], { env, stdio: 'ignore', timeout: 20000 });
        await sleep(4000);
        rows.push({ view: view ?? 'no project (floor)', web: (await coresOver(studio.pid, web, seconds * 1000)).web ?? 0 });
      }
    } finally {
      studio.kill('SIGTERM');
      await new Promise((resolve) => (studio.exitCode !== null ? resolve() : studio.once('exit', resolve)));
    }
  };
  try {
    await run([], [null]);
    await run([projectPath], VIEWS);
  } finally {
    xvfb.kill();
    rmSync(root, { recursive: true, force: true });
  }
  console.log(`The studio's window under Xvfb (no GPU), a still page, ${seconds} s each (${load()})`);
  const floor = rows[0].web;
  for (const { view, web } of rows) {
    console.log(`  ${view.padEnd(19)} WebKitWebProcess ${web.toFixed(3)} cores${floor >= 0.01 ? `; against the floor ${(web / floor).toFixed(2)}` : ''}`);
  }
}

/** A plain page's frames per second beside the studio's sequencer page, stopped and playing. */
async function plainPart() {
  const browser = await browserOf();
  const studio = await startStudio({ args: [projectPath] });
  try {
    const { page: studioTab } = await studioPage(browser, studio, 'sequencer');
    const plainContext = await browser.newContext({ viewport: { width: 800, height: 600 } });
    const plain = await plainContext.newPage();
    await plain.setContent('<!doctype html><html><body style="margin:0"><canvas id="c" width="800" height="600"></canvas></body></html>');
    const fps = () =>
      plain.evaluate(
        (ms) =>
          new Promise((resolve) => {
            const context = document.getElementById('c').getContext('2d');
            let frames = 0;
            const start = performance.now();
            const step = (now) => {
              context.fillStyle = `hsl(${frames % 360} 80% 50%)`;
              context.fillRect(0, 0, 800, 600);
              frames++;
              if (now - start < ms) requestAnimationFrame(step);
              else resolve((frames * 1000) / (now - start));
            };
            requestAnimationFrame(step);
          }),
        seconds * 1000,
      );
    const stopped = await fps();
    await studioTab.getByTestId('seq-play').click();
    await sleep(500);
    const playing = await fps();
    await studioTab.getByTestId('seq-stop').click();
    console.log(`A plain page beside the studio's sequencer page, ${seconds} s each${windowed ? ' (windowed)' : ' (headless)'} (${load()})`);
    console.log(`  stopped: ${stopped.toFixed(1)} frames/s; playing: ${playing.toFixed(1)} frames/s; playing ÷ stopped ${(playing / stopped).toFixed(2)}`);
  } finally {
    await studio.stop();
    await browser.close();
  }
}

try {
  await writeProject();
  if (!only || only === 'browser') await browserPart();
  if (!only || only === 'window') await windowPart();
  if (!only || only === 'plain') await plainPart();
} finally {
  rmSync(scratch, { recursive: true, force: true });
}
