// Two people on one show, against the real studio in Debian's Chromium with two real pages and an
// MCP client: with "Abendshow" loaded, a second page that opens the Sequencer holds nothing of its
// own, so it shows Abendshow (no strip of another window's show); page A's marker and rename (a
// whole send) reach it, and its own next edit goes out on that show without a question.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { abendshowFile, openSequencerTab, sendsOf, sequencerTestBed, studioWithAssistant } from './show_file.mjs';
import { screenshotDir, waitFor } from './studio.mjs';

const bed = sequencerTestBed('follow-studio');
const ZOOM = 0.04; // px/ms, the project's: the page that opened it
const TAB_ZOOM = 0.05; // the view's default, in the second page
const shot = (page, name) => page.screenshot({ path: join(screenshotDir(), `follow-studio-${name}.png`) });
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const showFile = () => abendshowFile(bed, ZOOM);

/** Seeks by a click on the ruler band, waits for the clock and adds a marker with the toolbar's button. */
async function markerAt(page, zoom, ms, text) {
  const box = await page.getByTestId('timeline-lane').boundingBox();
  await page.mouse.click(box.x + ms * zoom, box.y + 32);
  await waitFor(async () => (await page.getByTestId('seq-position').textContent()) === text, `the playhead at ${text}`);
  await page.getByTestId('seq-marker').click();
}

const name = (page) => page.getByTestId('seq-name').inputValue();

describe('a second page on the studio\'s show', () => {
  it('shows the show the studio holds and follows page A\'s marker and rename', async () => {
    const { studio, client, tool } = await studioWithAssistant(await showFile());
    const studioShow = async () => JSON.parse(await tool('get_sequence'));
    const pages = [];
    try {
      const a = await openSequencerTab(bed.browser, studio);
      pages.push(a);
      await a.page.waitForFunction(() => document.title.startsWith('Abendshow'));

      // The second page opens the Sequencer: it shows Abendshow, not a default show of its own.
      const b = await openSequencerTab(bed.browser, studio, 'de-DE');
      pages.push(b);
      await waitFor(async () => (await name(b.page)) === 'Abendshow', 'the second page shows Abendshow');
      await sleep(500);
      assert.equal(await b.page.getByTestId('seq-other-show').count(), 0, 'no strip of another window\'s show');
      assert.match(await b.page.getByTestId('seq-clock').textContent(), / \/ 01:00\.000$/);
      assert.deepEqual(sendsOf(b.sent), [], 'taking the studio\'s show sends nothing');
      await shot(b.page, 'opened-de');

      // Page A adds a marker at 5 s and renames the show (a whole send): both reach the second page.
      await markerAt(a.page, ZOOM, 5000, '00:05.000');
      await waitFor(async () => (await studioShow()).markers.some((marker) => marker.time_ms === 5000), 'A\'s marker in the studio');
      await a.page.getByTestId('seq-name').fill('Abendshow mit Pause');
      await a.page.getByTestId('seq-name').press('Enter');
      await waitFor(async () => (await name(b.page)) === 'Abendshow mit Pause', 'A\'s rename in the second page');
      assert.equal(await b.page.getByTestId('seq-other-show').count(), 0);
      assert.equal(await b.page.getByTestId('show-replaced-notice').count(), 0);
      await shot(a.page, 'edited-en');

      // An assistant's marker reaches it too; the second page's own marker goes out on that show
      // (its copy holds A's marker, the name and the assistant's) without a question.
      await tool('add_marker', { time_ms: 20000, label: 'Assistent' });
      await sleep(500);
      const before = b.sent.length;
      await markerAt(b.page, TAB_ZOOM, 10000, '00:10.000');
      await waitFor(async () => sendsOf(b.sent, before).length > 0, 'the second page\'s send');
      assert.equal(await b.page.getByTestId('show-replace-question').count(), 0, 'no question: the show is the studio\'s');
      const sent = JSON.parse(sendsOf(b.sent, before).at(-1).args.sequenceJson);
      assert.deepEqual([sent.id, sent.label, sent.markers.map((marker) => marker.time_ms)], ['abendshow', 'Abendshow mit Pause', [5000, 10000, 20000]]);
      await waitFor(async () => (await studioShow()).markers.length === 3, 'three markers in the studio');
      await shot(b.page, 'follows-de');
      assert.deepEqual(pages.flatMap((entry) => entry.problems), []);
    } finally {
      for (const entry of pages) await entry.context.close();
      await client.close();
      await studio.stop();
    }
  });
});
