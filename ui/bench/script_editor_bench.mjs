#!/usr/bin/env node
// The script editor in headless Chromium without a back end: a 5,000-line Lua script handed to a
// mounted editor (as a loaded example or an import does) and to a newly mounted one (as entering the
// view does). Prints the median and worst of the script time until the editor holds the text and
// of the time until the next frame is drawn, beside the same for a 50-line script (the floor,
// measured in the same page). Aim: a 5,000-line script in at most 200 ms.
//
//   node ui/bench/script_editor_bench.mjs [rounds, default 15]
import { cpus, loadavg } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const rounds = Number(process.argv[2] ?? 15);
const { launchBrowser } = await import(join(here, '..', '..', 'tests', 'e2e', 'studio.mjs'));
const { bundleEntry } = await import(join(here, '..', '..', 'tests', 'e2e', 'bundle.mjs'));

const { code, css } = await bundleEntry('bench/script-editor-entry.svelte.ts', 'LumavantScriptEditorBench');
const browser = await launchBrowser();
try {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  page.on('pageerror', (error) => console.error('page error:', error.message));
  await page.setContent('<!doctype html><html><head><meta charset="utf-8"></head><body style="margin:0"><div id="stage" style="height:100vh;display:flex;flex-direction:column"></div></body></html>');
  await page.addStyleTag({ content: css });
  await page.addScriptTag({ content: code });
  await page.evaluate(() => (window.bench = window.LumavantScriptEditorBench.start(document.getElementById('stage'))));

  const measure = (kind, lines) =>
    page.evaluate(
      async ({ kind, lines, rounds }) => {
        const texts = [window.bench.script(lines), window.bench.script(lines).replace('block 0', 'block zero')];
        const runs = [];
        // One warm-up round, then alternating texts so that every round changes the text.
        for (let i = 0; i <= rounds; i++) {
          const run = await window.bench[kind](texts[i % 2]);
          if (run.lines !== lines) throw new Error(`the editor holds ${run.lines} lines, not ${lines}`);
          if (i > 0) runs.push(run);
        }
        const sorted = (key) => runs.map((run) => run[key]).sort((a, b) => a - b);
        const median = (key) => sorted(key)[Math.floor(runs.length / 2)];
        const worst = (key) => sorted(key).at(-1);
        return { script: median('script_ms'), scriptWorst: worst('script_ms'), frame: median('frame_ms'), frameWorst: worst('frame_ms') };
      },
      { kind, lines, rounds },
    );

  console.log(`Script editor, ${rounds} rounds each (load ${loadavg().map((v) => v.toFixed(2)).join(' ')}, ${cpus().length} cores)`);
  for (const kind of ['load', 'fresh']) {
    const floor = await measure(kind, 50);
    const big = await measure(kind, 5000);
    const what = kind === 'load' ? 'text replaced' : 'new editor  ';
    console.log(
      `  ${what} 5,000 lines: script median ${big.script.toFixed(1)} ms (worst ${big.scriptWorst.toFixed(1)}), to the next frame ${big.frame.toFixed(1)} ms (worst ${big.frameWorst.toFixed(1)}); ` +
        `50 lines: ${floor.script.toFixed(1)} / ${floor.frame.toFixed(1)} ms; ratio ${(big.frame / floor.frame).toFixed(2)}; ${big.frameWorst <= 200 ? 'within' : 'ABOVE'} 200 ms`,
    );
  }
} finally {
  await browser.close();
}
