#!/usr/bin/env node
// The DMX monitor's channel grid in Debian's Chromium: the script time of one "dmx-monitor" event
// (listener, display-frame flush and the DOM update of the 512 cells, all 512 values changed), in
// each display mode (decimal twice: the first run warms up), beside a floor measured in the same
// page: the same payloads written by hand into 512 plain elements.
// Then the live road for 2 s (an event every 4th display frame): Chromium's own script, style and
// layout time per processed event. Aim: at most 2 ms of script time per event.
//
//   node ui/bench/monitor_bench.mjs [events, default 500]
import { loadavg } from 'node:os';
import { servePage } from './served-page.mjs';

const events = Number(process.argv[2] ?? 500);
const { url, browser, close } = await servePage('monitor');
const ms = (v) => v.toFixed(3);
try {
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  await page.goto(url);
  await page.waitForFunction(() => typeof window.runEvents === 'function');
  for (const mode of ['decimal', 'bars', 'decimal', 'hex']) {
    const { floor, grid, cells } = await page.evaluate(([n, mode]) => window.runEvents(n, mode), [events, mode]);
    console.log(
      `${mode}: ${events} events over ${cells} cells: script per event median ${ms(grid.median)} ms, p95 ${ms(grid.p95)} ms, max ${ms(grid.max)} ms, mean ${ms(grid.mean)} ms; ` +
        `floor (hand-written DOM updates) median ${ms(floor.median)} ms, ratio ${(grid.median / floor.median).toFixed(2)}`,
    );
  }

  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable');
  const metrics = async () => Object.fromEntries((await cdp.send('Performance.getMetrics')).metrics.map((m) => [m.name, m.value]));
  const live = async (mounted) => {
    await page.evaluate((mounted) => window.startLive(mounted, 'decimal'), mounted);
    await page.waitForTimeout(300); // the mount and the first events are not counted
    const before = await metrics();
    const v0 = await page.evaluate(() => window.monitorVersion());
    await page.waitForTimeout(2000);
    const v1 = await page.evaluate(() => window.monitorVersion());
    const after = await metrics();
    await page.evaluate(() => window.stopLive());
    const processed = v1 - v0;
    const per = (name) => ((after[name] - before[name]) * 1000) / Math.max(1, processed);
    return { processed, script: per('ScriptDuration'), style: per('RecalcStyleDuration'), layout: per('LayoutDuration') };
  };
  const floor = await live(false);
  const grid = await live(true);
  console.log(
    `live 2 s: ${grid.processed} events shown; per event script ${ms(grid.script)} ms, style ${ms(grid.style)} ms, layout ${ms(grid.layout)} ms; ` +
      `floor (store only, ${floor.processed} events) script ${ms(floor.script)} ms`,
  );
  console.log(`aim: at most 2 ms of script time per event; load average ${loadavg()[0].toFixed(1)}`);
} finally {
  await close();
}
