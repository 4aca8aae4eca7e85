#!/usr/bin/env node
// The sequencer's soundtrack lane in headless Chromium without a back end: the peak reduction of a
// 10-minute stereo 48-kHz file (4000 peaks) and the lane's playhead update (copy the cached
// waveform, draw one line). Each figure stands beside a floor measured on the same page: one plain
// pass over the same samples, one copy of the cached image.
//
//   node bench/ui/sequencer_bench.mjs [minutes, default 10] [lane width, default 1200]
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { cpus, loadavg } from 'node:os';

const here = dirname(fileURLToPath(import.meta.url));
const minutes = Number(process.argv[2] ?? 10);
const width = Number(process.argv[3] ?? 1200);
const { launchBrowser } = await import(join(here, '..', '..', 'tests', 'e2e', 'studio.mjs'));
const { bundleEntry } = await import(join(here, '..', '..', 'tests', 'e2e', 'bundle.mjs'));

const { code } = await bundleEntry('bench/soundtrack-entry.ts', 'LumavantSoundtrackBench');
const browser = await launchBrowser();
try {
  const context = await browser.newContext({ viewport: { width: width + 200, height: 400 } });
  const page = await context.newPage();
  page.on('pageerror', (error) => console.error('page error:', error.message));
  await page.setContent('<!doctype html><html><body style="margin:0"></body></html>');
  await page.addScriptTag({ content: code });
  const peaks = await page.evaluate((seconds) => window.LumavantSoundtrackBench.peaks(seconds), minutes * 60);
  const playhead = await page.evaluate((w) => window.LumavantSoundtrackBench.playhead(w), width);
  await context.close();
  console.log(`Soundtrack lane (load ${loadavg().map((v) => v.toFixed(2)).join(' ')}, ${cpus().length} cores)`);
  console.log(`  peaks of ${minutes} min stereo 48 kHz (${peaks.samples} samples per channel): median ${peaks.median.toFixed(1)} ms; ` +
    `one plain pass ${peaks.floor.toFixed(1)} ms; ratio ${(peaks.median / peaks.floor).toFixed(2)}`);
  console.log(`  playhead update, ${width}-px lane, per update in batches of 50: median ${playhead.median.toFixed(3)} ms, p95 ${playhead.p95.toFixed(3)} ms; ` +
    `image copy alone ${playhead.floor.toFixed(3)} ms; ratio ${(playhead.median / playhead.floor).toFixed(2)}`);
} finally {
  await browser.close();
}
