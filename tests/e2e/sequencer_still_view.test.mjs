// A still page draws nothing. The sequencer view of a show with a device, in the real studio: while
// nothing plays and nothing changes, no canvas is drawn (WebGL or 2D) and hardly an animation frame
// is asked for (the status bar's render figures change as the render loop reports), though the
// render loop keeps sending preview frames and states. Playing draws: the playhead moves, the LED
// preview shows the rainbow's frames; stopped again, the view falls still again. Screenshots of
// both states.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { SEGMENT_BASE, builtinDefinition, closeSequencerPage, openSequencerPage, sequencerTestBed, showDevices, showSequence, showTracks, strip } from './show_file.mjs';
import { screenshotDir, waitFor } from './studio.mjs';

const bed = sequencerTestBed('still-view');

/** Counts, in the page, animation-frame callbacks and drawing calls on WebGL and 2D canvases. */
function countDrawing() {
  window.__drawing = { frames: 0, gl: 0, canvas2d: 0 };
  const request = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = (callback) =>
    request((now) => {
      window.__drawing.frames++;
      callback(now);
    });
  const wrap = (proto, names, key) => {
    for (const name of names) {
      const original = proto[name];
      proto[name] = function (...args) {
        window.__drawing[key]++;
        return original.apply(this, args);
      };
    }
  };
  wrap(WebGLRenderingContext.prototype, ['drawElements', 'drawArrays', 'clear'], 'gl');
  wrap(WebGL2RenderingContext.prototype, ['drawElements', 'drawArrays', 'clear', 'drawElementsInstanced', 'drawArraysInstanced'], 'gl');
  wrap(CanvasRenderingContext2D.prototype, ['fillRect', 'clearRect', 'drawImage', 'putImageData', 'fill', 'stroke', 'fillText'], 'canvas2d');
}

/** What the page drew over `ms`. */
async function drawnOver(page, ms) {
  await page.evaluate(() => (window.__drawing = { frames: 0, gl: 0, canvas2d: 0 }));
  await new Promise((resolve) => setTimeout(resolve, ms));
  return page.evaluate(() => ({ ...window.__drawing }));
}

describe('a still sequencer view', () => {
  it('draws no frame while nothing plays or changes, and draws while the show plays', async () => {
    const { devices } = await showDevices({ port: bed.dmxPort, fixtures: [strip('A'), strip('B', 0, 31)] });
    const definition = builtinDefinition('regenbogen', 'Rainbow', [], new Date().toISOString());
    const segments = [0, 1].map((track) => ({
      ...SEGMENT_BASE, id: `s${track}`, label: `Regenbogen ${track + 1}`, effect_definition: definition, start_ms: track * 2000, end_ms: 20000,
      track, track_id: `track-${track}`, parameter: {}, automations: [], color: '#4f8cff',
    }));
    const show = await openSequencerPage(bed.browser, {
      path: join(bed.scratch, 'Still.lumavant'), name: 'Still', devices,
      sequence: showSequence({ durationMs: 20000, segments, tracks: showTracks(['#4f8cff', '#ff6b4f']) }),
      zoom: 0.05, context: { locale: 'de-DE', viewport: { width: 1280, height: 800 } }, initScripts: [countDrawing],
    });
    const { page } = show;
    try {
      await new Promise((resolve) => setTimeout(resolve, 1500));
      const still = await drawnOver(page, 2000);
      await page.screenshot({ path: join(screenshotDir(), 'still-view-stopped.png') });
      assert.deepEqual({ gl: still.gl, canvas2d: still.canvas2d }, { gl: 0, canvas2d: 0 }, `a still view drew its canvases: ${JSON.stringify(still)}`);
      assert.ok(still.frames <= 4, `a still view asked for ${still.frames} animation frames in 2 s`);

      await page.getByTestId('seq-play').click();
      const playhead = () => page.getByTestId('timeline-playhead').evaluate((element) => element.style.transform);
      const before = await playhead();
      const playing = await drawnOver(page, 2000);
      await page.screenshot({ path: join(screenshotDir(), 'still-view-playing.png') });
      await waitFor(async () => (await playhead()) !== before, 'the playhead moving');
      assert.ok(playing.frames >= 30, `playing drew ${playing.frames} frames in 2 s`);
      assert.ok(playing.canvas2d > 0, `the LED preview drew none of the rainbow's frames: ${JSON.stringify(playing)}`);
      assert.notEqual(await page.getByTestId('seq-position').innerText(), '00:00.000');

      await page.getByTestId('seq-stop').click();
      await new Promise((resolve) => setTimeout(resolve, 1000));
      const stopped = await drawnOver(page, 2000);
      assert.deepEqual({ gl: stopped.gl, canvas2d: stopped.canvas2d }, { gl: 0, canvas2d: 0 }, `the stopped view drew its canvases: ${JSON.stringify(stopped)}`);
      assert.ok(stopped.frames <= 4, `the stopped view asked for ${stopped.frames} animation frames in 2 s`);
      assert.deepEqual(show.problems, []);
    } finally {
      await closeSequencerPage(show);
    }
  });
});
