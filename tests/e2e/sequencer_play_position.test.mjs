// Play of a page whose show was replaced, against the real studio in Debian's Chromium with two real
// pages and an MCP client: the page shows its playhead at 00:15.000 while the other window's show
// plays at 40 s; its Play (answered "Ersetzen") puts its show in at 15 s: the studio's first report of
// the page's show lies within 100 ms of the page's time, not one frame at the other show's.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { abendshowFile, confirmIfAsked, makeOwnShow, openSequencerTab, sequencerTestBed, studioWithAssistant } from './show_file.mjs';
import { screenshotDir, waitFor } from './studio.mjs';

const bed = sequencerTestBed('play-position');
const TAB_ZOOM = 0.05; // px/ms, the view's default

const showFile = () => abendshowFile(bed);

/** Every "sequence-state" the page hears, as { sequence_id, position_ms, state }. */
function watchStates(page) {
  const states = [];
  page.on('websocket', (socket) => {
    socket.on('framereceived', ({ payload }) => {
      try {
        const frame = JSON.parse(String(payload));
        if (frame.t === 'event' && frame.event === 'sequence-state') states.push(frame.payload);
      } catch {
        // Binary frames carry no event.
      }
    });
  });
  return states;
}

describe('Play of a page whose show was replaced', () => {
  it('puts the page\'s show in at the page\'s playhead', async (t) => {
    const { studio, client, tool } = await studioWithAssistant(await showFile());
    const state = async () => JSON.parse(await tool('get_playback_state'));
    const studioShow = async () => JSON.parse(await tool('get_sequence'));
    const pages = [];
    try {
      const d = await openSequencerTab(bed.browser, studio);
      pages.push(d);
      await d.page.waitForFunction(() => document.title.startsWith('Abendshow'));
      const g = await openSequencerTab(bed.browser, studio, 'de-DE');
      pages.push(g);
      // The bridge's socket opened with the page: a reload opens it again under the watch.
      const states = watchStates(g.page);
      await g.page.reload();
      await g.page.getByTestId('timeline-lane').locator('canvas').waitFor();
      await makeOwnShow(g, 'Abendshow');
      await g.page.getByTestId('sequencer-section').getByTestId('effect-list').getByRole('button', { name: 'Comet', exact: true }).click();
      await confirmIfAsked(g.page);
      await waitFor(async () => (await studioShow()).id !== 'abendshow', 'G\'s show in the studio');
      const own = (await studioShow()).id;
      const box = await g.page.getByTestId('timeline-lane').boundingBox();
      await g.page.mouse.click(box.x + 15000 * TAB_ZOOM, box.y + 32);
      await waitFor(async () => (await g.page.getByTestId('seq-position').textContent()) === '00:15.000', 'G\'s playhead at 15 s');

      // D plays its show again, at 40 s.
      await d.page.getByTestId('seq-play').click();
      await confirmIfAsked(d.page);
      await waitFor(async () => (await state()).state === 'Running' && (await studioShow()).id === 'abendshow', 'Abendshow plays');
      await tool('set_sequence_position', { position_ms: 40000 });
      await waitFor(async () => (await state()).position_ms >= 40000, 'Abendshow at 40 s');
      assert.equal(await g.page.getByTestId('seq-position').textContent(), '00:15.000');

      const from = states.length;
      await g.page.getByTestId('seq-play').click();
      assert.ok(await confirmIfAsked(g.page), 'G\'s Play over the playing show asks');
      await waitFor(() => states.slice(from).some((entry) => entry.sequence_id === own), 'a report of G\'s show');
      const first = states.slice(from).find((entry) => entry.sequence_id === own);
      t.diagnostic(`the studio's first report of G's show: ${first.position_ms} ms (${first.state}); the page showed 15000 ms`);
      assert.ok(Math.abs(first.position_ms - 15000) <= 100, `G's show went in at ${first.position_ms} ms, not at the page's 15000 ms`);
      await g.page.screenshot({ path: join(screenshotDir(), 'play-position-de.png') });
      assert.deepEqual(pages.flatMap((entry) => entry.problems), []);
    } finally {
      for (const entry of pages.reverse()) await entry.context.close();
      await client.close();
      await studio.stop();
    }
  });
});
