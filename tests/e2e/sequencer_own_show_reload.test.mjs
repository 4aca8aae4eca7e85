// A page's own show through a reload, against the real studio in Debian's Chromium with two real
// pages and an MCP client: page G renames its show to "Testshow" (answering "Ersetzen") and places
// Comet; page D plays its own show again, and G is told its show stays. After a reload G still holds
// "Testshow"; a BPM change asks, and "Abbrechen" takes back only the BPM. G's Stop and loop switch
// ask too and leave D's running show alone; a second reload still shows "Testshow".
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { abendshowFile, answerReplace, makeOwnShow, openSequencerTab, sequencerTestBed, studioWithAssistant } from './show_file.mjs';
import { screenshotDir, waitFor } from './studio.mjs';

const bed = sequencerTestBed('own-show-reload');
const shot = (page, name) => page.screenshot({ path: join(screenshotDir(), `own-show-reload-${name}.png`) });
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const showFile = () => abendshowFile(bed);

const effect = (page, name) => page.getByTestId('sequencer-section').getByTestId('effect-list').getByRole('button', { name, exact: true });
const sendsOf = (sent, from = 0) => sent.slice(from).filter((entry) => ['set_sequence', 'stop_sequence', 'pause_sequence', 'set_sequence_loop', 'set_sequence_crossfade', 'set_sequence_position'].includes(entry.cmd));

describe('a page\'s own show through a reload', () => {
  it('stays after the reload and a Cancel; its Stop and loop ask and leave the other window\'s running show alone', async (t) => {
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
      await g.page.setViewportSize({ width: 1280, height: 800 });
      await makeOwnShow(g, 'Abendshow');

      // G renames its show to "Testshow" (after the question) and places Comet.
      await g.page.getByTestId('seq-name').fill('Testshow');
      await g.page.getByTestId('seq-name').press('Enter');
      assert.ok(await answerReplace(g.page, 'show-replace-confirm', 3000), 'G asks before it replaces the show');
      await effect(g.page, 'Comet').click();
      await answerReplace(g.page, 'show-replace-confirm');
      await waitFor(async () => {
        const show = await studioShow();
        return show.label === 'Testshow' && show.segments.length === 1;
      }, 'Testshow with Comet in the studio');

      // D plays its own show again; G is told its show stays.
      await d.page.getByTestId('seq-play').click();
      await answerReplace(d.page, 'show-replace-confirm');
      await waitFor(async () => (await state()).state === 'Running' && (await studioShow()).id === 'abendshow', 'Abendshow plays again');
      await g.page.getByTestId('show-replaced-notice').waitFor();
      assert.match(await g.page.getByTestId('show-replaced-notice').textContent(), /Deine Show bleibt hier/);

      // Reload G: its own show comes back.
      await g.page.reload();
      await g.page.getByTestId('timeline-lane').locator('canvas').waitFor();
      await waitFor(async () => (await g.page.getByTestId('seq-name').inputValue()) === 'Testshow', 'Testshow after the reload');
      await sleep(800);
      await g.page.getByTestId('seq-ruler').click(); // the BPM field works in bars and beats

      // A BPM change asks; "Abbrechen" takes back the BPM only.
      const before = g.sent.length;
      await g.page.getByTestId('seq-bpm').fill('90');
      await g.page.getByTestId('seq-bpm').press('Enter');
      assert.ok(await answerReplace(g.page, 'show-replace-cancel', 3000), 'the BPM change asks');
      await sleep(300);
      const clock = await g.page.getByTestId('seq-clock').textContent();
      t.diagnostic(`G after Abbrechen: ${await g.page.getByTestId('seq-name').inputValue()}, ${clock}, BPM ${await g.page.getByTestId('seq-bpm').inputValue()}`);
      assert.equal(await g.page.getByTestId('seq-name').inputValue(), 'Testshow');
      assert.notEqual(clock, '00:00.000 / 00:00.000', 'G still shows its show');
      assert.equal(await g.page.getByTestId('seq-bpm').inputValue(), '120');
      await shot(g.page, 'after-cancel-de-1280x800');

      // G's Stop and loop switch ask; Abbrechen leaves D's show running and not looping.
      await g.page.getByTestId('seq-stop').click();
      assert.ok(await answerReplace(g.page, 'show-replace-cancel', 3000), 'G\'s Stop asks');
      await g.page.getByTestId('seq-loop').click();
      assert.ok(await answerReplace(g.page, 'show-replace-cancel', 3000), 'G\'s loop switch asks');
      await sleep(500);
      assert.deepEqual(sendsOf(g.sent, before), [], 'G sent nothing onto D\'s show');
      const running = await state();
      assert.equal(running.state, 'Running', 'D\'s show still runs');
      assert.equal((await studioShow()).loop_active, false);
      await g.page.setViewportSize({ width: 960, height: 600 });
      await shot(g.page, 'stop-cancelled-de-960x600');
      await g.page.getByTestId('toolbar-language').click();
      await shot(g.page, 'stop-cancelled-en-960x600');
      await g.page.setViewportSize({ width: 1280, height: 800 });
      await shot(g.page, 'stop-cancelled-en-1280x800');
      await g.page.getByTestId('toolbar-language').click();

      // A second reload still shows Testshow with Comet.
      await g.page.reload();
      await g.page.getByTestId('timeline-lane').locator('canvas').waitFor();
      await waitFor(async () => (await g.page.getByTestId('seq-name').inputValue()) === 'Testshow', 'Testshow after the second reload');

      // The strip says "läuft" only while the studio runs D's show, and opens it in G with one click;
      // G's own show is kept there to go back to.
      await g.page.getByTestId('seq-other-show').waitFor();
      assert.match(await g.page.getByTestId('seq-other-show').textContent(), /Im Studio läuft die Show eines anderen Fensters/);
      await tool('pause_sequence');
      await waitFor(async () => /hält die Show eines anderen Fensters/.test(await g.page.getByTestId('seq-other-show').textContent()), 'the strip says the show is held');
      assert.doesNotMatch(await g.page.getByTestId('seq-other-show').textContent(), /läuft|spielt/);
      await shot(g.page, 'held-de-1280x800');
      const sentBefore = g.sent.length;
      await g.page.getByTestId('seq-open-studio-show').click();
      await waitFor(async () => (await g.page.getByTestId('seq-name').inputValue()) === 'Abendshow', 'G opened the studio\'s show');
      assert.equal(await g.page.getByTestId('show-replace-question').count(), 0);
      await g.page.getByTestId('seq-kept-own-show').waitFor();
      await shot(g.page, 'opened-de-1280x800');
      // D's edit reaches G, and G's edit reaches D, without a question.
      await tool('add_marker', { time_ms: 2000, label: 'Assistent' });
      await d.page.getByTestId('seq-name').fill('Abendshow 2');
      await d.page.getByTestId('seq-name').press('Enter');
      await waitFor(async () => (await g.page.getByTestId('seq-name').inputValue()) === 'Abendshow 2', 'D\'s rename in G');
      await g.page.getByTestId('seq-name').fill('Abendshow 3');
      await g.page.getByTestId('seq-name').press('Enter');
      await waitFor(async () => (await studioShow()).label === 'Abendshow 3', 'G\'s rename in the studio');
      assert.deepEqual((await studioShow()).markers.map((marker) => marker.label), ['Assistent']);
      assert.equal(sendsOf(g.sent, sentBefore).filter((entry) => entry.cmd === 'set_sequence').length, 1);
      // A reload keeps Testshow aside too.
      await g.page.reload();
      await g.page.getByTestId('timeline-lane').locator('canvas').waitFor();
      await waitFor(async () => (await g.page.getByTestId('seq-name').inputValue()) === 'Abendshow 3', 'the studio\'s show after the reload');
      await g.page.getByTestId('seq-kept-own-show').waitFor();
      assert.match(await g.page.getByTestId('seq-kept-own-show').textContent(), /„Testshow“/);
      // Back to G's own show: Testshow with Comet, not sent.
      await g.page.getByTestId('seq-back-to-own-show').click();
      await waitFor(async () => (await g.page.getByTestId('seq-name').inputValue()) === 'Testshow', 'Testshow back in G');
      await sleep(300);
      assert.equal((await studioShow()).label, 'Abendshow 3');
      await g.page.getByTestId('toolbar-language').click();
      await shot(g.page, 'back-en-1280x800');
      assert.deepEqual(pages.flatMap((entry) => entry.problems), []);
    } finally {
      for (const entry of pages.reverse()) await entry.context.close();
      await client.close();
      await studio.stop();
    }
  });
});
