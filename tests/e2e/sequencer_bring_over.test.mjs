// Bringing a page's change over onto the studio's newer show, against the real studio in Debian's
// Chromium with two real pages and an MCP client. While the assistant adds a marker every 250 ms,
// both pages add markers and rename segments of their own: every marker and every rename ends in
// the studio, though most page sends were made from a show the studio had changed meanwhile. Where
// both pages rename the same segment, the studio's name stands and the page whose rename was not
// applied names it, in English and German, at 1280x800 and 960x600 (screenshots).
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { openSequencerTab, rainbowShowFile, sequencerTestBed, studioWithAssistant } from './show_file.mjs';
import { screenshotDir, waitFor } from './studio.mjs';

const bed = sequencerTestBed('bring-over');
const ZOOM = 0.04; // px/ms of the project; a tab that joined shows the view's default
const TAB_ZOOM = 0.05;
const RULER = 46; // px of the ruler band above the first track
const TRACK = 56;
const DURATION = 16000;
// Four segments of one track, each renamed by one page.
const SEGMENTS = [['s1', 'One', 0], ['s2', 'Two', 4000], ['s3', 'Three', 8000], ['s4', 'Four', 12000]];

const shot = (page, name) => page.screenshot({ path: join(screenshotDir(), `bring-over-${name}.png`) });
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const showFile = () => rainbowShowFile(bed, {
  id: 'bring-over', label: 'Bring Over', durationMs: DURATION, zoom: ZOOM,
  segments: SEGMENTS.map(([id, label, start], index) => [id, label, start, start + 3500, ['#e04040', '#40e040', '#4040e0', '#e0e040'][index]]),
});

/** A page of the studio with its zoom, so that a test can point at a time on its timeline. */
async function pageOf(studio, locale, zoom) {
  const tab = await openSequencerTab(bed.browser, studio, locale);
  return { ...tab, zoom };
}

async function lanePoint({ page, zoom }, ms, y) {
  const box = await page.getByTestId('timeline-lane').boundingBox();
  return { x: box.x + ms * zoom, y: box.y + y };
}

// Both pages share the studio's playhead: one seeks and adds its marker while the other waits.
let playhead = Promise.resolve();

/** Seeks by a click on the ruler and adds a marker there with the toolbar's button. */
function markerAt(tab, ms) {
  const turn = playhead.then(() => placeMarker(tab, ms));
  playhead = turn.catch(() => {});
  return turn;
}

async function placeMarker(tab, ms) {
  const point = await lanePoint(tab, ms, 32);
  await tab.page.mouse.click(point.x, point.y);
  const text = `00:${String(Math.floor(ms / 1000)).padStart(2, '0')}.${String(ms % 1000).padStart(3, '0')}`;
  await waitFor(async () => (await tab.page.getByTestId('seq-position').textContent()) === text, `the playhead at ${text}`);
  await tab.page.getByTestId('seq-marker').click();
}

/** Selects the segment that starts at `startMs` by a click on it. */
async function select(tab, startMs, label) {
  const point = await lanePoint(tab, startMs + 1500, RULER + TRACK / 2);
  await tab.page.mouse.click(point.x, point.y);
  await waitFor(async () => (await tab.page.getByTestId('props-label').inputValue().catch(() => '')) === label, `${label} selected`);
}

/** Renames the selected segment in the properties panel (Enter sends it). */
async function rename(tab, name) {
  await tab.page.getByTestId('props-label').fill(name);
  await tab.page.getByTestId('props-label').press('Enter');
}

const studioShow = async (tool) => JSON.parse(await tool('get_sequence'));
const labels = (show) => Object.fromEntries(show.segments.map((segment) => [segment.id, segment.label]));

describe('two pages and an assistant editing one show at once', () => {
  it('keep every marker and every rename of different segments; of one segment renamed twice, the studio\'s name stands and the other page names its lost rename', async () => {
    const { studio, client, tool } = await studioWithAssistant(await showFile());
    const tabs = [];
    try {
      const a = await pageOf(studio, 'en-US', ZOOM);
      tabs.push(a);
      await a.page.waitForFunction(() => document.title.startsWith('Bring Over'));
      const b = await pageOf(studio, 'de-DE', TAB_ZOOM);
      tabs.push(b);
      // The assistant's edit reaches both pages: the tab that joined takes the studio's show.
      await tool('add_marker', { time_ms: 50, label: 'Start' });
      await waitFor(async () => (await b.page.getByTestId('seq-name').inputValue()) === 'Bring Over', 'B took the show');

      // The assistant adds a marker every 250 ms for 8 s; meanwhile each page adds four markers and
      // renames two segments, as a person does.
      const assistantTimes = Array.from({ length: 32 }, (_, index) => 300 + index * 250);
      let assistantDone = false;
      const assistant = (async () => {
        for (const time_ms of assistantTimes) {
          const started = Date.now();
          await tool('add_marker', { time_ms, label: `AI ${time_ms}` });
          await pause(Math.max(0, 250 - (Date.now() - started)));
        }
        assistantDone = true;
      })();
      const work = async (tab, markerTimes, renames) => {
        for (let step = 0; step < markerTimes.length; step++) {
          await markerAt(tab, markerTimes[step]);
          const renamed = renames[step];
          if (renamed) {
            const [id, name] = renamed;
            const [, label, start] = SEGMENTS.find(([candidate]) => candidate === id);
            await select(tab, start, label);
            await rename(tab, name);
          }
          await pause(400);
        }
      };
      const pageMarkers = { a: [1000, 3000, 5000, 7000], b: [2000, 4000, 6000, 8000] };
      const renames = { a: [['s1', 'One by A'], null, ['s3', 'Three by A'], null], b: [null, ['s2', 'Zwei von B'], null, ['s4', 'Vier von B']] };
      await Promise.all([work(a, pageMarkers.a, renames.a), work(b, pageMarkers.b, renames.b), assistant]);
      assert.ok(assistantDone);
      const wanted = [50, ...assistantTimes, ...pageMarkers.a, ...pageMarkers.b].sort((x, y) => x - y);
      await waitFor(async () => (await studioShow(tool)).markers.length >= wanted.length, 'every marker in the studio').catch(() => {});
      await pause(800);
      const show = await studioShow(tool);
      const kept = show.markers.map((marker) => marker.time_ms).sort((x, y) => x - y);
      const keptRenames = Object.entries({ s1: 'One by A', s2: 'Zwei von B', s3: 'Three by A', s4: 'Vier von B' }).filter(([id, name]) => labels(show)[id] === name).length;
      const pageSends = tabs.map(({ sent }) => sent.filter((entry) => entry.cmd === 'set_sequence').length);
      console.log(`bring-over: markers kept ${kept.filter((time) => wanted.includes(time)).length} of ${wanted.length}, segment renames kept ${keptRenames} of 4, page sends ${pageSends.join(' + ')}`);
      assert.deepEqual(kept, wanted);
      assert.deepEqual(labels(show), { s1: 'One by A', s2: 'Zwei von B', s3: 'Three by A', s4: 'Vier von B' });
      // Nothing collided: no page says that a change of its own was not applied, and both pages show the studio's show.
      for (const { page } of tabs) assert.equal(await page.getByTestId('show-changed-notice').count(), 0);
      for (const { page } of tabs) {
        await waitFor(async () => (await page.getByTestId('seq-name').inputValue()) === 'Bring Over', 'the page\'s show');
      }

      // A real collision: A renames "Three by A" while its page is busy and has not heard yet that B
      // renamed it: A's send is made from the show before B's rename.
      for (const tab of tabs) await select(tab, 8000, 'Three by A');
      await a.page.getByTestId('props-label').fill('Drei von A');
      const busy = a.page.evaluate(() => {
        const until = performance.now() + 1200;
        while (performance.now() < until) { /* the page hears nothing meanwhile */ }
        document.querySelector('[data-testid=props-label]').dispatchEvent(new Event('change', { bubbles: true }));
      });
      await pause(200);
      await rename(b, 'Drei von B');
      await waitFor(async () => labels(await studioShow(tool)).s3 === 'Drei von B', 'B\'s rename in the studio');
      await busy;
      const notice = a.page.getByTestId('show-changed-notice');
      await notice.waitFor();
      await pause(500);
      assert.equal(labels(await studioShow(tool)).s3, 'Drei von B');
      assert.match(await notice.textContent(), /these changes of yours were not applied: segment “Drei von B” \(name “Drei von A”; the studio keeps “Drei von B”\)/);
      assert.equal(await a.page.getByTestId('props-label').inputValue(), 'Drei von B');
      assert.equal(await b.page.getByTestId('show-changed-notice').count(), 0);
      assert.deepEqual((await studioShow(tool)).markers.map((marker) => marker.time_ms).sort((x, y) => x - y), wanted);

      // The notice as a person sees it: English and German, at 1280x800 and 960x600.
      for (const [width, height] of [[1280, 800], [960, 600]]) {
        await a.page.setViewportSize({ width, height });
        await shot(a.page, `lost-en-${width}`);
        await a.page.getByTestId('toolbar-language').click();
        await waitFor(async () => (await notice.textContent()).includes('nicht übernommen'), 'the German notice');
        assert.match(await notice.textContent(), /diese Änderungen von dir wurden nicht übernommen: Segment „Drei von B“ \(Name „Drei von A“; es gilt „Drei von B“\)/);
        await shot(a.page, `lost-de-${width}`);
        await a.page.getByTestId('toolbar-language').click();
        await waitFor(async () => (await notice.textContent()).includes('not applied'), 'the English notice');
      }
      await a.page.getByTestId('show-changed-dismiss').click();
      await notice.waitFor({ state: 'detached' });
      assert.deepEqual(tabs.flatMap((entry) => entry.problems), []);
    } finally {
      for (const entry of tabs.reverse()) await entry.context.close();
      await client.close();
      await studio.stop();
    }
  });
});
