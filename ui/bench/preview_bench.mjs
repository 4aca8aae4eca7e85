#!/usr/bin/env node
// The LED preview in headless Chromium without a back end: the real LedPreview component draws
// 50 strips of 1,000 LEDs and 50 matrices of 32 × 32 (101,200 LEDs) while synthetic frames arrive
// at 60 Hz, first fitted, then at 400 %. Reports the redraws with new pixels per second, the
// median and 95th percentile of the drawing time, and how often the cached layers were rebuilt.
//
//   node ui/bench/preview_bench.mjs [seconds per zoom, default 5]
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const seconds = Number(process.argv[2] ?? 5);
const { launchBrowser } = await import(join(here, '..', '..', 'tests', 'e2e', 'studio.mjs'));
const { bundleEntry } = await import(join(here, '..', '..', 'tests', 'e2e', 'bundle.mjs'));

const { code, css } = await bundleEntry('bench/preview-entry.svelte.ts', 'LumavantPreviewBench');
const browser = await launchBrowser();
try {
  const context = await browser.newContext({ viewport: { width: 1920, height: 1080 } });
  const page = await context.newPage();
  page.on('pageerror', (error) => console.error('page error:', error.message));
  await page.setContent(readFileSync(join(here, 'preview.html'), 'utf8'));
  await page.addStyleTag({ content: css });
  await page.addScriptTag({ content: code });
  await page.evaluate(() => {
    window.bench = window.LumavantPreviewBench.start(document.getElementById('stage'));
  });
  const leds = await page.evaluate(() => window.bench.leds);
  const fit = await page.evaluate((s) => window.bench.measure(s), seconds);
  await page.evaluate(() => window.bench.zoomTo(4));
  const zoomed = await page.evaluate((s) => window.bench.measure(s), seconds);
  const cores = (await import('node:os')).cpus().length;
  const load = (await import('node:os')).loadavg().map((v) => v.toFixed(2)).join(' ');
  console.log(`LED preview, ${leds} LEDs in 100 fixtures, frames offered at 60 Hz, 1920 × 1080 (load ${load}, ${cores} cores)`);
  for (const [name, figures] of [
    ['fit', fit],
    ['400 %', zoomed],
  ]) {
    console.log(
      `  ${name.padEnd(6)} zoom ${figures.zoom.toFixed(3)}: ${figures.fps.toFixed(1)} redraws/s (${figures.fps / 60 >= 0.5 ? '' : 'below half of '}the 60 Hz offered: ${(figures.fps / 60).toFixed(2)}), ` +
        `draw median ${figures.median_ms.toFixed(2)} ms, p95 ${figures.p95_ms.toFixed(2)} ms, layers rebuilt ${figures.layer_builds} times in ${figures.drawn} redraws`,
    );
  }
} finally {
  await browser.close();
}
