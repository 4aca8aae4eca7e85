#!/usr/bin/env node
// The sequencer's editors in headless Chromium without a back end, each figure beside a floor
// measured in the same run:
// - the keyframe editor (WebGL on SwiftShader): the real panel and controller show one segment with
//   16 Float parameters of 500 keyframes each, and a script drags one keyframe, one pointer move per
//   animation frame. Frames per second, the frame interval, the script time of one move (edit on a
//   copy, scene, the changed row redrawn) and the drawing time. Floor: the same drag over 16
//   parameters of 2 keyframes. Aim: at least 50 frames/s.
// - the soundtrack lane: the peak reduction of a 10-minute stereo 48-kHz file (4000 peaks). Floor:
//   one plain pass over the same samples.
// - a long soundtrack into the real studio's page: a 200-MB WAV of noise read through the UI's own
//   `readAudioFile`, in MB/s, while the same connection asks `greet` every 20 ms (the slowest and
//   median answer; aim under 100 ms). Floor: a plain HTTP fetch of the same bytes, read into one buffer of their size, from a server on
//   the same loopback, in the same page, alternating with the reads; the first pair is apart (a
//   page's first fetch is cold) and the warm pairs are quoted, each read against the fetch before
//   it (the studio serves only its own files); aim at least 0.5 of it. Every byte fetched and read
//   is checked by its SHA-256. The greets while the fetch streams show the page's own stalls.
//   Run on 4 cores: taskset -c 0-3 node bench/ui/sequencer_bench.mjs.
// - playback in the real studio (LUMAVANT_STUDIO, else build/lumavant-studio): the sequencer view
//   on a show of 2,000 segments on 64 tracks, page frames per second while it plays, without and
//   with a 3-minute soundtrack. Floor: the same view stopped. Aim: at least 0.8 of the floor.
// - preparing a 3-minute soundtrack in the real studio with the page's CPU slowed 4× (CDP
//   Emulation.setCPUThrottlingRate): the longest main-thread task (PerformanceObserver "longtask")
//   from the pick on the bar until the waveform is drawn, on a settled sequencer view. Floor: the
//   longest task of the same view left alone as long. Aim: no task above about 50 ms. Beside it,
//   the first visit to the sequencer of a show naming the soundtrack: when the timeline's canvas
//   came and when the waveform was drawn.
//
//   node bench/ui/sequencer_bench.mjs [drag seconds, default 5] [width, default 1400] [height, default 900]
//                                     [soundtrack minutes, default 10] [lane width, default 1200]
//                                     [playback seconds, default 5]
// LUMAVANT_BENCH_ONLY=soundtrack runs only the soundtrack read (LUMAVANT_STUDIO_BESIDE names an older build to
// measure beside, taking turns; LUMAVANT_BENCH_ROUNDS rounds, default 2, of LUMAVANT_BENCH_PAIRS warm pairs,
// default 3), =playback only the playback rows,
// =prepare only the preparing rows, =editors only the keyframe editor and the peaks. The studio answers discovery on the
// network: run it in a namespace of its own, as tests/e2e/run.sh does (unshare -rn, lo up).
import { createReadStream, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { cpus, loadavg } from 'node:os';
import { writeNoiseWav, writeToneWav } from '../../tests/e2e/soundtrack_files.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const seconds = Number(process.argv[2] ?? 5);
const width = Number(process.argv[3] ?? 1400);
const height = Number(process.argv[4] ?? 900);
const minutes = Number(process.argv[5] ?? 10);
const laneWidth = Number(process.argv[6] ?? 1200);
const playSeconds = Number(process.argv[7] ?? 5);
process.env.LUMAVANT_STUDIO ??= join(here, '..', '..', 'build', 'lumavant-studio');
const { CHROMIUM, CHROMIUM_FLAGS, launchBrowser, startStudio } = await import(join(here, '..', '..', 'tests', 'e2e', 'studio.mjs'));
const { bundleEntry } = await import(join(here, '..', '..', 'tests', 'e2e', 'bundle.mjs'));
const show = await import(join(here, '..', '..', 'tests', 'e2e', 'show_file.mjs'));

const load = () => `load ${loadavg().map((v) => v.toFixed(2)).join(' ')}, ${cpus().length} cores`;
const keyframeBench = await bundleEntry('bench/sequencer-entry.ts', 'LumavantSequencerBench');
const soundtrackBench = await bundleEntry('bench/soundtrack-entry.ts', 'LumavantSoundtrackBench');
// LUMAVANT_BENCH_WINDOWED=1 shows Chromium's own window on $DISPLAY (e.g. under xvfb-run), so that
// every frame is composited and shown as on a desktop without a GPU; else it runs headless.
const windowed = process.env.LUMAVANT_BENCH_WINDOWED === '1';
const browser = windowed
  ? await (await import('node:module')).createRequire(join(here, '..', '..', 'ui', 'package.json'))('playwright-core').chromium.launch({
    executablePath: CHROMIUM, headless: false, args: CHROMIUM_FLAGS.filter((flag) => flag !== '--headless=new'),
  })
  : await launchBrowser();

async function page(viewport, code, body) {
  const context = await browser.newContext({ viewport });
  const tab = await context.newPage();
  tab.on('pageerror', (error) => console.error('page error:', error.message));
  await tab.setContent(`<!doctype html><html><body style="margin:0">${body}</body></html>`);
  await tab.addScriptTag({ content: code });
  return { context, tab };
}

async function drag(keyframes) {
  const { context, tab } = await page({ width, height }, keyframeBench.code, '<div id="lane" style="width:100vw;height:100vh"></div>');
  const info = await tab.evaluate(async (keyframes) => {
    window.bench = await window.LumavantSequencerBench.start(document.getElementById('lane'), keyframes);
    return { parameters: window.bench.parameters, keyframes: window.bench.keyframes, width: window.bench.width, height: window.bench.height };
  }, keyframes);
  const figures = await tab.evaluate((s) => window.bench.drag(s), seconds);
  await context.close();
  return { info, figures };
}

/** A show of 2,000 segments of 8 s on 64 tracks, each track's segments 10 s apart. */
function bigShow() {
  const colors = ['#4f8cff', '#ff6b4f', '#4fd18b', '#c77dff', '#ffd23f', '#22d3ee', '#f472b6', '#a3e635'];
  const tracks = show.showTracks(Array.from({ length: 64 }, (_, index) => colors[index % 8]));
  const definition = show.builtinDefinition('volltonfarbe', 'Solid Color', [], new Date().toISOString());
  const segments = Array.from({ length: 2000 }, (_, i) => {
    const track = i % 64;
    const start = Math.floor(i / 64) * 10000 + (track % 5) * 400;
    return {
      ...show.SEGMENT_BASE, id: `s${i}`, label: `Segment ${i}`, effect_definition: definition, start_ms: start, end_ms: start + 8000,
      track, track_id: `track-${track}`, parameter: {}, automations: [], color: colors[i % 8],
    };
  });
  return show.showSequence({ durationMs: Math.ceil(2000 / 64) * 10000, segments, tracks });
}

/**
 * A 200-MB WAV of noise through `readAudioFile` with greets on the same connection, alternating
 * with a plain fetch of the same bytes, in a fresh studio and page for each build and round; the
 * builds take turns (one order in even rounds, the other in odd ones), so that each sees the load
 * the others see.
 */
async function longSoundtrack(builds, rounds, pairs) {
  const scratch = mkdtempSync(join(tmpdir(), 'lumavant-soundtrack-bench-'));
  const wav = join(scratch, 'long-show.wav');
  const sha256 = writeNoiseWav(wav, 200 * 1000 * 1000);
  const dialogs = join(scratch, 'dialogs.jsonl');
  writeFileSync(dialogs, JSON.stringify(wav) + '\n');
  const server = createServer((request, response) => {
    response.writeHead(200, { 'content-type': 'audio/wav', 'content-length': statSync(wav).size, 'access-control-allow-origin': '*' });
    createReadStream(wav, { highWaterMark: 1 << 20 }).pipe(response);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const floorUrl = `http://127.0.0.1:${server.address().port}/long-show.wav`;
  const figures = new Map(builds.map((build) => [build.name, []]));
  const own = process.env.LUMAVANT_STUDIO;
  try {
    for (let round = 0; round < rounds; round++) {
      for (const build of round % 2 === 0 ? builds : [...builds].reverse()) {
        process.env.LUMAVANT_STUDIO = build.binary;
        const studio = await startStudio({ env: { LUMAVANT_TEST_DIALOGS: dialogs } });
        const context = await browser.newContext({ bypassCSP: true });
        try {
          const tab = await context.newPage();
          tab.on('pageerror', (error) => console.error('page error:', error.message));
          await tab.goto(`${studio.url}bench-blank`);
          await tab.addScriptTag({ content: soundtrackBench.code });
          const read = await tab.evaluate(
            ({ token, path, floorUrl, sha256, pairs }) => window.LumavantSoundtrackBench.readWhileGreeting(token, path, floorUrl, sha256, pairs),
            { token: studio.token, path: wav, floorUrl, sha256, pairs },
          );
          figures.get(build.name).push({ ...read, load: load() });
        } finally {
          await context.close();
          await studio.stop();
        }
      }
    }
  } finally {
    process.env.LUMAVANT_STUDIO = own;
    server.close();
    rmSync(scratch, { recursive: true, force: true });
  }
  return figures;
}

const TONE_SECONDS = 180;

/**
 * The show's device: 512 LEDs on three strips (as many as a 32 × 16 matrix), sending Art-Net to a
 * port on loopback where nothing listens, so that the LED preview draws while the show plays.
 */
async function benchDevices() {
  const strip = (name, universe, ledCount) => ({ universe, name, ledType: 'RGB', startAddress: 1, ledCount, pixelOffset: 0 });
  const { devices } = await show.showDevices({ port: 6455, fixtures: [strip('A', 0, 170), strip('B', 1, 170), strip('C', 2, 172)] });
  return devices;
}

/** A 3-minute soundtrack record for `path`. */
const toneTrack = (path) => ({ path, name: 'tone.wav', offset_ms: 0, duration_ms: TONE_SECONDS * 1000, muted: false });

/** Page frames per second of the sequencer view, stopped and then playing the big show (with `soundtrack` when given). */
async function playback(soundtrack = false) {
  const scratch = mkdtempSync(join(tmpdir(), 'lumavant-playback-bench-'));
  const sequence = bigShow();
  if (soundtrack) {
    writeToneWav(join(scratch, 'tone.wav'), TONE_SECONDS);
    sequence.soundtrack = toneTrack(join(scratch, 'tone.wav'));
  }
  const opened = await show.openSequencerPage(browser, {
    path: join(scratch, 'Bench.lumavant'), name: 'Bench', devices: await benchDevices(), sequence, zoom: 0.05, context: { viewport: { width, height } },
  });
  const { page } = opened;
  if (soundtrack) await page.waitForFunction(() => Number(document.querySelector('[data-testid=soundtrack-canvas]')?.dataset.peaks) > 0, null, { timeout: 120000 });
  const fps = () =>
    page.evaluate(
      (seconds) =>
        new Promise((resolve) => {
          let frames = 0;
          let first = 0;
          const tick = (now) => {
            if (frames === 0) first = now;
            frames++;
            if (now - first < seconds * 1000) requestAnimationFrame(tick);
            else resolve(((frames - 1) / (now - first)) * 1000);
          };
          requestAnimationFrame(tick);
        }),
      playSeconds,
    );
  try {
    // The first frames after opening draw the whole show once.
    await new Promise((resolve) => setTimeout(resolve, 1000));
    const stopped = await fps();
    await page.getByTestId('seq-play').click();
    await page.waitForFunction(() => document.querySelector('[data-testid=seq-state]')?.dataset.state === 'Running');
    const playing = await fps();
    // The drawing the frames cost while it plays: painting on the page's thread and rasterising on
    // the compositor's, in ms per second, from a trace of as long.
    const tracePath = join(scratch, 'trace.json');
    await browser.startTracing(page, { path: tracePath, categories: ['devtools.timeline', 'disabled-by-default-devtools.timeline', 'cc'] });
    await new Promise((resolve) => setTimeout(resolve, playSeconds * 1000));
    await browser.stopTracing();
    const { traceEvents } = JSON.parse(readFileSync(tracePath, 'utf8'));
    const spent = (name) => traceEvents.filter((event) => event.name === name && event.ph === 'X').reduce((sum, event) => sum + event.dur, 0) / 1000 / playSeconds;
    await page.getByTestId('seq-stop').click();
    return { stopped, playing, paint: spent('Paint'), raster: spent('RasterTask') };
  } finally {
    await show.closeSequencerPage(opened);
    rmSync(scratch, { recursive: true, force: true });
  }
}

/** The longest main-thread task while a 3-minute soundtrack is prepared with the CPU slowed 4×, and its floor. */
async function preparing() {
  const scratch = mkdtempSync(join(tmpdir(), 'lumavant-prepare-bench-'));
  const wav = join(scratch, 'tone.wav');
  writeToneWav(wav, TONE_SECONDS);
  const dialogs = join(scratch, 'dialogs.jsonl');
  writeFileSync(dialogs, JSON.stringify(wav) + '\n');
  // The page's long tasks, when the timeline's canvas came and when the soundtrack was first asked for.
  const record = () => {
    window.__tasks = [];
    window.__timeline = null;
    window.__asked = null;
    const send = WebSocket.prototype.send;
    WebSocket.prototype.send = function (data) {
      if (window.__asked === null && typeof data === 'string' && data.includes('"read_audio_file"')) window.__asked = performance.now();
      return send.call(this, data);
    };
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) window.__tasks.push({ at: entry.startTime, ms: entry.duration });
    }).observe({ type: 'longtask', buffered: true });
    new MutationObserver(() => {
      if (window.__timeline === null && document.querySelector('[data-testid=timeline-lane] canvas')) window.__timeline = performance.now();
    }).observe(document, { childList: true, subtree: true });
  };
  // Waits inside the page, so that no poll of the driver's runs on the page's thread meanwhile.
  const drawn = (page) =>
    page.evaluate(
      () =>
        new Promise((resolve) => {
          const done = () => Number(document.querySelector('[data-testid=soundtrack-canvas]')?.dataset.peaks) > 0;
          if (done()) return resolve(performance.now());
          const observer = new MutationObserver(() => {
            if (!done()) return;
            observer.disconnect();
            resolve(performance.now());
          });
          observer.observe(document, { subtree: true, childList: true, attributes: true, attributeFilter: ['data-peaks'] });
        }),
    );
  const longest = (tasks, from, to) => Math.max(0, ...tasks.filter((task) => task.at >= from && task.at < to).map((task) => task.ms));
  const slowed = async (page) => {
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('Emulation.setCPUThrottlingRate', { rate: 4 });
  };
  const figures = {};
  try {
    // Picked on the bar of a settled view, beside the same view left alone as long.
    let opened = await show.openSequencerPage(browser, {
      path: join(scratch, 'Bench.lumavant'), name: 'Bench', devices: [], sequence: show.showSequence({ durationMs: TONE_SECONDS * 1000, segments: [], tracks: show.showTracks(['#4f8cff']) }),
      zoom: 0.005, context: { viewport: { width, height } }, studio: { env: { LUMAVANT_TEST_DIALOGS: dialogs } }, initScripts: [record],
    });
    let { page } = opened;
    await new Promise((resolve) => setTimeout(resolve, 2000));
    await slowed(page);
    await new Promise((resolve) => setTimeout(resolve, 1000));
    const pick = await page.evaluate(() => performance.now());
    const waiting = drawn(page);
    await page.getByTestId('soundtrack-load').click();
    const done = await waiting;
    await new Promise((resolve) => setTimeout(resolve, done - pick));
    const idle = await page.evaluate(() => performance.now());
    const tasks = await page.evaluate(() => window.__tasks);
    figures.pickedMs = done - pick;
    figures.picked = longest(tasks, pick, done);
    figures.floor = longest(tasks, done + 200, idle);
    await show.closeSequencerPage(opened);

    // The first visit of a show naming it, entered from the control view.
    const sequence = { ...show.showSequence({ durationMs: TONE_SECONDS * 1000, segments: [], tracks: show.showTracks(['#4f8cff']) }), soundtrack: toneTrack(wav) };
    const path = join(scratch, 'Visit.lumavant');
    show.writeShowFile(path, { name: 'Visit', devices: [], sequence, zoom: 0.005, now: new Date().toISOString() });
    const studio = await startStudio({ args: [path] });
    const context = await browser.newContext({ viewport: { width, height } });
    opened = { studio, context };
    await context.addInitScript(() => localStorage.setItem('lumavant-ui-zustand', JSON.stringify({ active_mode: 'control', ruler_mode: 'time' })));
    await context.addInitScript(record);
    page = await context.newPage();
    await page.goto(`${studio.url}#token=${studio.token}`);
    await page.waitForFunction(() => document.title.startsWith('Visit'));
    await new Promise((resolve) => setTimeout(resolve, 1000));
    await slowed(page);
    const enter = await page.evaluate(() => performance.now());
    const shown = drawn(page);
    await page.getByTestId('mode-sequencer').click();
    const now = await shown;
    const visit = await page.evaluate(() => ({ timeline: window.__timeline, asked: window.__asked, tasks: window.__tasks }));
    figures.timelineMs = visit.timeline - enter;
    figures.askedMs = visit.asked - enter;
    figures.waveformMs = now - enter;
    figures.afterAsked = longest(visit.tasks, visit.asked, now);
    await show.closeSequencerPage(opened);
    return figures;
  } finally {
    rmSync(scratch, { recursive: true, force: true });
  }
}

// Each part prints its own rows; LUMAVANT_BENCH_ONLY names the one part to run.
const parts = {
  async soundtrack() {
    const builds = [{ name: 'this build', binary: process.env.LUMAVANT_STUDIO }];
    if (process.env.LUMAVANT_STUDIO_BESIDE) builds.push({ name: 'beside', binary: process.env.LUMAVANT_STUDIO_BESIDE });
    const rounds = Number(process.env.LUMAVANT_BENCH_ROUNDS ?? 2);
    const pairs = Number(process.env.LUMAVANT_BENCH_PAIRS ?? 3);
    const figures = await longSoundtrack(builds, rounds, pairs);
    const med = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
    const span = (values, digits = 1) => `${med(values).toFixed(digits)} (${Math.min(...values).toFixed(digits)}–${Math.max(...values).toFixed(digits)})`;
    console.log(`Soundtrack read into the page, 200 MB of noise through readAudioFile beside a plain fetch of the same bytes, ` +
      `alternating, ${rounds} rounds of a first pair and ${pairs} warm pairs for each build (${load()})`);
    for (const build of builds) {
      const runs = figures.get(build.name);
      const warm = runs.flatMap((run) => run.warm);
      const all = runs.flatMap((run) => [run.first, ...run.warm]).flatMap((pair) => [pair.fetch, pair.read]);
      const pick = (kind, key) => warm.map((pair) => pair[kind][key]);
      console.log(`  ${build.name} (${build.binary}); every byte the same (SHA-256): ${all.every((step) => step.same)}`);
      for (const [index, run] of runs.entries()) {
        console.log(`    round ${index + 1} (${run.load}): first fetch ${run.first.fetch.mbPerS.toFixed(0)} MB/s, first read ${run.first.read.mbPerS.toFixed(0)} MB/s; warm pairs ` +
          run.warm.map((pair) => `${pair.read.mbPerS.toFixed(0)}/${pair.fetch.mbPerS.toFixed(0)}`).join(', ') + ' MB/s (read/fetch)');
      }
      console.log(`    warm: readAudioFile ${span(pick('read', 'mbPerS'))} MB/s; fetch (floor) ${span(pick('fetch', 'mbPerS'))} MB/s; ` +
        `read against the fetch of its pair ${span(warm.map((pair) => pair.read.mbPerS / pair.fetch.mbPerS), 2)}, aim at least 0.5`);
      console.log(`    greets while the read streams: slowest ${span(pick('read', 'slowestGreet'))} ms, less the page's long tasks ` +
        `${span(pick('read', 'slowestGreetLessStalls'))} ms, median ${span(pick('read', 'medianGreet'))} ms; aim under 100 ms`);
      console.log(`    greets while the fetch streams (the page's own stalls): slowest ${span(pick('fetch', 'slowestGreet'))} ms, ` +
        `median ${span(pick('fetch', 'medianGreet'))} ms; longest page task while reading ${span(pick('read', 'longestTask'), 0)} ms, while fetching ${span(pick('fetch', 'longestTask'), 0)} ms`);
    }
  },
  async playback() {
    const played = await playback();
    const withTrack = await playback(true);
    console.log(`Sequencer view, 2,000 segments on 64 tracks, ${width} × ${height}, ${playSeconds} s each (${load()})`);
    for (const [name, figures] of [['without a soundtrack', played], [`with a ${TONE_SECONDS / 60}-minute soundtrack`, withTrack]]) {
      console.log(`  ${name}: stopped (floor) ${figures.stopped.toFixed(1)} frames/s; playing ${figures.playing.toFixed(1)} frames/s; ` +
        `playing against stopped: ${(figures.playing / figures.stopped).toFixed(2)}, aim at least 0.8; while playing, painting ${figures.paint.toFixed(1)} ms/s, ` +
        `rasterising ${figures.raster.toFixed(1)} ms/s`);
    }
  },
  async prepare() {
    const prepared = await preparing();
    console.log(`Preparing a ${TONE_SECONDS / 60}-minute soundtrack, CPU slowed 4× (${load()})`);
    console.log(`  picked on a settled view: longest main-thread task ${prepared.picked.toFixed(0)} ms over ${(prepared.pickedMs / 1000).toFixed(1)} s; ` +
      `the view left alone as long (floor): ${prepared.floor.toFixed(0)} ms; aim about 50 ms`);
    console.log(`  first visit: timeline canvas after ${prepared.timelineMs.toFixed(0)} ms, soundtrack asked for after ${prepared.askedMs.toFixed(0)} ms, ` +
      `waveform after ${prepared.waveformMs.toFixed(0)} ms; longest task from the ask on ${prepared.afterAsked.toFixed(0)} ms`);
  },
  async editors() {
    const floor = await drag(2);
    const full = await drag(500);
    const { info } = full;
    console.log(`Keyframe editor, ${info.parameters} parameters × ${info.keyframes} keyframes, ${info.width} × ${info.height}, ${seconds} s of dragging each (${load()})`);
    const line = (name, { figures }) =>
      `  ${name}: ${figures.fps.toFixed(1)} frames/s, frame interval median ${figures.p50.toFixed(1)} ms, p95 ${figures.p95.toFixed(1)} ms; ` +
      `move script median ${figures.script_p50.toFixed(2)} ms, p95 ${figures.script_p95.toFixed(2)} ms; drawing p95 ${figures.gpu_p95.toFixed(2)} ms`;
    console.log(line('2 keyframes each (floor)', floor));
    console.log(line('500 keyframes each      ', full));
    console.log(`  frames/s against the floor: ${(full.figures.fps / floor.figures.fps).toFixed(2)}; aim at least 50 frames/s`);

    const { context, tab } = await page({ width: laneWidth + 200, height: 400 }, soundtrackBench.code, '');
    const peaks = await tab.evaluate((s) => window.LumavantSoundtrackBench.peaks(s), minutes * 60);
    await context.close();
    console.log(`Soundtrack lane (${load()})`);
    console.log(`  peaks of ${minutes} min stereo 48 kHz (${peaks.samples} samples per channel): median ${peaks.median.toFixed(1)} ms; ` +
      `one plain pass ${peaks.floor.toFixed(1)} ms; ratio ${(peaks.median / peaks.floor).toFixed(2)}`);
  },
};

try {
  const only = process.env.LUMAVANT_BENCH_ONLY;
  for (const [name, run] of Object.entries(parts)) if (!only || only === name) await run();
} finally {
  await browser.close();
}
