// The sequencer timeline against the real studio, in Debian's Chromium with WebGL on SwiftShader:
// a project with three tracks and six solid-colour segments, an Art-Net device on loopback. Drags
// send the sequence once, 150 ms after the release; undo and redo send at once; a drop onto a
// neighbour makes a crossfade; Space sends pending edits before playing; hover previews are paced;
// leaving the view delivers the last edit; the track headers, the segment menu, the paste ghost and
// a segment added over MCP; snapping to the grid and to edges, and Shift. Screenshots in both themes, at pixel ratios 1 and 2, with both rulers.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { MCP_STARTED, connectClient, mcpJson } from './mcp_client/client.mjs';
import { SEGMENT_BASE, builtinDefinition, closeSequencerPage, sequencerTestBed, dragBy, openSequencerPage, showDevices, showSequence, showTracks, strip } from './show_file.mjs';
import { canvasPixel, screenshotDir, waitFor, watchCommands } from './studio.mjs';

const ZOOM = 0.04; // px/ms: 1 s = 40 px
const RULER = 46;
const TRACK = 56;

const bed = sequencerTestBed('timeline');
const { packets } = bed;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const shot = (page, name) => page.screenshot({ path: join(screenshotDir(), `timeline-${name}.png`) });

const sequencesSent = (sent, since = 0) => sent.filter((entry) => entry.cmd === 'set_sequence' && entry.at >= since).map((entry) => ({ at: entry.at, sequence: JSON.parse(entry.args.sequenceJson) }));
const segmentOf = (sequence, id) => sequence.segments.find((segment) => segment.id === id);

const colour = (r, g, b) => ({ Color: { r, g, b, a: 1, w: 0, ct: 0.5 } });
const SEGMENTS = [
  // id, track, start, end, colour of the segment's effect, timeline colour
  ['A', 0, 1000, 3000, [1, 0, 0], '#e04040'],
  ['B', 0, 6000, 8000, [0, 1, 0], '#40c040'],
  ['C', 1, 1000, 3000, [0, 0, 1], '#4060e0'],
  ['D', 1, 5000, 7000, [1, 1, 0], '#d0c040'],
  ['E', 2, 2000, 4000, [0, 1, 1], '#40c0c0'],
  ['F', 2, 9000, 11000, [1, 0, 1], '#c040c0'],
];

/** Counts the page's WebGL draw calls in `window.canvasDraws`. */
function countCanvasDraws() {
  window.canvasDraws = 0;
  for (const type of [WebGLRenderingContext, WebGL2RenderingContext]) {
    for (const name of ['drawArrays', 'drawElements', 'drawArraysInstanced', 'drawElementsInstanced']) {
      const draw = type.prototype[name];
      if (!draw) continue;
      type.prototype[name] = function (...args) {
        window.canvasDraws++;
        return draw.apply(this, args);
      };
    }
  }
}

/** A studio with the project opened on its command line, the page on the sequencer view. */
async function openShow({ locale = 'de-DE', viewport = { width: 1400, height: 820 }, deviceScaleFactor = 1, theme = null, rulerMode = 'time' } = {}) {
  // A first studio gives the device records and the effect's parameters in the studio's own form.
  const { devices, parameters: { volltonfarbe: parameters } } = await showDevices({ port: bed.dmxPort, fixtures: [strip('Strip')], effects: ['volltonfarbe'] });
  const colourParameter = parameters.find((parameter) => parameter.param_type?.type === 'Color').id;
  const now = new Date().toISOString();
  const definition = builtinDefinition('volltonfarbe', 'Solid Color', parameters, now);
  const tracks = showTracks(['#4f8cff', '#ff6b4f', '#4fd18b']);
  const segments = SEGMENTS.map(([id, track, start, end, rgb, color]) => ({
    ...SEGMENT_BASE, id, label: `Clip ${id}`, effect_definition: definition, start_ms: start, end_ms: end, track, track_id: `track-${track}`,
    parameter: { [colourParameter]: colour(...rgb) }, automations: [], color,
  }));
  const path = join(bed.scratch, `Timeline-${Date.now()}.lumavant`);
  const answers = join(bed.scratch, 'dialogs.jsonl');
  writeFileSync(answers, `${JSON.stringify(path)}\n`);
  const { studio, context, page, problems, watched: sent } = await openSequencerPage(bed.browser, {
    path, name: 'Timeline', devices, sequence: showSequence({ durationMs: 20000, segments, tracks }), zoom: ZOOM, now,
    studio: { files: { 'mcp.json': mcpJson() }, env: { LUMAVANT_TEST_DIALOGS: answers } },
    context: { locale, viewport, deviceScaleFactor }, theme, uiState: { ruler_mode: rulerMode },
    initScripts: [countCanvasDraws], watch: watchCommands, readableCanvas: true,
  });
  const lane = page.getByTestId('timeline-lane');
  await sleep(300);
  const box = await lane.boundingBox();
  /** Page coordinates of time t on track i (its middle, or dy from its top). */
  const at = (t, track, dy = TRACK / 2) => ({ x: box.x + t * ZOOM, y: box.y + RULER + track * TRACK + dy });
  /** The drawn colour at a page point. */
  const pixel = (point) => canvasPixel(page, '[data-testid=timeline-lane] canvas', point);
  return { studio, context, page, problems, sent, box, at, pixel };
}

describe('sequencer timeline with snap', () => {
  let show;
  before(async () => {
    show = await openShow();
  });
  after(() => closeSequencerPage(show));

  /** Drags the segment under `from` by dx, with Shift held after the first steps when asked. */
  async function dragSnapped(page, from, dx, { shift = false } = {}) {
    await page.keyboard.press('Escape');
    await page.mouse.move(from.x, from.y);
    await page.mouse.down();
    for (let i = 1; i <= 12; i++) {
      if (shift && i === 3) await page.keyboard.down('Shift');
      await page.mouse.move(from.x + (dx * i) / 12, from.y);
      await sleep(30);
    }
    await page.mouse.up();
    if (shift) await page.keyboard.up('Shift');
  }
  const dropped = async (sent, since, id) => {
    await waitFor(() => sequencesSent(sent, since).length > 0, `the sequence after moving ${id}`);
    return segmentOf(sequencesSent(sent, since).at(-1).sequence, id).start_ms;
  };

  it('lands on the 500-ms grid, sticks to a neighbour edge within 8 px, and Shift bypasses both', async () => {
    const { page, sent, at } = show;
    await page.getByTestId('seq-snap').click();
    assert.equal(await page.getByTestId('seq-grid').inputValue(), '500');

    // E (track 3, 2000 ... 4000) by +1130 ms with Shift: 3130 stays, though C's end (3000) lies
    // 5 px away and the grid has 3000 too.
    let since = Date.now();
    await dragSnapped(page, at(3000, 2), 1130 * ZOOM, { shift: true });
    const shifted = await dropped(sent, since, 'E');
    assert.ok(Math.abs(shifted - 3130) <= 30 && shifted % 500 !== 0 && shifted !== 3000, `E with Shift at ${shifted}`);

    // D (track 2, 5000 ... 7000) by +180 ms: its start comes 2 px from E's new end and sticks there,
    // not to the grid's 5000.
    since = Date.now();
    await dragSnapped(page, at(6000, 1), 180 * ZOOM);
    assert.equal(await dropped(sent, since, 'D'), shifted + 2000, 'D sticks to the end of E');

    // F (track 3, 9000 ... 11000) by +1730 ms, far from any edge: a multiple of 500.
    since = Date.now();
    await dragSnapped(page, at(10000, 2), 1730 * ZOOM);
    const gridded = await dropped(sent, since, 'F');
    assert.equal(gridded % 500, 0, `F on the grid at ${gridded}`);
    assert.ok(Math.abs(gridded - 10730) <= 250, `F near where it was dropped: ${gridded}`);
  });
});

describe('sequencer timeline', () => {
  let show;
  before(async () => {
    show = await openShow();
  });
  after(() => closeSequencerPage(show));

  it('sends a drag once, 150 ms after the release; undo and redo send at once', async () => {
    const { page, sent, at } = show;
    await shot(page, 'opened-dark-de');
    const before = Date.now();
    await dragBy(page, at(2000, 0), 2000 * ZOOM, 0, { steps: 20, stepMs: 40 });
    const released = Date.now();
    assert.equal(sequencesSent(sent, before).filter((entry) => entry.at < released).length, 0, 'nothing sent during the drag');
    await waitFor(() => sequencesSent(sent, before).length > 0, 'the sequence after the drag');
    await sleep(400);
    const after = sequencesSent(sent, before);
    assert.equal(after.length, 1);
    assert.ok(after[0].at - released >= 100, `sent ${after[0].at - released} ms after the release`);
    assert.equal(segmentOf(after[0].sequence, 'A').start_ms, 3000);
    assert.equal(segmentOf(after[0].sequence, 'A').end_ms, 5000);
    await shot(page, 'dragged');

    const undoAt = Date.now();
    await page.keyboard.press('Control+z');
    await waitFor(() => sequencesSent(sent, undoAt).length > 0, 'the undone sequence');
    assert.ok(sequencesSent(sent, undoAt)[0].at - undoAt < 120, 'undo sends at once');
    assert.equal(segmentOf(sequencesSent(sent, undoAt)[0].sequence, 'A').start_ms, 1000);
    const redoAt = Date.now();
    await page.keyboard.press('Control+Shift+z');
    await waitFor(() => sequencesSent(sent, redoAt).length > 0, 'the redone sequence');
    assert.equal(segmentOf(sequencesSent(sent, redoAt)[0].sequence, 'A').start_ms, 3000);
  });

  it('drops a segment onto its neighbour as a crossfade', async () => {
    const { page, sent, at } = show;
    const since = Date.now();
    // B (6000 ... 8000) far left onto A (3000 ... 5000): it stops at half the shorter length.
    await dragBy(page, at(7000, 0), -4000 * ZOOM);
    await waitFor(() => sequencesSent(sent, since).length > 0, 'the dropped sequence');
    const { sequence } = sequencesSent(sent, since).at(-1);
    assert.deepEqual([segmentOf(sequence, 'B').start_ms, segmentOf(sequence, 'B').transition.fade_in_ms, segmentOf(sequence, 'A').transition.fade_out_ms], [4000, 1000, 1000]);
    await page.mouse.move(at(4500, 2).x, at(4500, 2).y + 200);
    await sleep(200);
    await shot(page, 'crossfade-dark');
  });

  it('sends pending edits before playing, plays the active colour, pauses and seeks home', async () => {
    const { page, sent, at, box, pixel } = show;
    // Select C by a click, nudge it (an edit), then Space with the pointer off the canvas.
    await page.mouse.click(at(2000, 1).x, at(2000, 1).y);
    await page.mouse.move(box.x - 100, box.y + 100);
    await page.keyboard.press('Home');
    const since = Date.now();
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press(' ');
    await waitFor(() => sent.some((entry) => entry.cmd === 'play_sequence' && entry.at >= since), 'play_sequence');
    // The sequence with the nudged C goes out before play_sequence (a busy machine may let the
    // 150-ms timer send it once more before that).
    const play = sent.findIndex((entry) => entry.cmd === 'play_sequence' && entry.at >= since);
    const before = sent.slice(0, play).filter((entry) => entry.cmd === 'set_sequence' && entry.at >= since);
    assert.ok(before.length >= 1, 'a sequence before play_sequence');
    const nudged = segmentOf(JSON.parse(before.at(-1).args.sequenceJson), 'C').start_ms;
    assert.equal(nudged, 1010);
    // C (blue) alone plays from 1 s to 2 s.
    await waitFor(() => packets.some((packet) => packet.at >= since && packet.data[0] === 0 && packet.data[1] === 0 && packet.data[2] === 255), 'blue ArtDmx while C plays', 8000);
    // Playback moves the playhead only: the canvases below it draw (nearly) no frame.
    const { frames, drawn } = await page.evaluate(
      () =>
        new Promise((resolve) => {
          let frames = 0;
          let drawn = 0;
          let last = window.canvasDraws;
          const tick = () => {
            frames++;
            if (window.canvasDraws !== last) drawn++;
            last = window.canvasDraws;
            if (frames < 40) requestAnimationFrame(tick);
            else resolve({ frames, drawn });
          };
          requestAnimationFrame(tick);
        }),
    );
    assert.equal(await page.getByTestId('seq-state').getAttribute('data-state'), 'Running');
    assert.ok(drawn <= frames / 10, `canvas frames drawn in ${drawn} of ${frames} animation frames while playing`);
    // Where the playhead stands on the lane.
    const playheadX = async () => {
      const head = await page.getByTestId('timeline-playhead').boundingBox();
      return head ? head.x - box.x : null;
    };
    const first = await playheadX();
    await shot(page, 'playing-1');
    await sleep(600);
    const second = await playheadX();
    await shot(page, 'playing-2');
    assert.ok(first !== null && second !== null && second > first, `the playhead moved: ${first} → ${second}`);
    const pauseAt = Date.now();
    await page.keyboard.press(' ');
    await waitFor(() => sent.some((entry) => entry.cmd === 'pause_sequence' && entry.at >= pauseAt), 'pause_sequence');
    await page.keyboard.press('Home');
    await waitFor(() => sent.some((entry) => entry.cmd === 'set_sequence_position' && entry.args.positionMs === 0 && entry.at >= pauseAt), 'the seek to 0');
  });

  it('paces hover previews and clears them on play and on leaving', async () => {
    const { page, sent, at } = show;
    await page.keyboard.press('Home');
    await sleep(300);
    const since = Date.now();
    for (let i = 0; i < 100; i++) {
      await page.mouse.move(at(500 + i * 60, 2).x, at(500, 2).y + 30);
      await sleep(10);
    }
    const elapsed = (Date.now() - since) / 1000;
    const overrides = sent.filter((entry) => entry.cmd === 'set_preview_override' && entry.at >= since);
    assert.ok(overrides.length >= 5, `${overrides.length} previews`);
    assert.ok(overrides.length <= Math.ceil(25 * elapsed) + 1, `${overrides.length} previews in ${elapsed.toFixed(2)} s`);
    const playAt = Date.now();
    await page.keyboard.press(' ');
    await waitFor(() => sent.some((entry) => entry.cmd === 'set_preview_override' && entry.args.previewMs === null && entry.at >= playAt), 'null on play');
    await page.keyboard.press(' ');
    await sleep(300);
  });

  it('headers: add, rename, mute, lock, delete in two clicks, reorder', async () => {
    const { page, sent, at, pixel } = show;
    let since = Date.now();
    await page.getByTestId('add-track').click();
    await waitFor(() => sequencesSent(sent, since).some((entry) => entry.sequence.tracks.length === 4), 'the new track sent');
    const rows = page.getByTestId('track-row');
    assert.equal(await rows.count(), 4);
    assert.equal(await rows.nth(3).getByTestId('track-name').textContent(), 'Spur 4');

    since = Date.now();
    await rows.nth(3).getByTestId('track-name').dblclick();
    await page.keyboard.press('Control+a');
    await page.keyboard.type('Effekte');
    await page.keyboard.press('Enter');
    await waitFor(() => sequencesSent(sent, since).some((entry) => entry.sequence.tracks.some((track) => track.name === 'Effekte')), 'the renamed track');

    const before = await pixel(at(1500, 1));
    await rows.nth(1).getByTestId('track-mute').click();
    await sleep(300);
    const dimmed = await pixel(at(1500, 1));
    assert.ok(Math.abs(dimmed[2] - before[2]) > 10, `muting dims C: ${before} → ${dimmed}`);
    await shot(page, 'muted');
    await rows.nth(1).getByTestId('track-mute').click();

    await rows.nth(2).getByTestId('track-lock').click();
    await sleep(300);
    since = Date.now();
    await dragBy(page, at(10000, 2), 1000 * ZOOM);
    await sleep(500);
    const afterLock = sequencesSent(sent, since);
    assert.ok(afterLock.every((entry) => segmentOf(entry.sequence, 'F').start_ms === 9000), 'a locked segment does not move');
    await rows.nth(2).getByTestId('track-lock').click();

    // Track 1 holds segments: the first click arms, the second within 3 s removes it.
    const remove = rows.nth(1).getByTestId('track-delete');
    await remove.click();
    assert.equal(await remove.getAttribute('title'), 'Wirklich löschen? Nochmal klicken');
    await shot(page, 'delete-armed');
    since = Date.now();
    await remove.click();
    await waitFor(() => sequencesSent(sent, since).some((entry) => entry.sequence.tracks.length === 3 && !segmentOf(entry.sequence, 'C')), 'the track and its segments removed');

    // The last row dragged above the first: "Effekte" becomes index 0.
    since = Date.now();
    const last = await rows.nth(2).boundingBox();
    const top = await rows.nth(0).boundingBox();
    await page.mouse.move(last.x + 60, last.y + last.height / 2);
    await page.mouse.down();
    for (let i = 1; i <= 10; i++) await page.mouse.move(last.x + 60, last.y + last.height / 2 + ((top.y + 5 - (last.y + last.height / 2)) * i) / 10);
    await shot(page, 'reorder-drag');
    await page.mouse.up();
    await waitFor(
      () => sequencesSent(sent, since).some((entry) => entry.sequence.tracks.find((track) => track.index === 0)?.name === 'Effekte'),
      'the reordered tracks',
    );
  });

  it('recolours the selection from the segment menu; a ghost over a taken place pastes nothing', async () => {
    const { page, sent, at } = show;
    // Tracks now: Effekte (0), Spur 1 (1: A, B), Spur 3 (2: E, F).
    await page.keyboard.press('Escape');
    await page.mouse.click(at(3500, 1).x, at(3500, 1).y);
    await page.keyboard.down('Control');
    await page.mouse.click(at(3000, 2).x, at(3000, 2).y);
    await page.keyboard.up('Control');
    await page.mouse.click(at(3500, 1).x, at(3500, 1).y, { button: 'right' });
    const menu = page.getByTestId('timeline-menu');
    await menu.waitFor();
    await shot(page, 'segment-menu');
    const since = Date.now();
    await menu.locator('[data-color="#22d3ee"]').dispatchEvent('pointerup');
    await waitFor(() => sequencesSent(sent, since).some((entry) => segmentOf(entry.sequence, 'A').color === '#22d3ee' && segmentOf(entry.sequence, 'E').color === '#22d3ee'), 'both recoloured');

    await page.mouse.click(at(3500, 1).x, at(3500, 1).y);
    await page.keyboard.press('Control+c');
    await page.mouse.move(at(9500, 2).x, at(9500, 2).y);
    await sleep(200);
    assert.equal(await page.locator('[data-testid=timeline-lane] canvas').getAttribute('data-ghost'), 'invalid');
    await shot(page, 'ghost-taken');
    const count = () => sequencesSent(sent).at(-1).sequence.segments.length;
    const segmentsBefore = count();
    const clickAt = Date.now();
    await page.mouse.click(at(9500, 2).x, at(9500, 2).y);
    await sleep(500);
    assert.equal(sequencesSent(sent, clickAt).length, 0, 'nothing pasted');
    assert.equal(count(), segmentsBefore);
    await page.keyboard.press('Escape');
  });

  it('ends the paste ghost on a right click, with no menu and the selection kept', async () => {
    const { page, sent, at } = show;
    const canvas = page.locator('[data-testid=timeline-lane] canvas');
    await page.mouse.click(at(3500, 1).x, at(3500, 1).y);
    await page.keyboard.press('Control+c');
    await page.mouse.move(at(3000, 2).x, at(3000, 2).y);
    await waitFor(async () => (await canvas.getAttribute('data-ghost')) !== null, 'the ghost over E');
    // Right on E, which a menu would select.
    await page.mouse.click(at(3000, 2).x, at(3000, 2).y, { button: 'right' });
    await waitFor(async () => (await canvas.getAttribute('data-ghost')) === null, 'the ghost ended');
    await sleep(300);
    assert.equal(await page.getByTestId('timeline-menu').count(), 0, 'no menu');
    assert.equal(await page.getByTestId('props-label').inputValue(), 'Clip A', 'A still the selection');
    // The ghost is gone: a click on a free place pastes nothing.
    const clickAt = Date.now();
    await page.mouse.click(at(16000, 2).x, at(16000, 2).y);
    await sleep(500);
    assert.equal(sequencesSent(sent, clickAt).length, 0, 'nothing pasted');
    await page.keyboard.press('Escape');
  });

  it('shows a segment added over MCP', async () => {
    const { page, studio, at, pixel } = show;
    const [, port] = await studio.waitForLog(MCP_STARTED);
    const { client } = await connectClient(`http://127.0.0.1:${port}/mcp`);
    try {
      // "Spur 3" (track-2) is the third row since the reorder.
      const empty = await pixel(at(15000, 2));
      const result = await client.callTool({ name: 'add_segment', arguments: { effect_id: 'regenbogen', start_ms: 14000, end_ms: 17000, track_id: 'track-2' } });
      assert.equal(result.isError, false);
      await waitFor(async () => JSON.stringify(await pixel(at(15000, 2))) !== JSON.stringify(empty), 'the new segment drawn');
      await shot(page, 'mcp-segment');
    } finally {
      await client.close();
    }
  });

  it('delivers an edit made 50 ms before leaving the view, and clears the preview', async () => {
    const { page, sent, at } = show;
    await page.mouse.click(at(10000, 2).x, at(10000, 2).y);
    await sleep(300);
    const since = Date.now();
    // The nudge and, 50 ms later, the switch to another view, timed inside the page.
    await page.evaluate(
      () =>
        new Promise((resolve) => {
          window.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight', bubbles: true }));
          setTimeout(() => {
            document.querySelector('[data-testid=mode-control]').click();
            resolve();
          }, 50);
        }),
    );
    await page.getByTestId('view-control').waitFor();
    await waitFor(() => sequencesSent(sent, since).some((entry) => segmentOf(entry.sequence, 'F').start_ms === 9010), 'the edit sent on leaving');
    await waitFor(() => sent.some((entry) => entry.cmd === 'set_preview_override' && entry.args.previewMs === null && entry.at >= since), 'null on leaving');
    assert.deepEqual(show.problems, []);
  });
});

describe('timeline screenshots', () => {
  for (const [name, options] of [
    ['light-ratio1-bars', { theme: 'standard-hell', locale: 'en-US', rulerMode: 'bpm' }],
    ['dark-ratio2-time', { deviceScaleFactor: 2, viewport: { width: 1200, height: 760 } }],
    ['dark-de-1280', { viewport: { width: 1280, height: 800 } }],
    ['light-en-960', { theme: 'standard-hell', locale: 'en-US', viewport: { width: 960, height: 600 } }],
  ]) {
    it(`looks right: ${name}`, async () => {
      const show = await openShow(options);
      try {
        // The playhead at 3 s, by a click on the ruler.
        await show.page.mouse.click(show.at(3000, 0).x, show.box.y + 30);
        await show.page.mouse.move(show.at(5500, 1).x, show.at(5500, 1).y);
        await sleep(300);
        await shot(show.page, name);
        assert.deepEqual(show.problems, []);
      } finally {
        await closeSequencerPage(show);
      }
    });
  }
});
