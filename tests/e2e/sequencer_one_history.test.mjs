// One show, one history, against the real studio in Debian's Chromium with two real pages and an
// MCP client: every change of the show reaches every page, so markers added by turns in two pages
// and by an assistant all end in the studio; when two pages edit at once, the one whose change
// could not be applied says so and shows the studio's show. A tab whose show the studio does not
// play shows its own show stopped, asks before its Stop or seek, and the window whose show is
// paused, stopped or moved from elsewhere is told; its notice of a replaced show goes once the
// studio plays its show again.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { SEGMENT_BASE, builtinDefinition, makeOwnShow, openSequencerTab, sequencerTestBed, showDevices, showTracks, strip, studioWithAssistant, writeShowFile } from './show_file.mjs';
import { screenshotDir, waitFor } from './studio.mjs';

const bed = sequencerTestBed('one-history');
const ZOOM = 0.04; // px/ms

const shot = (page, name) => page.screenshot({ path: join(screenshotDir(), `one-history-${name}.png`) });

/** A show of `durationMs` with one segment, as a project file beside the test. */
async function showFile(name, id, durationMs, loop) {
  const { devices } = await showDevices({ port: bed.dmxPort, fixtures: [strip('Strip')] });
  const now = new Date().toISOString();
  const segments = [{
    ...SEGMENT_BASE, id: 'A', label: 'Opening', effect_definition: builtinDefinition('regenbogen', 'Rainbow', [], now),
    start_ms: 0, end_ms: durationMs / 2, track: 0, track_id: 'track-0', parameter: {}, automations: [], color: '#e04040',
  }];
  const sequence = { id, label: name, duration_ms: durationMs, bpm: 120, segments, loop_active: loop, loop_crossfade_ms: 0, tracks: showTracks(['#4f8cff']), markers: [] };
  const path = join(bed.scratch, `${id}.lumavant`);
  writeShowFile(path, { name, devices, sequence, zoom: ZOOM, now });
  return path;
}

const openPage = (studio, locale) => openSequencerTab(bed.browser, studio, locale);

// The zoom of each page: the project's in the page that opened it, the view's default in a tab.
const zooms = new WeakMap();

/** Seeks the page by a click on the ruler band. */
async function seekOn(page, ms) {
  const box = await page.getByTestId('timeline-lane').boundingBox();
  await page.mouse.click(box.x + ms * (zooms.get(page) ?? ZOOM), box.y + 32);
}

const clock = (page) => page.getByTestId('seq-position').textContent();

/** Seeks to `ms`, waits for the clock and adds a marker there with the toolbar's button. */
async function markerAt(page, ms, text) {
  await seekOn(page, ms);
  await waitFor(async () => (await clock(page)) === text, `the playhead at ${text}`);
  await page.getByTestId('seq-marker').click();
}

const studioMarkers = async (tool) => JSON.parse(await tool('get_sequence')).markers.map((marker) => marker.time_ms).sort((a, b) => a - b);
const commandsOf = (sent, names) => sent.filter((entry) => names.includes(entry.cmd));

describe('two pages and an assistant on one show', () => {
  it('keep every marker when they edit by turns, and a page whose change was not applied says so', async () => {
    const path = await showFile('First Show', 'first-show', 24000, false);
    const { studio, client, tool } = await studioWithAssistant(path);
    const pages = [];
    try {
      const a = await openPage(studio);
      pages.push(a);
      await a.page.waitForFunction(() => document.title.startsWith('First Show'));
      const b = await openPage(studio, 'de-DE');
      pages.push(b);
      zooms.set(b.page, 0.05);
      // The assistant's edit reaches both pages: the tab that joined takes the studio's show.
      await tool('add_marker', { time_ms: 500, label: 'Start' });
      await waitFor(async () => (await b.page.getByTestId('seq-name').inputValue()) === 'First Show', 'the tab took the show');

      // By turns, 1.2 s apart: A, B, the assistant, A again.
      await markerAt(a.page, 2000, '00:02.000');
      await new Promise((resolve) => setTimeout(resolve, 1200));
      await markerAt(b.page, 4000, '00:04.000');
      await new Promise((resolve) => setTimeout(resolve, 1200));
      await tool('add_marker', { time_ms: 6000, label: 'Assistant' });
      await new Promise((resolve) => setTimeout(resolve, 1200));
      await markerAt(a.page, 8000, '00:08.000');
      await waitFor(async () => (await studioMarkers(tool)).length >= 5, 'the markers in the studio');
      await new Promise((resolve) => setTimeout(resolve, 600));
      assert.deepEqual(await studioMarkers(tool), [500, 2000, 4000, 6000, 8000]);
      for (const { page } of pages) assert.equal(await page.getByTestId('show-changed-notice').count(), 0);
      // Each page's edits went out naming the revision they were made from (A's first send, the
      // project it opened, replaced the show on purpose and named none).
      for (const { sent } of pages) {
        const edits = commandsOf(sent, ['set_sequence']).filter((entry) => JSON.parse(entry.args.sequenceJson).markers.length > 0);
        assert.ok(edits.length > 0 && edits.every((entry) => typeof entry.args.baseRevision === 'number'));
      }
      // The last page to take the studio's show holds every marker: its next send keeps them.
      await b.page.getByTestId('seq-name').fill('First Show B');
      await b.page.getByTestId('seq-name').press('Enter');
      await waitFor(async () => JSON.parse(await tool('get_sequence')).label === 'First Show B', 'B\'s name in the studio');
      assert.deepEqual(await studioMarkers(tool), [500, 2000, 4000, 6000, 8000]);

      // At once: both pages add a marker at 10 s in the same moment. Each page's marker is in the
      // studio, or the page says that its change was not applied.
      await seekOn(a.page, 10000);
      await waitFor(async () => (await clock(a.page)) === '00:10.000' && (await clock(b.page)) === '00:10.000', 'B\'s playhead at 10 s');
      const before = pages.map(({ sent }) => commandsOf(sent, ['set_sequence']).length);
      await Promise.all(pages.map(({ page }) => page.getByTestId('seq-marker').click()));
      await new Promise((resolve) => setTimeout(resolve, 1500));
      const studioIds = JSON.parse(await tool('get_sequence')).markers.map((marker) => marker.id);
      for (const [index, { page, sent }] of pages.entries()) {
        const own = commandsOf(sent, ['set_sequence']).slice(before[index])
          .flatMap((entry) => JSON.parse(entry.args.sequenceJson).markers.filter((marker) => marker.time_ms === 10000).map((marker) => marker.id));
        const told = (await page.getByTestId('show-changed-notice').count()) > 0;
        assert.ok(own.every((id) => studioIds.includes(id)) || told, `page ${index}: markers ${own} not in the studio and not told`);
        if (told) {
          await shot(page, `changed-${index === 0 ? 'en' : 'de'}`);
          assert.match(await page.getByTestId('show-changed-notice').textContent(), index === 0 ? /changed this show meanwhile/ : /inzwischen geändert/);
        }
      }
      assert.ok((await studioMarkers(tool)).includes(10000));
      assert.deepEqual(pages.flatMap((entry) => entry.problems), []);
    } finally {
      for (const entry of pages.reverse()) await entry.context.close();
      await client.close();
      await studio.stop();
    }
  });
});

describe('a tab whose show the studio does not play', () => {
  it('shows its own show stopped and asks before its Stop or seek; the window whose show was moved elsewhere is told', async () => {
    const path = await showFile('Abendshow', 'abendshow', 60000, true);
    const { studio, client, tool } = await studioWithAssistant(path);
    const state = async () => JSON.parse(await tool('get_playback_state'));
    const pages = [];
    try {
      const first = await openPage(studio);
      pages.push(first);
      await first.page.waitForFunction(() => document.title.startsWith('Abendshow'));
      await first.page.getByTestId('seq-play').click();
      await waitFor(async () => (await state()).state === 'Running', 'the show plays');

      const tab = await openPage(studio, 'de-DE');
      pages.push(tab);
      zooms.set(tab.page, 0.05);
      await makeOwnShow(tab, 'Abendshow');
      const line = tab.page.getByTestId('seq-other-show');
      // Its own show, stopped: not the other show's clock, state or loop.
      await new Promise((resolve) => setTimeout(resolve, 500));
      assert.equal(await tab.page.getByTestId('seq-state').getAttribute('data-state'), 'Stopped');
      assert.equal(await tab.page.getByTestId('seq-clock').textContent(), '00:00.000 / 00:30.000');
      assert.equal(await tab.page.getByTestId('seq-play').getAttribute('data-state'), 'play');
      assert.equal(await tab.page.getByTestId('seq-loop').getAttribute('aria-pressed'), 'false');
      assert.match(await line.textContent(), /Show eines anderen Fensters/);
      await shot(tab.page, 'joined-de');

      // Stop and a seek ask first; Cancel sends nothing and the show plays on.
      const question = tab.page.getByTestId('show-replace-question');
      for (const act of [() => tab.page.getByTestId('seq-stop').click(), () => seekOn(tab.page, 12000)]) {
        await act();
        await question.waitFor();
        await question.getByTestId('show-replace-cancel').click();
        await question.waitFor({ state: 'detached' });
      }
      assert.deepEqual(commandsOf(tab.sent, ['set_sequence', 'stop_sequence', 'pause_sequence', 'set_sequence_position']), []);
      assert.equal(await tab.page.getByTestId('seq-clock').textContent(), '00:00.000 / 00:30.000');
      const { position_ms: then } = await state();
      await waitFor(async () => (await state()).position_ms > then + 300, 'the show to play on');

      // The window whose show is paused, moved and stopped from elsewhere is told each time.
      const told = first.page.getByTestId('show-transport-notice');
      for (const [name, args, text] of [
        ['pause_sequence', {}, /paused this show/],
        ['set_sequence_position', { position_ms: 20000 }, /moved this show's playhead/],
        ['stop_sequence', {}, /stopped this show/],
      ]) {
        await tool(name, args);
        await waitFor(async () => text.test((await told.textContent().catch(() => '')) ?? ''), `the notice after ${name}`);
      }
      await shot(first.page, 'told-en');
      await first.page.getByTestId('seq-play').click();
      await told.waitFor({ state: 'detached' });

      // Replace: the tab's show goes in and is stopped; the first window shows its own show stopped,
      // not the tab's time, state or loop, and its notice goes once its Play sent its show back.
      await tab.page.getByTestId('seq-stop').click();
      await question.getByTestId('show-replace-confirm').click();
      await waitFor(async () => (await state()).duration_ms === 30000, 'the tab\'s show in the studio');
      const notice = first.page.getByTestId('show-replaced-notice');
      await notice.waitFor();
      await first.page.getByTestId('seq-other-show').waitFor();
      assert.equal(await first.page.getByTestId('seq-state').getAttribute('data-state'), 'Stopped');
      assert.equal(await first.page.getByTestId('seq-loop').getAttribute('aria-pressed'), 'true');
      assert.match(await first.page.getByTestId('seq-clock').textContent(), / \/ 01:00\.000$/);
      await first.page.getByTestId('toolbar-language').click();
      await waitFor(async () => (await notice.textContent()).includes('Das Studio'), 'the German notice');
      await shot(first.page, 'replaced-de');
      await first.page.getByTestId('toolbar-language').click();
      await first.page.getByTestId('seq-play').click();
      await first.page.getByTestId('show-replace-question').getByTestId('show-replace-confirm').click();
      await waitFor(async () => (await state()).duration_ms === 60000, 'the first show back in the studio');
      await notice.waitFor({ state: 'detached' });
      await first.page.getByTestId('seq-other-show').waitFor({ state: 'detached' });
      await shot(first.page, 'back-en');
      assert.deepEqual(pages.flatMap((entry) => entry.problems), []);
    } finally {
      for (const entry of pages.reverse()) await entry.context.close();
      await client.close();
      await studio.stop();
    }
  });
});
