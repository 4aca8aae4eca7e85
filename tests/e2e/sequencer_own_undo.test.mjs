// Undo is the person's own, against the real studio in Debian's Chromium with two real pages and an
// MCP client: page A renames segment "A3" to "Drei" and it is sent; the assistant adds a marker (or
// page B renames another segment); Ctrl+Z in A takes back A's rename only: the marker (and B's
// rename) stays in the studio and in every page. Screens in English and German, 1280x800 and 960x600.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { openSequencerTab, rainbowShowFile, sequencerTestBed, studioWithAssistant } from './show_file.mjs';
import { screenshotDir, waitFor } from './studio.mjs';

const bed = sequencerTestBed('own-undo');
const ZOOM = 0.04; // px/ms of the project; a tab that joined shows the view's default
const TAB_ZOOM = 0.05;
const RULER = 46; // px of the ruler band above the first track
const TRACK = 56;
const SEGMENTS = [['a3', 'A3', 0], ['b1', 'B1', 4000]];

const shot = (page, name) => page.screenshot({ path: join(screenshotDir(), `own-undo-${name}.png`) });
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const showFile = () => rainbowShowFile(bed, {
  id: 'undo-show', label: 'Undo Show', durationMs: 16000, zoom: ZOOM,
  segments: SEGMENTS.map(([id, label, start], index) => [id, label, start, start + 3500, ['#e04040', '#40e040'][index]]),
});

/** Selects the segment that starts at `startMs` by a click on it and waits for its name. */
async function select({ page, zoom }, startMs, label) {
  const box = await page.getByTestId('timeline-lane').boundingBox();
  await page.mouse.click(box.x + (startMs + 1500) * zoom, box.y + RULER + TRACK / 2);
  await waitFor(async () => (await page.getByTestId('props-label').inputValue().catch(() => '')) === label, `${label} selected`);
}

async function rename(tab, startMs, from, to) {
  await select(tab, startMs, from);
  await tab.page.getByTestId('props-label').fill(to);
  await tab.page.getByTestId('props-label').press('Enter');
}

async function undo(tab) {
  await tab.page.evaluate(() => (document.activeElement instanceof HTMLElement ? document.activeElement.blur() : undefined));
  await tab.page.keyboard.press('Control+z');
}

const studioShow = async (tool) => JSON.parse(await tool('get_sequence'));
const labels = (show) => Object.fromEntries(show.segments.map((segment) => [segment.id, segment.label]));
const markerLabels = (show) => show.markers.map((marker) => marker.label).sort();
/** The show of the page's last send. */
const lastSent = (tab) => JSON.parse(tab.sent.filter((entry) => entry.cmd === 'set_sequence').at(-1).args.sequenceJson);

describe('undo is the person\'s own', () => {
  it('Ctrl+Z takes back the page\'s own rename and keeps the assistant\'s marker and the other page\'s rename', async (t) => {
    const { studio, client, tool } = await studioWithAssistant(await showFile());
    const pages = [];
    try {
      const a = { ...(await openSequencerTab(bed.browser, studio)), zoom: ZOOM };
      pages.push(a);
      await a.page.waitForFunction(() => document.title.startsWith('Undo Show'));
      await a.page.setViewportSize({ width: 1280, height: 800 });
      const b = { ...(await openSequencerTab(bed.browser, studio, 'de-DE')), zoom: TAB_ZOOM };
      pages.push(b);
      await b.page.setViewportSize({ width: 960, height: 600 });
      // An edit of the assistant brings the show to the tab that joined.
      await tool('add_marker', { time_ms: 100, label: 'Start' });
      await waitFor(async () => (await b.page.getByTestId('seq-name').inputValue()) === 'Undo Show', 'the tab took the show');

      // A renames "A3" to "Drei"; the assistant adds a marker, which A shows; Ctrl+Z in A.
      await rename(a, 0, 'A3', 'Drei');
      await waitFor(async () => labels(await studioShow(tool)).a3 === 'Drei', 'A\'s rename in the studio');
      await tool('add_marker', { time_ms: 2000, label: 'Assistent' });
      await pause(800);
      await undo(a);
      await waitFor(async () => labels(await studioShow(tool)).a3 === 'A3', 'A\'s rename undone in the studio');
      await pause(500);
      let show = await studioShow(tool);
      t.diagnostic(`after the undo over the marker: ${JSON.stringify(labels(show))}, markers ${JSON.stringify(markerLabels(show))}`);
      assert.deepEqual(markerLabels(show), ['Assistent', 'Start'], 'the assistant\'s marker stays in the studio');
      assert.deepEqual(markerLabels(lastSent(a)), ['Assistent', 'Start'], 'and in page A');
      await select(b, 0, 'A3');
      await shot(a.page, 'marker-kept-en-1280x800');
      await shot(b.page, 'marker-kept-de-960x600');

      // The same with B's rename of another segment in place of the marker.
      await rename(a, 0, 'A3', 'Drei');
      await waitFor(async () => labels(await studioShow(tool)).a3 === 'Drei', 'A\'s second rename in the studio');
      await rename(b, 4000, 'B1', 'Zwei');
      await waitFor(async () => labels(await studioShow(tool)).b1 === 'Zwei', 'B\'s rename in the studio');
      await pause(800);
      await undo(a);
      await waitFor(async () => labels(await studioShow(tool)).a3 === 'A3', 'A\'s second rename undone');
      await pause(500);
      show = await studioShow(tool);
      assert.deepEqual(labels(show), { a3: 'A3', b1: 'Zwei' }, 'B\'s rename stays in the studio');
      assert.deepEqual(markerLabels(show), ['Assistent', 'Start']);
      assert.deepEqual(labels(lastSent(a)), { a3: 'A3', b1: 'Zwei' }, 'and in page A');
      await select(b, 0, 'A3');
      await select(b, 4000, 'Zwei');
      await select(a, 4000, 'Zwei');
      for (const [tab, language, size] of [[a, 'en', [1280, 800]], [a, 'en', [960, 600]], [b, 'de', [960, 600]], [b, 'de', [1280, 800]]]) {
        await tab.page.setViewportSize({ width: size[0], height: size[1] });
        await shot(tab.page, `rename-kept-${language}-${size[0]}x${size[1]}`);
      }

      // Where B renamed the same segment since, B's name stands and A names what it could not undo.
      await rename(a, 4000, 'Zwei', 'Zwei von A');
      await waitFor(async () => labels(await studioShow(tool)).b1 === 'Zwei von A', 'A\'s rename of B1 in the studio');
      await rename(b, 4000, 'Zwei von A', 'Zwei von B');
      await waitFor(async () => labels(await studioShow(tool)).b1 === 'Zwei von B', 'B\'s rename of the same segment in the studio');
      await pause(800);
      await undo(a);
      const notice = a.page.getByTestId('show-undo-lost-notice');
      await notice.waitFor();
      assert.match(await notice.textContent(), /segment “Zwei von B” \(name “Zwei”; the studio keeps “Zwei von B”\)/);
      await pause(500);
      assert.equal(labels(await studioShow(tool)).b1, 'Zwei von B', 'B\'s name stands');
      for (const [language, size] of [['en', [1280, 800]], ['en', [960, 600]], ['de', [960, 600]], ['de', [1280, 800]]]) {
        if (language === 'de' && size[0] === 960) await a.page.getByTestId('toolbar-language').click();
        await a.page.setViewportSize({ width: size[0], height: size[1] });
        await shot(a.page, `not-undone-${language}-${size[0]}x${size[1]}`);
      }
      assert.match(await notice.textContent(), /Segment „Zwei von B“ \(Name „Zwei“; es gilt „Zwei von B“\)/);
      assert.deepEqual(pages.flatMap((entry) => entry.problems), []);
    } finally {
      for (const entry of pages.reverse()) await entry.context.close();
      await client.close();
      await studio.stop();
    }
  });
});
