#!/usr/bin/env node
// The log viewer in Debian's Chromium with a full 1 MiB app.log: the milliseconds until it shows
// every line after opening, and for a switch of the filter to errors and warnings and back. The
// floor is the same text put into a single <pre> of the same page. Aim: at most 300 ms each.
//
//   node ui/bench/log_bench.mjs [runs, default 3]
import { loadavg } from 'node:os';
import { servePage } from './served-page.mjs';

const runs = Number(process.argv[2] ?? 3);
const { url, browser, close } = await servePage('log');
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
try {
  const results = [];
  for (let i = 0; i < runs; i++) {
    const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
    await page.goto(url);
    await page.waitForFunction(() => typeof window.runLog === 'function');
    results.push(await page.evaluate(() => window.runLog()));
    await page.close();
  }
  const r = results[0];
  const floor = median(results.map((x) => x.floor));
  console.log(`app.log of ${r.bytes} bytes, ${r.lines} lines (${r.errorLines} errors and warnings); median of ${runs} runs`);
  for (const [key, what] of [
    ['open', 'open, the file read and its first lines drawn'],
    ['toEnd', 'scroll to the end, its last lines drawn'],
    ['toErrors', 'filter → errors & warnings'],
    ['toAll', 'filter → all'],
  ]) {
    const ms = median(results.map((x) => x[key]));
    console.log(`${what}: ${ms.toFixed(0)} ms (${(ms / floor).toFixed(1)}× the floor; aim ≤ 300 ms)`);
  }
  console.log(`the viewer with an empty log: ${median(results.map((x) => x.openEmpty)).toFixed(0)} ms`);
  console.log(`floor (the text in one <pre>, laid out and drawn): ${floor.toFixed(0)} ms; load average ${loadavg()[0].toFixed(1)}`);
} finally {
  await close();
}
