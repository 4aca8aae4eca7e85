// The sequencer's toolbar, keyframe editor, segment properties and track fixture picker against the
// real studio, an Art-Net device with two fixtures on loopback: the transport buttons and the
// clock, a looping show with a crossfade, keyframes added, moved, eased and deleted, the preview of
// an automated colour, one undo step per slider drag, parameter sends per movement with one
// sequence after 300 ms, loop fitting and the fixture picker. Screenshots in both themes.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { SEGMENT_BASE, builtinDefinition, closeSequencerPage, sequencerTestBed, dragBy, openSequencerPage, showDevices, showSequence, showTracks, strip } from './show_file.mjs';
import { screenshotDir, waitFor } from './studio.mjs';

const ZOOM = 0.04; // px/ms
const RULER = 46;
const TRACK = 56;

const bed = sequencerTestBed('editors');

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const shot = (page, name) => page.screenshot({ path: join(screenshotDir(), `editors-${name}.png`) });

/** Every command the page sends; `sent.previews` collects the LED preview frames it receives. */
function watchCommands(page) {
  const sent = [];
  sent.previews = [];
  page.on('websocket', (socket) => {
    socket.on('framereceived', ({ payload }) => {
      // Binary frames: a 4-byte channel word, then the preview frame (version 1, LED count at 4,
      // its time at 8, RGB bytes from 16).
      if (typeof payload === 'string' || payload.length < 23 || payload[4] !== 1) return;
      const frame = payload.subarray(4);
      sent.previews.push({ at: Date.now(), timeMs: Number(frame.readBigUInt64LE(8)), rgb: [frame[16], frame[17], frame[18]] });
    });
    socket.on('framesent', ({ payload }) => {
      try {
        const frame = JSON.parse(String(payload));
        if (frame.t === 'invoke') sent.push({ at: Date.now(), cmd: frame.cmd, args: frame.args });
      } catch {
        // Binary frames carry no command.
      }
    });
  });
  return sent;
}
const commands = (sent, cmd, since = 0) => sent.filter((entry) => entry.cmd === cmd && entry.at >= since);
const sequencesSent = (sent, since = 0) => commands(sent, 'set_sequence', since).map((entry) => ({ at: entry.at, sequence: JSON.parse(entry.args.sequenceJson) }));
const lastSequence = (sent) => sequencesSent(sent).at(-1)?.sequence;
const segmentOf = (sequence, id) => sequence.segments.find((segment) => segment.id === id);
const keyframesOf = (sequence, id, parameter) => segmentOf(sequence, id).automations.find((a) => a.parameter_id === parameter)?.keyframes ?? [];

// The colour keyframes of K: red from 0 to 1 over the first second, easing in.
const KF_RED = [
  { time_ms: 0, value: { Color: { r: 0, g: 0, b: 0, a: 1, w: 0, ct: 0.5 } }, easing: 'EaseIn' },
  { time_ms: 1000, value: { Color: { r: 1, g: 0, b: 0, a: 1, w: 0, ct: 0.5 } }, easing: 'Linear' },
];
// evaluateKeyframes(KF_RED, 250): EaseIn at a quarter is 0.0625, so red is 0.0625.
const RED_AT_250 = 0.0625;

async function openShow({ locale = 'de-DE', theme = null } = {}) {
  const { devices, parameters } = await showDevices({
    port: bed.dmxPort, fixtures: [strip('Strip'), strip('Strip 2', 0, 31)], effects: ['volltonfarbe', 'regenbogen'],
  });
  const now = new Date().toISOString();
  const tracks = showTracks(['#4f8cff', '#ff6b4f']);
  const segments = [
    { ...SEGMENT_BASE, id: 'K', label: 'Rot', effect_definition: builtinDefinition('volltonfarbe', 'Solid Color', parameters.volltonfarbe, now), start_ms: 0, end_ms: 2000, track: 0, track_id: 'track-0', parameter: {}, automations: [{ parameter_id: 'farbe', keyframes: KF_RED }], color: '#e04040' },
    { ...SEGMENT_BASE, id: 'R', label: 'Regenbogen', effect_definition: builtinDefinition('regenbogen', 'Rainbow', parameters.regenbogen, now), start_ms: 8000, end_ms: 14000, track: 1, track_id: 'track-1', parameter: {}, automations: [], color: '#4060e0' },
  ];
  // Command sends timed inside the page: the test's own clock lags behind a busy browser.
  const timeSendsInPage = () => {
    window.sentInPage = [];
    const send = WebSocket.prototype.send;
    WebSocket.prototype.send = function (data) {
      if (typeof data === 'string' && data.includes('"invoke"')) {
        try {
          window.sentInPage.push({ cmd: JSON.parse(data).cmd, at: performance.now() });
        } catch {
          // Not a command frame.
        }
      }
      return send.call(this, data);
    };
  };
  const { studio, context, page, problems, watched: sent } = await openSequencerPage(bed.browser, {
    path: join(bed.scratch, `Editors-${Date.now()}.lumavant`), name: 'Editors', devices, sequence: showSequence({ durationMs: 20000, segments, tracks }), zoom: ZOOM, now,
    context: { locale, viewport: { width: 1500, height: 900 } }, theme, uiState: { preview_height: 150 }, initScripts: [timeSendsInPage], watch: watchCommands,
  });
  const lane = page.getByTestId('timeline-lane');
  await sleep(300);
  const box = await lane.boundingBox();
  const at = (t, track) => ({ x: box.x + t * ZOOM, y: box.y + RULER + track * TRACK + TRACK / 2 });
  return { studio, context, page, problems, sent, at, devices };
}

/** Selects a segment with a click and waits for its properties panel. */
async function select(show, time, track) {
  const { page, at } = show;
  await page.mouse.click(at(time, track).x, at(time, track).y);
  await page.getByTestId('segment-properties').waitFor();
}

describe('sequencer editors', () => {
  let show;
  before(async () => {
    show = await openShow();
  });
  after(() => closeSequencerPage(show));

  it('plays, pauses and stops from the toolbar; the clock follows the reported position', async () => {
    const { page, sent } = show;
    const state = page.getByTestId('seq-state');
    const clock = page.getByTestId('seq-position');
    assert.equal(await state.getAttribute('data-state'), 'Stopped');
    const since = Date.now();
    await page.getByTestId('seq-play').click();
    await waitFor(async () => (await state.getAttribute('data-state')) === 'Running', 'Running');
    assert.ok(commands(sent, 'play_sequence', since).length === 1);
    assert.ok(commands(sent, 'set_sequence', since).length >= 1, 'play sends the sequence first');
    const first = await clock.textContent();
    await sleep(500);
    const second = await clock.textContent();
    assert.match(second, /^\d{2}:\d{2}\.\d{3}$/);
    assert.ok(second > first, `${first} then ${second}`);
    assert.equal(await page.getByTestId('seq-play').getAttribute('data-state'), 'pause');
    await page.getByTestId('seq-play').click();
    await waitFor(async () => (await state.getAttribute('data-state')) === 'Paused', 'Paused');
    const paused = await clock.textContent();
    await sleep(300);
    assert.equal(await clock.textContent(), paused);
    assert.match(await state.textContent(), /Paused/);
    await page.getByTestId('seq-stop').click();
    await waitFor(async () => (await state.getAttribute('data-state')) === 'Stopped', 'Stopped');
    await waitFor(async () => (await clock.textContent()) === '00:00.000', 'the clock at zero');
  });

  it('takes a typed duration on Enter only and wraps a loop with a 2.0-s crossfade', async () => {
    const { page, sent } = show;
    await page.getByTestId('seq-loop').click();
    const crossfade = page.getByTestId('seq-crossfade');
    await crossfade.fill('2.0');
    await crossfade.press('Enter');
    await waitFor(() => commands(sent, 'set_sequence_crossfade').some((entry) => entry.args.crossfadeMs === 2000), 'the crossfade sent');
    // Typing "45" over the duration passes nothing until Enter; the crossfade stays.
    const duration = page.getByTestId('seq-duration');
    await duration.click({ clickCount: 3 });
    await page.keyboard.type('4');
    await sleep(200);
    assert.equal(await page.getByTestId('seq-clock').textContent(), '00:00.000 / 00:20.000');
    await page.keyboard.type('5');
    await page.keyboard.press('Enter');
    await waitFor(async () => (await page.getByTestId('seq-clock').textContent()).endsWith('00:45.000'), '45 s');
    assert.equal(await crossfade.inputValue(), '2.0');
    await duration.fill('5');
    await duration.press('Enter');
    // Play from 2 s: the show runs to its end and starts again from the beginning.
    await page.mouse.click(show.at(2000, 0).x, show.at(2000, 0).y - TRACK / 2 - 20); // ruler: seek
    const positions = [];
    await page.getByTestId('seq-play').click();
    await waitFor(async () => {
      positions.push(await page.evaluate(() => document.querySelector('[data-testid=seq-position]').textContent));
      return positions.length > 2 && positions.at(-1) < positions.at(-2);
    }, 'the loop wrapping', 12000);
    await page.getByTestId('seq-stop').click();
    await page.getByTestId('seq-loop').click();
    await duration.fill('20');
    await duration.press('Enter');
    await waitFor(async () => (await page.getByTestId('seq-clock').textContent()).endsWith('00:20.000'), '20 s again');
    const sequence = sequencesSent(sent).at(-1);
    void sequence;
  });

  it('opens the keyframe editor from the segment menu; adds, moves, eases and deletes a keyframe', async () => {
    const { page, sent, at } = show;
    await select(show, 10000, 1);
    const editor = page.locator('.keyframes');
    assert.equal(await editor.getAttribute('data-visible'), 'false', 'no keyframes, no editor');
    await page.mouse.click(at(10000, 1).x, at(10000, 1).y, { button: 'right' });
    const menu = page.getByTestId('timeline-menu');
    await menu.getByText('Keyframe-Editor', { exact: true }).dispatchEvent('pointerup');
    await waitFor(async () => (await editor.getAttribute('data-visible')) === 'true', 'the editor shown');
    const canvas = page.getByTestId('keyframe-canvas');
    await sleep(300);
    const box = await canvas.boundingBox();
    const scale = (box.width - 12) / 6000;
    const rowY = (row, fraction) => box.y + 22 + row * 58 + 8 + (1 - fraction) * (58 - 16);
    const xAt = (t) => box.x + 6 + t * scale;
    // A click at half height of the first row adds a keyframe there.
    let since = Date.now();
    await page.mouse.click(xAt(1500), rowY(0, 0.5));
    await waitFor(() => sequencesSent(sent, since).length > 0, 'the added keyframe sent');
    const firstRow = await page.locator('.col-row').first().getAttribute('data-row');
    let keyframes = keyframesOf(lastSequence(sent), 'R', firstRow);
    assert.equal(keyframes.length, 1);
    assert.ok(Math.abs(keyframes[0].time_ms - 1500) <= 1000 / (scale * 1000) + 1, `at ${keyframes[0].time_ms}`);
    await shot(page, 'keyframe-added');
    // Drag it 1 s to the right.
    since = Date.now();
    await dragBy(page, { x: xAt(keyframes[0].time_ms), y: rowY(0, 0.5) }, 1000 * scale, 0);
    await waitFor(() => sequencesSent(sent, since).length > 0, 'the moved keyframe sent');
    keyframes = keyframesOf(lastSequence(sent), 'R', firstRow);
    assert.equal(keyframes.length, 1);
    assert.ok(Math.abs(keyframes[0].time_ms - 2500) <= 2, `moved to ${keyframes[0].time_ms}`);
    // An easing from its menu.
    since = Date.now();
    await page.mouse.click(xAt(keyframes[0].time_ms), rowY(0, 0.5), { button: 'right' });
    await page.getByTestId('timeline-menu').getByText('Ease In (Cubic)', { exact: true }).dispatchEvent('pointerup');
    await waitFor(() => sequencesSent(sent, since).length > 0, 'the easing sent');
    keyframes = keyframesOf(lastSequence(sent), 'R', firstRow);
    assert.deepEqual([keyframes[0].easing, keyframes[0].interp], ['EaseInCubic', 'easing']);
    // Selected by a click, removed with Delete.
    since = Date.now();
    await page.mouse.click(xAt(keyframes[0].time_ms), rowY(0, 0.5));
    await page.keyboard.press('Delete');
    await waitFor(() => sequencesSent(sent, since).length > 0, 'the removal sent');
    assert.equal(keyframesOf(lastSequence(sent), 'R', firstRow).length, 0);
    await page.keyboard.press('Escape');
  });

  it('previews the automated colour at 250 ms: ⌊255 × evaluateKeyframes(250)⌋', async () => {
    const { page, sent, at } = show;
    assert.equal(await page.getByTestId('seq-hover').getAttribute('aria-pressed'), 'true');
    const since = Date.now();
    await page.mouse.move(at(250, 0).x, at(250, 0).y);
    await waitFor(() => commands(sent, 'set_preview_override', since).some((entry) => entry.args.previewMs === 250), 'override 250');
    const expected = Math.floor(255 * RED_AT_250);
    try {
      await waitFor(() => sent.previews.some((frame) => frame.at >= since && frame.timeMs === 250 && frame.rgb.join() === `${expected},0,0`), `red ${expected} in the preview at 250 ms`, 5000);
    } catch (error) {
      const seen = [...new Set(sent.previews.filter((frame) => frame.at >= since).map((frame) => `${frame.timeMs}: ${frame.rgb.join()}`))];
      throw new Error(`${error.message}; seen ${seen.slice(-8).join(' | ')}`);
    }
    await page.mouse.move(10, 10);
  });

  it('makes one undo step of an opacity drag', async () => {
    const { page, sent } = show;
    await select(show, 1000, 0);
    const slider = page.getByTestId('props-opacity');
    await slider.scrollIntoViewIfNeeded();
    const box = await slider.boundingBox();
    const undoBefore = await page.getByTestId('seq-undo').isEnabled();
    assert.ok(undoBefore, 'earlier steps exist');
    await dragBy(page, { x: box.x + box.width - 2, y: box.y + box.height / 2 }, -box.width / 2, 0, { steps: 12, stepMs: 20 });
    await waitFor(async () => (await page.getByTestId('props-opacity-value').textContent()) !== '100%', 'a lower opacity');
    await sleep(400);
    assert.ok(segmentOf(lastSequence(sent), 'K').opacity < 0.7);
    const since = Date.now();
    await page.getByTestId('seq-undo').click();
    await waitFor(() => sequencesSent(sent, since).length > 0, 'the undone sequence');
    assert.equal(segmentOf(lastSequence(sent), 'K').opacity, 1, 'one undo brings the whole drag back');
    // The keyframe edits before the drag are still in the history.
    assert.ok(await page.getByTestId('seq-undo').isEnabled());
  });

  it('fits a loop to a 6-s "regenbogen": "Zyklus: 6.00s"', async () => {
    const { page } = show;
    await select(show, 10000, 1);
    await page.getByTestId('props-loop').check();
    await waitFor(async () => (await page.getByTestId('props-cycle').textContent()) === 'Zyklus: 6.00s', 'the cycle');
    await shot(page, 'loop-fitted');
    await page.getByTestId('props-loop').uncheck();
  });

  it('sends set_segment_parameter per slider movement and one set_sequence 300 ms after the last', async () => {
    const { page, sent } = show;
    await select(show, 10000, 1);
    const slider = page.locator('[data-testid=props-parameters] input[type=range]').first();
    await slider.scrollIntoViewIfNeeded();
    const box = await slider.boundingBox();
    const since = Date.now();
    const pageSince = await page.evaluate(() => performance.now());
    await dragBy(page, { x: box.x + 4, y: box.y + box.height / 2 }, box.width * 0.6, 0, { steps: 10, stepMs: 40 });
    const moves = commands(sent, 'set_segment_parameter', since);
    assert.ok(moves.length >= 5, `${moves.length} parameter sends`);
    assert.ok(moves.every((entry) => entry.args.segmentId === 'R'));
    await sleep(700);
    // Judged on the page's own clock: a stalled browser can pause a drag of 40-ms steps for longer
    // than the debounce, and a sequence is then due in that pause. So every sequence comes 300 ms
    // after the movement before it, one follows the last movement, and there are no more of them than
    // pauses; on a responsive page that is exactly one sequence, after the drag.
    const inPage = (await page.evaluate(() => window.sentInPage)).filter((entry) => entry.at >= pageSince);
    const moveTimes = inPage.filter((entry) => entry.cmd === 'set_segment_parameter').map((entry) => entry.at);
    const sequenceTimes = inPage.filter((entry) => entry.cmd === 'set_sequence').map((entry) => entry.at);
    const pauses = moveTimes.filter((at, i) => i > 0 && at - moveTimes[i - 1] >= 295).length;
    const seen = `moves at ${moveTimes.map((at) => (at - pageSince).toFixed(0))}, sequences at ${sequenceTimes.map((at) => (at - pageSince).toFixed(0))}`;
    assert.ok(sequenceTimes.length >= 1 && sequenceTimes.length <= 1 + pauses, `no sequence during the drag (${seen})`);
    for (const at of sequenceTimes) {
      const before = moveTimes.filter((move) => move < at).at(-1);
      assert.ok(before !== undefined && at - before >= 295, `a sequence only after a 300-ms pause (${seen})`);
    }
    const gap = sequenceTimes.at(-1) - moveTimes.at(-1);
    assert.ok(gap >= 295 && gap < 700, `${gap.toFixed(0)} ms after the last movement (${seen})`);
  });

  it('gives a track two fixtures through the picker; its badge reads 2', async () => {
    const { page } = show;
    const row = page.getByTestId('track-row').first();
    const box = await row.boundingBox();
    await page.mouse.click(box.x + 40, box.y + 10, { button: 'right' });
    const picker = page.getByTestId('track-fixture-picker');
    await picker.waitFor();
    const boxes = picker.locator('input[type=checkbox]');
    assert.equal(await boxes.count(), 2);
    await boxes.nth(0).check();
    await boxes.nth(1).check();
    await waitFor(async () => (await picker.getByTestId('picker-count').textContent()) === '2×', 'two chosen');
    await shot(page, 'picker');
    await page.keyboard.press('Escape');
    await picker.waitFor({ state: 'detached' });
    assert.equal((await row.locator('.badge').textContent()).trim(), '2');
    assert.deepEqual(show.problems, []);
  });
});

describe('sequencer editor screenshots', () => {
  for (const [name, options] of [
    ['dark-de', {}],
    ['light-en', { theme: 'standard-hell', locale: 'en-US' }],
  ]) {
    it(`looks right: ${name}`, async () => {
      const show = await openShow(options);
      try {
        await select(show, 1000, 0);
        await show.page.locator('.keyframes[data-visible=true]').waitFor();
        await show.page.mouse.move(show.at(600, 0).x, show.at(600, 0).y);
        await sleep(400);
        await shot(show.page, name);
        assert.deepEqual(show.problems, []);
      } finally {
        await closeSequencerPage(show);
      }
    });
  }
});
