// Segment labels beside crossfades, against the real studio in Debian's Chromium with WebGL on
// SwiftShader: two overlapping segments make a crossfade, whose X is drawn over the segments; the
// later segment's label stands after the crossfade, where it can be read. Screenshots in German and
// English.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { SEGMENT_BASE, builtinDefinition, closeSequencerPage, openSequencerPage, sequencerTestBed, showDevices, showSequence, showTracks, strip } from './show_file.mjs';
import { screenshotDir } from './studio.mjs';

const ZOOM = 0.1; // px/ms: 1 s = 100 px
const RULER = 46;

const bed = sequencerTestBed('labels');

/** The pixels [r, g, b] of the canvas in the page rectangle (x, y, width, height), row by row. */
function canvasArea(page, { x, y, width, height }) {
  return page.evaluate(({ x, y, width, height }) => {
    const canvas = document.querySelector('[data-testid=timeline-lane] canvas');
    const rect = canvas.getBoundingClientRect();
    const ratio = canvas.width / rect.width;
    const probe = document.createElement('canvas');
    probe.width = width;
    probe.height = height;
    const context = probe.getContext('2d');
    context.drawImage(canvas, (x - rect.left) * ratio, (y - rect.top) * ratio, width * ratio, height * ratio, 0, 0, width, height);
    const data = context.getImageData(0, 0, width, height).data;
    const pixels = [];
    for (let i = 0; i < data.length; i += 4) pixels.push([data[i], data[i + 1], data[i + 2]]);
    return pixels;
  }, { x, y, width, height });
}

const differs = (a, b) => Math.abs(a[0] - b[0]) + Math.abs(a[1] - b[1]) + Math.abs(a[2] - b[2]) > 60;

describe('segment labels beside a crossfade', () => {
  for (const locale of ['de-DE', 'en-US']) {
    it(`${locale}: the label of a segment that starts in a crossfade stands after it`, async () => {
      const { devices, parameters: { volltonfarbe: parameters } } = await showDevices({ port: bed.dmxPort, fixtures: [strip('Strip')], effects: ['volltonfarbe'] });
      const now = new Date().toISOString();
      const definition = builtinDefinition('volltonfarbe', 'Solid Color', parameters, now);
      const segment = (id, start, end, color, transition) => ({
        ...SEGMENT_BASE, id, label: `Clip ${id}`, effect_definition: definition, start_ms: start, end_ms: end, track: 0, track_id: 'track-0',
        parameter: {}, automations: [], color, transition: { ...SEGMENT_BASE.transition, ...transition },
      });
      // A 1 ... 3 s and B 2 ... 4 s: the crossfade spans 2 ... 3 s, 100 px wide.
      const segments = [segment('A', 1000, 3000, '#3060c0', { fade_out_ms: 1000 }), segment('B', 2000, 4000, '#3060c0', { fade_in_ms: 1000 })];
      let show;
      try {
        show = await openSequencerPage(bed.browser, {
          path: join(bed.scratch, `Labels-${Date.now()}.lumavant`), name: 'Labels', devices, now, zoom: ZOOM,
          sequence: showSequence({ durationMs: 10000, segments, tracks: showTracks(['#4f8cff']) }),
          context: { locale, viewport: { width: 1280, height: 720 } }, readableCanvas: true,
        });
        const { page, problems } = show;
        await page.waitForTimeout(400);
        const lane = await page.getByTestId('timeline-lane').boundingBox();
        await page.screenshot({ path: join(screenshotDir(), `labels-crossfade-${locale}.png`), clip: { x: lane.x, y: lane.y, width: 600, height: 160 } });
        const x = (ms) => Math.round(lane.x + ms * ZOOM);
        const top = lane.y + RULER;
        // The text row of the labels, just after the crossfade's end, against B's plain fill further on.
        const row = await canvasArea(page, { x: x(3000) + 6, y: top + 7, width: 34, height: 10 });
        const [fill] = await canvasArea(page, { x: x(3800), y: top + 12, width: 1, height: 1 });
        const marked = row.filter((pixel) => differs(pixel, fill)).length;
        assert.ok(marked >= 20, `${marked} label pixels after the crossfade (fill ${fill})`);
        assert.deepEqual(problems, []);
      } finally {
        await closeSequencerPage(show);
      }
    });
  }
});
