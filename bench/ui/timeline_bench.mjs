#!/usr/bin/env node
// The sequencer timeline in headless Chromium (WebGL on SwiftShader) without a back end: the real
// stage and controller draw 2,000 segments on 64 tracks while a script pans and zooms, one view
// change per animation frame. Reports frames per second, the median and 95th percentile of the
// frame interval, the script time of a full render and of a playhead-only update during playback.
// The floor is the same stage with an empty show (ruler, lanes, nothing else), measured in the
// same run: on a software rasteriser the canvas itself is the bulk of the cost.
//
//   node bench/ui/timeline_bench.mjs [seconds, default 10] [width, default 1600] [height, default 900]
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { cpus, loadavg } from 'node:os';

const here = dirname(fileURLToPath(import.meta.url));
const seconds = Number(process.argv[2] ?? 10);
const width = Number(process.argv[3] ?? 1600);
const height = Number(process.argv[4] ?? 900);
const { launchBrowser } = await import(join(here, '..', '..', 'tests', 'e2e', 'studio.mjs'));
const { bundleEntry } = await import(join(here, '..', '..', 'tests', 'e2e', 'bundle.mjs'));

const { code } = await bundleEntry('bench/timeline-entry.ts', 'LumavantTimelineBench');
const browser = await launchBrowser();

async function run(options) {
  const context = await browser.newContext({ viewport: { width, height } });
  const page = await context.newPage();
  page.on('pageerror', (error) => console.error('page error:', error.message));
  await page.setContent('<!doctype html><html><body style="margin:0"><div id="lane" style="width:100vw;height:100vh"></div></body></html>');
  await page.addScriptTag({ content: code });
  const info = await page.evaluate(async (options) => {
    window.bench = await window.LumavantTimelineBench.start(document.getElementById('lane'), options);
    return { segments: window.bench.segments, tracks: window.bench.tracks, width: window.bench.width, height: window.bench.height };
  }, options);
  const figures = await page.evaluate((s) => window.bench.measure(s), seconds);
  const playhead = await page.evaluate(() => window.bench.playhead(5000));
  await context.close();
  return { info, figures, playhead };
}

try {
  const floor = await run({ empty: true });
  const full = await run({});
  const { info } = full;
  console.log(`Timeline, ${info.segments} segments on ${info.tracks} tracks, ${info.width} × ${info.height}, ${seconds} s of panning and zooming each (load ${loadavg().map((v) => v.toFixed(2)).join(' ')}, ${cpus().length} cores)`);
  const line = (name, { figures }) =>
    `  ${name}: ${figures.fps.toFixed(1)} frames/s, frame interval median ${figures.p50.toFixed(1)} ms, p95 ${figures.p95.toFixed(1)} ms; ` +
    `full render script median ${figures.script_p50.toFixed(2)} ms, p95 ${figures.script_p95.toFixed(2)} ms; drawing p95 ${figures.gpu_p95.toFixed(2)} ms`;
  console.log(line('empty show (floor)', floor));
  console.log(line('2,000 segments    ', full));
  console.log(`  frames/s against the floor: ${(full.figures.fps / floor.figures.fps).toFixed(2)}`);
  const p = full.playhead;
  console.log(`  playhead-only update during playback: median ${p.median.toFixed(3)} ms, p95 ${p.p95.toFixed(3)} ms, max ${p.max.toFixed(3)} ms of script time`);
} finally {
  await browser.close();
}
