// Whose show the studio plays, against the real studio in Debian's Chromium: a tab that joined the
// show of another window asks before its first edit would send its own sequence (Cancel sends
// nothing and leaves its timeline as it was), the window whose show was replaced is told and keeps
// its show, and its next edit sends it back after the same question, which ends the notice. Also: a Start typed past a segment's end changes nothing.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { SEGMENT_BASE, builtinDefinition, closeSequencerPage, firstEffect, makeOwnShow, openSequencerPage, openSequencerTab, sequencerTestBed, showDevices, showTracks, strip, writeShowFile } from './show_file.mjs';
import { screenshotDir, startStudio, waitFor, watchCommands } from './studio.mjs';

const bed = sequencerTestBed('show-owner');
const ZOOM = 0.04; // px/ms
const RULER = 46;
const TRACK = 56;

const shot = (page, name) => page.screenshot({ path: join(screenshotDir(), `show-owner-${name}.png`) });
const sequencesSent = (sent) => sent.filter((entry) => entry.cmd === 'set_sequence');

/** "First Show", 24 s: 0–12 s and 12–24 s on the first track, 6–18 s on the second. */
async function firstShow() {
  const { devices } = await showDevices({ port: bed.dmxPort, fixtures: [strip('Strip')] });
  const now = new Date().toISOString();
  const segment = (id, label, start, end, track, color) => ({
    ...SEGMENT_BASE, id, label, effect_definition: builtinDefinition('regenbogen', 'Rainbow', [], now),
    start_ms: start, end_ms: end, track, track_id: `track-${track}`, parameter: {}, automations: [], color,
  });
  const segments = [segment('A', 'Opening', 0, 12000, 0, '#e04040'), segment('B', 'Middle', 12000, 24000, 0, '#40a040'), segment('C', 'Wash', 6000, 18000, 1, '#4060e0')];
  const sequence = {
    id: 'first-show', label: 'First Show', duration_ms: 24000, bpm: 120, segments, loop_active: true, loop_crossfade_ms: 0, tracks: showTracks(['#4f8cff', '#ff6b4f']), markers: [],
  };
  return { devices, sequence, now };
}

const openPage = (studio, locale) => openSequencerTab(bed.browser, studio, locale);

describe('a show another window plays', () => {
  it('is replaced only after the joined tab asked, and its window is told and can send it back', async () => {
    const control = JSON.stringify({ rest: { enabled: true, port: 0, bind: '127.0.0.1' } });
    const { devices, sequence, now } = await firstShow();
    const path = join(bed.scratch, 'First.lumavant');
    writeShowFile(path, { name: 'First Show', devices, sequence, zoom: ZOOM, now });
    const studio = await startStudio({ args: [path], files: { 'control.json': control } });
    const [, restPort] = await studio.waitForLog(/REST control API started on http:\/\/127\.0\.0\.1:(\d+)\/api/);
    const status = async () => (await fetch(`http://127.0.0.1:${restPort}/api/status`)).json();
    const pages = [];
    try {
      const first = await openPage(studio);
      pages.push(first);
      await first.page.waitForFunction(() => document.title.startsWith('First Show'));
      await first.page.getByTestId('seq-play').click();
      await waitFor(async () => (await status()).state === 'Running', 'the show plays');

      const second = await openPage(studio);
      pages.push(second);
      await makeOwnShow(second, 'First Show');

      // Cancel: nothing goes out, the tab's timeline stays as it was, the studio plays First Show.
      await firstEffect(second.page).click();
      const question = second.page.getByTestId('show-replace-question');
      await question.waitFor();
      assert.match(await question.textContent(), /Replace the show another window is playing\?/);
      await shot(second.page, 'question-en');
      await question.getByTestId('show-replace-cancel').click();
      await question.waitFor({ state: 'detached' });
      const { position_ms: then } = await status();
      const later = await waitFor(async () => {
        const now = await status();
        return now.position_ms > then + 500 || now.state !== 'Running' ? now : null;
      }, 'the show to go on');
      assert.deepEqual([later.state, later.duration_ms], ['Running', 24000]);
      assert.deepEqual(sequencesSent(second.sent), []);
      assert.equal(await second.page.getByTestId('segment-properties').count(), 0, 'the placed segment was taken back');
      assert.equal(await second.page.getByTestId('seq-undo').isEnabled(), false);

      // Replace: the tab's sequence goes out, and the first window hears of it and keeps its show.
      await firstEffect(second.page).click();
      await question.waitFor();
      await question.getByTestId('show-replace-confirm').click();
      await waitFor(async () => (await status()).duration_ms === 30000, 'the tab\'s sequence in the studio');
      assert.equal(sequencesSent(second.sent).length, 1);
      const notice = first.page.getByTestId('show-replaced-notice');
      await notice.waitFor();
      assert.equal(await first.page.getByTestId('seq-name').inputValue(), 'First Show');
      await shot(first.page, 'notice-en');

      await first.page.getByTestId('toolbar-language').click();
      await waitFor(async () => (await notice.textContent()).includes('Das Studio'), 'the German notice');
      await shot(first.page, 'notice-de');
      await first.page.getByTestId('toolbar-language').click();

      // The first window's next edit sends its show back, once it said yes: it would replace the
      // show the studio plays.
      const before = sequencesSent(first.sent).length;
      await first.page.getByTestId('seq-name').fill('First Show 2');
      await first.page.getByTestId('seq-name').press('Enter');
      const backQuestion = first.page.getByTestId('show-replace-question');
      await backQuestion.waitFor();
      await backQuestion.getByTestId('show-replace-confirm').click();
      await waitFor(async () => (await status()).duration_ms === 24000, 'First Show back in the studio');
      const back = sequencesSent(first.sent).slice(before).map((entry) => JSON.parse(entry.args.sequenceJson));
      assert.deepEqual(back.at(-1).segments.map((entry) => entry.id), ['A', 'B', 'C']);
      assert.equal(await first.page.getByTestId('show-replace-question').count(), 0);
      // The notice goes once the studio plays the window's show again; the tab whose show went is
      // told in its turn, until it dismisses it.
      await notice.waitFor({ state: 'detached' });
      const told = second.page.getByTestId('show-replaced-notice');
      await told.waitFor();
      await told.getByTestId('show-replaced-dismiss').click();
      await told.waitFor({ state: 'detached' });

      // A German tab that joins asks in German; Cancel again leaves the show alone.
      const third = await openPage(studio, 'de-DE');
      pages.push(third);
      await makeOwnShow(third, 'First Show 2');
      await firstEffect(third.page).click();
      const frage = third.page.getByTestId('show-replace-question');
      await frage.waitFor();
      assert.match(await frage.textContent(), /Show ersetzen, die ein anderes Fenster spielt\?/);
      await shot(third.page, 'question-de');
      await frage.getByTestId('show-replace-cancel').click();
      await frage.waitFor({ state: 'detached' });
      assert.deepEqual(sequencesSent(third.sent), []);
      assert.equal((await status()).duration_ms, 24000);
      assert.deepEqual(pages.flatMap((entry) => entry.problems), []);
    } finally {
      for (const entry of pages.reverse()) await entry.context.close();
      await studio.stop();
    }
  });
});

describe('the Start field of a segment', () => {
  for (const [locale, suffix] of [['en-US', 'en'], ['de-DE', 'de']]) {
    it(`changes nothing when the typed start is past the end (${suffix})`, async () => {
      const { devices, sequence, now } = await firstShow();
      const watch = (page) => watchCommands(page);
      const show = await openSequencerPage(bed.browser, {
        path: join(bed.scratch, `Start-${suffix}.lumavant`), name: 'First Show', devices, sequence: { ...sequence, loop_active: false }, zoom: ZOOM, now,
        context: { locale, viewport: { width: 1400, height: 860 } }, watch,
      });
      try {
        const { page, watched: sent, problems } = show;
        const box = await page.getByTestId('timeline-lane').boundingBox();
        await page.mouse.click(box.x + 3000 * ZOOM, box.y + RULER + TRACK / 2);
        await page.getByTestId('segment-properties').waitFor();
        const start = page.getByTestId('props-start');
        const opened = sequencesSent(sent).length;
        await start.fill('15');
        await start.press('Tab');
        assert.equal(await start.inputValue(), '0.00');
        assert.equal(await page.getByTestId('props-end').inputValue(), '12.00');
        await shot(page, `start-past-end-${suffix}`);
        // A start before the end is taken; the first sequence sent after both has 2–12 s.
        await start.fill('2');
        await start.press('Tab');
        await waitFor(() => sequencesSent(sent).length > opened, 'the sequence sent');
        const [segments] = sequencesSent(sent).slice(opened).map((entry) => JSON.parse(entry.args.sequenceJson).segments);
        const spans = segments.map((entry) => [entry.id, entry.start_ms, entry.end_ms]);
        assert.deepEqual(spans, [['A', 2000, 12000], ['B', 12000, 24000], ['C', 6000, 18000]]);
        assert.deepEqual(problems, []);
      } finally {
        await closeSequencerPage(show);
      }
    });
  }
});
