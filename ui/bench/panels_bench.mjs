#!/usr/bin/env node
// The panels in Debian's Chromium: a Float slider dragged on every animation frame for 2 s while
// the device tree shows 1,000 fixtures. Prints the frame rate beside the frame rate of the same loop
// with nothing mounted (the floor, measured in the same page), the number of changes sent, and
// whether the last value sent is the one the slot holds. Aim: at least 50 fps.
//
//   node ui/bench/panels_bench.mjs [milliseconds, default 2000]
import { loadavg } from 'node:os';
import { servePage } from './served-page.mjs';

const ms = Number(process.argv[2] ?? 2000);
const { url, browser, close } = await servePage('panels');
try {
  const page = await browser.newPage({ viewport: { width: 800, height: 900 } });
  await page.goto(url);
  await page.waitForFunction(() => typeof window.runDrag === 'function');
  const result = await page.evaluate((ms) => window.runDrag(ms), ms);
  const same = JSON.stringify(result.lastSent) === JSON.stringify(result.held);
  console.log(`slider drag ${ms} ms over ${result.rows} fixture rows: ${result.fps.toFixed(1)} fps; floor (same loop, nothing mounted) ${result.floor.toFixed(1)} fps; ratio ${(result.fps / result.floor).toFixed(2)}`);
  console.log(`changes sent ${result.sends}; last sent ${JSON.stringify(result.lastSent)}, slot holds ${JSON.stringify(result.held)}: ${same ? 'same' : 'DIFFERENT'}`);
  console.log(`aim: at least 50 fps; load average ${loadavg()[0].toFixed(1)}`);
  if (!same) process.exitCode = 1;
} finally {
  await close();
}
