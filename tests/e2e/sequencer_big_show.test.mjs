// A show near the sequence bound (about 8 MiB as the studio writes it) replaced from outside while
// the sequencer view shows it: an assistant renames it and removes one segment, the studio sends
// the whole show to the page twice, and the page draws the replaced show (the removed segment gone,
// its neighbour kept) while its main thread keeps answering a timer. The bound on the timer's gaps
// is generous: this is about a page that stays usable, its speed is in
// bench/ui/sequence_replaced_bench.mjs.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { MCP_STARTED, connectClient, mcpJson } from './mcp_client/client.mjs';
import { closeSequencerPage, openSequencerPage, sequencerTestBed, sizedShow } from './show_file.mjs';
import { canvasPixel, screenshotDir, waitFor } from './studio.mjs';

const ZOOM = 0.04; // px/ms: 1 s = 40 px
const RULER = 46;
const TRACK = 56;
const GENEROUS_GAP_MS = 2000;

const bed = sequencerTestBed('big-show');
const show = sizedShow(8 * 1048576);

describe('a big show replaced from outside', () => {
  for (const [locale, name] of [['de-DE', 'Großes Finale'], ['en-US', 'Grand Finale']]) {
    it(`is drawn anew while the page stays responsive (${locale})`, async () => {
      const opened = await openSequencerPage(bed.browser, {
        path: join(bed.scratch, `Big-${locale}.lumavant`), name: 'Big', devices: [], sequence: show, zoom: ZOOM,
        studio: { files: { 'mcp.json': mcpJson() } }, context: { locale, viewport: { width: 1400, height: 900 } }, readableCanvas: true,
      });
      const { page, studio, problems } = opened;
      let client;
      try {
        const [, port] = await studio.waitForLog(MCP_STARTED);
        ({ client } = await connectClient(`http://127.0.0.1:${port}/mcp`));
        const box = await page.getByTestId('timeline-lane').boundingBox();
        const at = (t, track) => ({ x: box.x + t * ZOOM, y: box.y + RULER + track * TRACK + TRACK / 2 });
        const pixel = (point) => canvasPixel(page, '[data-testid=timeline-lane] canvas', point);
        // Track 0 holds s0 (0 ... 8 s), then s64 (10 ... 18 s); the grid has a line every 2 s.
        const background = await pixel(at(9000, 0));
        await waitFor(async () => String(await pixel(at(5000, 0))) !== String(background), 'the first segment drawn');
        const neighbour = await pixel(at(15000, 0));

        // The longest gap of a 10-ms timer while the show is replaced twice.
        await page.evaluate(() => {
          window.timerGaps = [];
          let last = performance.now();
          window.timerProbe = setInterval(() => {
            const now = performance.now();
            window.timerGaps.push(now - last);
            last = now;
          }, 10);
        });
        await client.callTool({ name: 'update_sequence_meta', arguments: { label: name } });
        await client.callTool({ name: 'remove_segment', arguments: { segment_id: 's0' } });
        await waitFor(async () => (await page.getByTestId('seq-name').inputValue()) === name, 'the new name', 20000);
        await waitFor(async () => String(await pixel(at(5000, 0))) === String(background), 'the removed segment gone', 20000);
        const gaps = await page.evaluate(() => {
          clearInterval(window.timerProbe);
          return window.timerGaps;
        });
        assert.ok(Math.max(...gaps) < GENEROUS_GAP_MS, `the page's timer waited ${Math.max(...gaps).toFixed(0)} ms`);
        assert.deepEqual(await pixel(at(15000, 0)), neighbour, 'the neighbour segment is still drawn');
        // The page answers at once: a click on the zoom-to-fit button redraws the whole show.
        await page.getByTestId('seq-fit').click();
        await page.screenshot({ path: join(screenshotDir(), `big-show-replaced-${locale}.png`) });
        assert.deepEqual(problems, []);
      } finally {
        await client?.close();
        await closeSequencerPage(opened);
      }
    });
  }
});
