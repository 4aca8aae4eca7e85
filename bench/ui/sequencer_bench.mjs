#!/usr/bin/env node
// The keyframe editor in headless Chromium (WebGL on SwiftShader) without a back end: the real
// panel and controller show one segment with 16 Float parameters of 500 keyframes each, and a
// script drags one keyframe, one pointer move per animation frame. Reports frames per second, the
// frame interval, the script time of one move (edit on a copy, scene, the changed row redrawn) and
// the drawing time. The floor is the same drag over 16 parameters of 2 keyframes, in the same run.
// Aim: at least 50 frames/s.
//
//   node bench/ui/sequencer_bench.mjs [seconds, default 5] [width, default 1400] [height, default 900]
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { cpus, loadavg } from 'node:os';

const here = dirname(fileURLToPath(import.meta.url));
const seconds = Number(process.argv[2] ?? 5);
const width = Number(process.argv[3] ?? 1400);
const height = Number(process.argv[4] ?? 900);
const { launchBrowser } = await import(join(here, '..', '..', 'tests', 'e2e', 'studio.mjs'));
const { bundleEntry } = await import(join(here, '..', '..', 'tests', 'e2e', 'bundle.mjs'));

const { code } = await bundleEntry('bench/sequencer-entry.ts', 'LumavantSequencerBench');
const browser = await launchBrowser();

async function run(keyframes) {
  const context = await browser.newContext({ viewport: { width, height } });
  const page = await context.newPage();
  page.on('pageerror', (error) => console.error('page error:', error.message));
  await page.setContent('<!doctype html><html><body style="margin:0"><div id="lane" style="width:100vw;height:100vh"></div></body></html>');
  await page.addScriptTag({ content: code });
  const info = await page.evaluate(async (keyframes) => {
    window.bench = await window.LumavantSequencerBench.start(document.getElementById('lane'), keyframes);
    return { parameters: window.bench.parameters, keyframes: window.bench.keyframes, width: window.bench.width, height: window.bench.height };
  }, keyframes);
  const figures = await page.evaluate((s) => window.bench.drag(s), seconds);
  await context.close();
  return { info, figures };
}

try {
  const floor = await run(2);
  const full = await run(500);
  const { info } = full;
  console.log(`Keyframe editor, ${info.parameters} parameters × ${info.keyframes} keyframes, ${info.width} × ${info.height}, ${seconds} s of dragging each (load ${loadavg().map((v) => v.toFixed(2)).join(' ')}, ${cpus().length} cores)`);
  const line = (name, { figures }) =>
    `  ${name}: ${figures.fps.toFixed(1)} frames/s, frame interval median ${figures.p50.toFixed(1)} ms, p95 ${figures.p95.toFixed(1)} ms; ` +
    `move script median ${figures.script_p50.toFixed(2)} ms, p95 ${figures.script_p95.toFixed(2)} ms; drawing p95 ${figures.gpu_p95.toFixed(2)} ms`;
  console.log(line('2 keyframes each (floor)', floor));
  console.log(line('500 keyframes each      ', full));
  console.log(`  frames/s against the floor: ${(full.figures.fps / floor.figures.fps).toFixed(2)}; aim at least 50 frames/s`);
} finally {
  await browser.close();
}
