// A page that reloads, against the real studio in Debian's Chromium with two real pages and an MCP
// client: the page comes back knowing the studio's revision its copy was made from. A change the
// assistant made while it reloaded is never put over by the page's older copy, not in the studio
// and not in the other page; a change confirmed just before the reload, still waiting for its
// send, goes out on that revision once the page is back. A page that finds the studio moved on
// while it reloaded reads the studio's show itself and brings its change over onto it, without
// waiting for someone else's next change. No send after the reload names no revision.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { openSequencerTab, rainbowShowFile, sendsOf, sequencerTestBed, studioWithAssistant } from './show_file.mjs';
import { screenshotDir, waitFor } from './studio.mjs';

const bed = sequencerTestBed('reload');
const shot = (page, name) => page.screenshot({ path: join(screenshotDir(), `reload-${name}.png`) });
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const showFile = () => rainbowShowFile(bed, {
  id: 'first-show', label: 'First Show', durationMs: 24000, segments: [['A', 'Opening', 0, 12000, '#e04040']],
});

const studioShow = async (tool) => JSON.parse(await tool('get_sequence'));
const markersOf = (sequence) => sequence.markers.map((marker) => marker.time_ms).sort((a, b) => a - b);

/** Types a name into the page's show name field and confirms it with Enter. */
async function rename(page, name) {
  await page.getByTestId('seq-name').fill(name);
  await page.getByTestId('seq-name').press('Enter');
}

/** Reloads the page and waits for its timeline; `during` runs `ms` after the reload began. */
async function reloadWith(page, ms, during) {
  const reload = page.reload();
  await sleep(ms);
  await during();
  await reload;
  await page.getByTestId('timeline-lane').locator('canvas').waitFor();
}

describe('a page that reloads', () => {
  it('never puts its copy over a change made while it reloaded, catches up with it by itself, and sends a change it had not sent on its revision', async () => {
    const { studio, client, tool } = await studioWithAssistant(await showFile());
    const pages = [];
    try {
      const a = await openSequencerTab(bed.browser, studio);
      pages.push(a);
      await a.page.waitForFunction(() => document.title.startsWith('First Show'));
      const b = await openSequencerTab(bed.browser, studio, 'de-DE');
      pages.push(b);
      await tool('add_marker', { time_ms: 500, label: 'Start' });
      await waitFor(async () => (await b.page.getByTestId('seq-name').inputValue()) === 'First Show', 'the tab took the show');

      // A change confirmed with Enter and the reload at once, inside the page's wait before its send.
      const before = b.sent.length;
      await rename(b.page, 'Renamed before the reload');
      await reloadWith(b.page, 0, async () => {});
      await waitFor(async () => (await studioShow(tool)).label === 'Renamed before the reload', 'the change made before the reload in the studio');
      await waitFor(async () => (await a.page.getByTestId('seq-name').inputValue()) === 'Renamed before the reload', 'the other page has it');
      const resent = sendsOf(b.sent, before);
      assert.ok(resent.length > 0 && resent.every((entry) => typeof entry.args.baseRevision === 'number'), 'every send after the reload names its revision');

      // A change confirmed with Enter just before the reload, and the assistant adds a marker 50 ms
      // into it; nobody edits afterwards. The page comes back behind the studio, reads the studio's
      // show itself and brings its change over onto it.
      const during = b.sent.length;
      await rename(b.page, 'Renamed before the second reload');
      await reloadWith(b.page, 50, () => tool('add_marker', { time_ms: 3000, label: 'During the reload' }));
      await waitFor(async () => (await studioShow(tool)).label === 'Renamed before the second reload', 'the page caught up and its change is in the studio', 15000);
      assert.deepEqual(markersOf(await studioShow(tool)), [500, 3000], 'the marker made during the reload is in the studio');
      await waitFor(async () => !(await b.page.getByTestId('show-behind-notice').isVisible()), 'the page is no longer behind');
      for (const entry of sendsOf(b.sent, during)) assert.equal(typeof entry.args.baseRevision, 'number', 'a send after the reload names no revision');
      await waitFor(async () => (await a.page.getByTestId('seq-name').inputValue()) === 'Renamed before the second reload', 'the other page has the change');
      await b.page.setViewportSize({ width: 1280, height: 800 });
      await shot(b.page, 'caught-up-de');

      // The page's next change goes out on the studio's revision: marker and name both stand.
      const after = b.sent.length;
      await rename(b.page, 'First Show B');
      await waitFor(async () => (await studioShow(tool)).label === 'First Show B', 'B\'s name in the studio');
      assert.deepEqual(markersOf(await studioShow(tool)), [500, 3000]);
      const renamed = sendsOf(b.sent, after);
      assert.ok(renamed.length > 0 && renamed.every((entry) => typeof entry.args.baseRevision === 'number'));
      assert.deepEqual(markersOf(JSON.parse(renamed.at(-1).args.sequenceJson)), [500, 3000], 'the page holds the marker');
      // The other page holds both: its next change (the length) carries the marker and the name.
      await waitFor(async () => (await a.page.getByTestId('seq-name').inputValue()) === 'First Show B', 'A has B\'s name');
      const fromA = a.sent.length;
      await a.page.getByTestId('seq-duration').fill('25');
      await a.page.getByTestId('seq-duration').press('Enter');
      await waitFor(async () => (await studioShow(tool)).duration_ms === 25000, 'A\'s length in the studio');
      const studio2 = await studioShow(tool);
      assert.equal(studio2.label, 'First Show B');
      assert.deepEqual(markersOf(studio2), [500, 3000]);
      const aSent = JSON.parse(sendsOf(a.sent, fromA).at(-1).args.sequenceJson);
      assert.equal(aSent.label, 'First Show B');
      assert.deepEqual(markersOf(aSent), [500, 3000]);
      assert.deepEqual(pages.flatMap((entry) => entry.problems), []);
    } finally {
      for (const entry of pages.reverse()) await entry.context.close();
      await client.close();
      await studio.stop();
    }
  });
});
