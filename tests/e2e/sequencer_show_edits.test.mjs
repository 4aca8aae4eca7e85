// What the sequencer's own buttons and keys do to the show that plays, against the real studio in
// Debian's Chromium: every toolbar edit (paste, duplicate, marker, duration) and Ctrl+V reach the
// back end with set_sequence, a paste at the pointer stays inside the show, a selected segment with
// keyframes leaves the timeline two tracks at 960×600, and the track headers stay beside their
// lanes when focus moves to a control of a track scrolled out of sight; after a drop the hover
// handles are drawn where the segment now is, and a press on a fade handle near a track's top edge
// takes the fade. Screenshots of each.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { SEGMENT_BASE, builtinDefinition, closeSequencerPage, dragBy, openSequencerPage, sequencerTestBed, showDevices, showSequence, showTracks, strip } from './show_file.mjs';
import { canvasPixel, screenshotDir, waitFor, watchCommands } from './studio.mjs';

const ZOOM = 0.05; // px/ms: 1 s = 50 px, the 20-s show in 1000 px
const RULER = 46;
const TRACK = 56;

const bed = sequencerTestBed('show-edits');
const shot = (page, name) => page.screenshot({ path: join(screenshotDir(), `show-edits-${name}.png`) });
const sequencesSent = (sent, since) => sent.filter((entry) => entry.cmd === 'set_sequence' && entry.at >= since).map((entry) => JSON.parse(entry.args.sequenceJson));
const spans = (sequence) => sequence.segments.map((segment) => [segment.start_ms, segment.end_ms]).sort((a, b) => a[0] - b[0] || a[1] - b[1]);

/**
 * A 20-s show: A (0 ... 5 s, track 1), K (5.5 ... 7.5 s, track 1, a rainbow with keyframes on its
 * first automatable parameter), B (8 ... 10 s, track 2) and empty tracks 3 and 4, the page on the
 * sequencer at `viewport` with the keyframe editor sized 312 px high by its resize handle.
 */
async function openShow({ viewport, locale = 'en-US', theme = null, readableCanvas = false }) {
  const { devices, parameters } = await showDevices({ port: bed.dmxPort, fixtures: [strip('Strip')], effects: ['volltonfarbe', 'regenbogen'] });
  const now = new Date().toISOString();
  const solid = builtinDefinition('volltonfarbe', 'Solid Color', parameters.volltonfarbe, now);
  const rainbow = builtinDefinition('regenbogen', 'Rainbow', parameters.regenbogen, now);
  const speed = parameters.regenbogen.find((parameter) => parameter.param_type?.type === 'Float').id;
  const keyframes = [{ time_ms: 0, value: { Float: 0.5 }, easing: 'Linear' }, { time_ms: 3000, value: { Float: 2 }, easing: 'Linear' }];
  const segments = [
    { ...SEGMENT_BASE, id: 'A', label: 'A', effect_definition: solid, start_ms: 0, end_ms: 5000, track: 0, track_id: 'track-0', parameter: {}, automations: [], color: '#e04040' },
    { ...SEGMENT_BASE, id: 'B', label: 'B', effect_definition: solid, start_ms: 8000, end_ms: 10000, track: 1, track_id: 'track-1', parameter: {}, automations: [], color: '#40c040' },
    { ...SEGMENT_BASE, id: 'K', label: 'K', effect_definition: rainbow, start_ms: 5500, end_ms: 7500, track: 0, track_id: 'track-0', parameter: {}, automations: [{ parameter_id: speed, keyframes }], color: '#4060e0' },
  ];
  const show = await openSequencerPage(bed.browser, {
    path: join(bed.scratch, `Edits-${Date.now()}.lumavant`), name: 'Edits', devices,
    sequence: showSequence({ durationMs: 20000, segments, tracks: showTracks(['#4f8cff', '#ff6b4f', '#4fd18b', '#c77dff']) }), zoom: ZOOM, now,
    context: { locale, viewport }, theme, uiState: { keyframe_height: 312 }, watch: watchCommands, readableCanvas,
  });
  const box = await show.page.getByTestId('timeline-lane').boundingBox();
  /** Page coordinates of time t on track i (its middle). */
  const at = (t, track) => ({ x: box.x + t * ZOOM, y: box.y + RULER + track * TRACK + TRACK / 2 });
  return { ...show, sent: show.watched, box, at };
}

/** A show opened before the tests of the enclosing suite and closed after them. */
function showPerSuite(options) {
  const suite = { show: null };
  before(async () => {
    suite.show = await openShow(options);
  });
  after(() => closeSequencerPage(suite.show));
  return suite;
}

/** Seeks by a click on the ruler band and waits for the clock. */
async function seek(show, ms, clock) {
  await show.page.mouse.click(show.box.x + ms * ZOOM, show.box.y + 18 + 14);
  await waitFor(async () => (await show.page.getByTestId('seq-position').textContent()) === clock, `the playhead at ${clock}`);
}

describe('sequencer edits reach the show that plays', () => {
  const suite = showPerSuite({ viewport: { width: 1280, height: 800 } });

  it('sends every toolbar edit and Ctrl+V of the clipboard with set_sequence', async () => {
    const { page, sent, at } = suite.show;
    await page.mouse.click(at(2500, 0).x, at(2500, 0).y);
    await page.getByTestId('segment-properties').waitFor();
    await page.getByTestId('seq-copy').click();
    await seek(suite.show, 12000, '00:12.000');
    for (const [name, act, holds] of [
      ['paste', () => page.getByTestId('seq-paste').click(), (sequence) => spans(sequence).some(([start, end]) => start === 12000 && end === 17000)],
      // The pasted copy is selected; its duplicate is cut at the show's end.
      ['duplicate', () => page.getByTestId('seq-duplicate').click(), (sequence) => spans(sequence).some(([start, end]) => start === 17000 && end === 20000)],
      ['marker', () => page.getByTestId('seq-marker').click(), (sequence) => sequence.markers.some((marker) => marker.time_ms === 12000)],
      ['Ctrl+V', async () => {
        await seek(suite.show, 6000, '00:06.000');
        await page.keyboard.press('Control+v');
      }, (sequence) => spans(sequence).some(([start, end]) => start === 6000 && end === 11000)],
      ['duration', async () => {
        await page.getByTestId('seq-duration').fill('25');
        await page.getByTestId('seq-duration').press('Enter');
      }, (sequence) => sequence.duration_ms === 25000],
    ]) {
      const since = Date.now();
      await act();
      await waitFor(() => sequencesSent(sent, since).some(holds), `set_sequence after the toolbar's ${name}`);
    }
    await shot(page, '1280-toolbar-edits-en');
  });
});

describe('a paste at the pointer', () => {
  const suite = showPerSuite({ viewport: { width: 1280, height: 800 } });

  it('cuts the copy at the end of the show', async () => {
    const { page, sent, at } = suite.show;
    await page.mouse.click(at(2500, 0).x, at(2500, 0).y);
    await page.keyboard.press('Control+c');
    await page.mouse.move(at(16000, 1).x, at(16000, 1).y);
    const since = Date.now();
    await page.keyboard.press('Control+v');
    const sequence = await waitFor(() => sequencesSent(sent, since).at(-1), 'the sequence after Ctrl+V');
    const pasted = sequence.segments.filter((segment) => !['A', 'B', 'K'].includes(segment.id));
    assert.deepEqual(pasted.map((segment) => [segment.start_ms, segment.end_ms, segment.track]), [[16000, 20000, 1]]);
    assert.ok(sequence.segments.every((segment) => segment.end_ms <= sequence.duration_ms));
    await shot(page, '1280-paste-at-end-en');
  });
});

/** The header rows against where the layout puts them: the drawn top of each below the ruler. */
const headerOffsets = (page) => page.evaluate(() => {
  const rows = document.querySelector('[data-testid=track-rows]') ?? document.querySelector('[data-testid=track-row]').parentElement;
  const top = rows.getBoundingClientRect().top;
  return {
    scrollTop: rows.scrollTop,
    misplaced: [...rows.querySelectorAll('[data-testid=track-row]')].filter((row) => Math.abs(row.getBoundingClientRect().top - top - parseFloat(row.style.top)) > 0.5).length,
  };
});

describe('the keyframe editor and the timeline share a low window', () => {
  for (const [name, options] of [
    ['960-dark-en', { viewport: { width: 960, height: 600 } }],
    ['960-light-de', { viewport: { width: 960, height: 600 }, locale: 'de-DE', theme: 'standard-hell' }],
    ['1280-dark-en', { viewport: { width: 1280, height: 800 } }],
  ]) {
    it(`leaves the timeline two tracks, the editor in the window and the headers beside their lanes at ${name}`, async () => {
      const show = await openShow(options);
      try {
        const { page, at } = show;
        await shot(page, `${name}-before`);
        await page.mouse.click(at(6500, 0).x, at(6500, 0).y);
        const editor = page.locator('.keyframes[data-visible=true]');
        await editor.waitFor();
        await shot(page, `${name}-keyframes`);
        const lane = await page.getByTestId('timeline-lane').boundingBox();
        const box = await editor.boundingBox();
        const wanted = await editor.evaluate((element) => parseFloat(element.style.height));
        assert.ok(lane.height >= RULER + 2 * TRACK, `timeline ${lane.height} px high`);
        assert.ok(box.y + box.height <= options.viewport.height, `keyframe editor ends at ${box.y + box.height}`);
        assert.ok(box.height >= Math.min(wanted, 80), `keyframe editor ${box.height} px high`);
        if (options.viewport.height === 800) assert.equal(box.height, wanted, 'the full editor where there is room');

        // A click on the second track still lands on its segment.
        await page.mouse.click(at(9000, 1).x, at(9000, 1).y);
        await waitFor(async () => (await page.getByTestId('props-label').inputValue()) === 'B', 'B selected');
        await page.mouse.click(at(6500, 0).x, at(6500, 0).y);
        await editor.waitFor();

        // Focus on the last track's buttons, out of sight or not, moves no header off its lane.
        await page.getByTestId('track-row').last().getByTestId('track-lock').focus();
        await page.keyboard.press('Tab');
        await page.keyboard.press('Shift+Tab');
        // The box's scroll event comes after the focus moved: wait until it has been handed on.
        let offsets;
        await waitFor(async () => {
          offsets = await headerOffsets(page);
          return offsets.scrollTop === 0 && offsets.misplaced === 0;
        }, 'the header rows back beside their lanes', 5000).catch(() => {});
        assert.deepEqual(offsets, { scrollTop: 0, misplaced: 0 });
        await shot(page, `${name}-header-focus`);
        assert.deepEqual(show.problems, []);
      } finally {
        await closeSequencerPage(show);
      }
    });
  }
});

describe('hover handles and fade handles', () => {
  const suite = showPerSuite({ viewport: { width: 1280, height: 800 }, readableCanvas: true });
  const pixel = (point) => canvasPixel(suite.show.page, '[data-testid=timeline-lane] canvas', point);

  it('draws no handles where a dropped segment was', async () => {
    const { page, sent, at } = suite.show;
    // B (8 ... 10 s, track 2) dragged by +1 s; the pointer rests on it, inside where it was too.
    const since = Date.now();
    await dragBy(page, at(8500, 1), 1000 * ZOOM);
    await waitFor(() => sequencesSent(sent, since).some((sequence) => sequence.segments.find((segment) => segment.id === 'B').start_ms === 9000), 'B at 9 s');
    const oldEdge = at(8000, 1);
    const drawnAfterDrop = await pixel(oldEdge);
    await shot(page, '1280-after-drop-en');
    // Out of the canvas and back to the same point: the handles as the pointer finds them.
    await page.mouse.move(5, 5);
    await page.mouse.move(at(9500, 1).x, at(9500, 1).y);
    await waitFor(async () => JSON.stringify(await pixel(oldEdge)) === JSON.stringify(drawnAfterDrop), 'the old edge as a fresh hover draws it', 3000);
  });

  it('takes a press 2 px above the fade handle as the fade, not as a track resize', async () => {
    const { page, sent, at } = suite.show;
    // A fresh hover over B (now 9 ... 11 s); its fade-in handle is drawn 4 px below its top.
    const top = at(9000, 1).y - TRACK / 2;
    await page.mouse.move(at(9000, 1).x + 20, top + 20);
    const since = Date.now();
    await dragBy(page, { x: at(9000, 1).x, y: top + 2 }, 50);
    const sequence = await waitFor(() => sequencesSent(sent, since).at(-1), 'the sequence after the fade drag');
    assert.equal(sequence.segments.find((segment) => segment.id === 'B').transition.fade_in_ms, 1000);
    assert.ok(sequence.tracks.every((track) => track.height_override === null), 'no track resized');
    await shot(page, '1280-fade-near-edge-en');
  });
});
