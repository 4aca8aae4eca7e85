// A tab's own show, against the real studio in Debian's Chromium with two real pages and an MCP
// client: a tab makes "Pausenshow" and replaces the studio's show; the first window plays its show
// again, and the tab is told its show stays. An assistant's edits of the playing show do not take
// the tab's show away; the tab's undo stays in its own show and asks before it would replace the
// show the studio plays; and the tab's Play starts its show where the tab shows its playhead.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { abendshowFile, confirmIfAsked, firstEffect, makeOwnShow, openSequencerTab, sendsOf, sequencerTestBed, studioWithAssistant } from './show_file.mjs';
import { screenshotDir, waitFor } from './studio.mjs';

const bed = sequencerTestBed('own-show');
const shot = (page, name) => page.screenshot({ path: join(screenshotDir(), `own-show-${name}.png`) });
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const TAB_ZOOM = 0.05; // px/ms, the view's default

const showFile = () => abendshowFile(bed);

describe('a tab\'s own show', () => {
  it('stays over edits of the show the studio plays; its undo stays in it and asks; its Play starts at its playhead', async (t) => {
    const { studio, client, tool } = await studioWithAssistant(await showFile());
    const state = async () => JSON.parse(await tool('get_playback_state'));
    const studioShow = async () => JSON.parse(await tool('get_sequence'));
    const pages = [];
    try {
      const first = await openSequencerTab(bed.browser, studio);
      pages.push(first);
      await first.page.waitForFunction(() => document.title.startsWith('Abendshow'));

      // Tab 3 makes "Pausenshow" with two segments and replaces the studio's show.
      const tab = await openSequencerTab(bed.browser, studio, 'de-DE');
      pages.push(tab);
      await makeOwnShow(tab, 'Abendshow');
      await firstEffect(tab.page).click();
      assert.ok(await confirmIfAsked(tab.page), 'the tab asks before its own show replaces the studio\'s');
      await tab.page.getByTestId('seq-name').fill('Pausenshow');
      await tab.page.getByTestId('seq-name').press('Enter');
      const box = await tab.page.getByTestId('timeline-lane').boundingBox();
      await tab.page.mouse.click(box.x + 15000 * TAB_ZOOM, box.y + 32);
      await waitFor(async () => (await tab.page.getByTestId('seq-position').textContent()) === '00:15.000', 'the tab\'s playhead at 15 s');
      await firstEffect(tab.page).click();
      await waitFor(async () => {
        const show = await studioShow();
        return show.label === 'Pausenshow' && show.segments.length === 2;
      }, 'Pausenshow with two segments in the studio');
      const pausenshow = (await studioShow()).id;

      // Window 1 plays its show again (after the question, where the build asks).
      await first.page.getByTestId('seq-play').click();
      await confirmIfAsked(first.page);
      await waitFor(async () => (await state()).state === 'Running' && (await studioShow()).id === 'abendshow', 'Abendshow plays again');
      const notice = tab.page.getByTestId('show-replaced-notice');
      await notice.waitFor();
      assert.match(await notice.textContent(), /Deine Show bleibt hier; bevor eine Änderung oder „Abspielen“ sie zurückschickt, fragt diese Seite\./);
      assert.equal(await tab.page.getByTestId('seq-position').textContent(), '00:15.000');

      // The assistant renames a segment of the playing show and adds a marker to it.
      await tool('update_segment', { segment_id: 'A', label: 'Umbenannt' });
      await tool('add_marker', { time_ms: 2000, label: 'Assistent' });
      await sleep(800);
      assert.equal(await tab.page.getByTestId('seq-name').inputValue(), 'Pausenshow', 'the tab keeps its own show');
      await notice.waitFor();
      await shot(tab.page, 'kept-de');

      // Ctrl+Z stays in Pausenshow and asks before it would replace the show the studio plays.
      const before = tab.sent.length;
      await tab.page.evaluate(() => (document.activeElement instanceof HTMLElement ? document.activeElement.blur() : undefined));
      await tab.page.keyboard.press('Control+z');
      const question = tab.page.getByTestId('show-replace-question');
      await question.waitFor({ timeout: 3000 });
      await shot(tab.page, 'undo-asks-de');
      await question.getByTestId('show-replace-cancel').click();
      await question.waitFor({ state: 'detached' });
      await sleep(500);
      assert.deepEqual(sendsOf(tab.sent, before), []);
      assert.equal((await studioShow()).id, 'abendshow');
      assert.equal(await tab.page.getByTestId('seq-name').inputValue(), 'Pausenshow');

      // Play sends Pausenshow back and starts it where the tab shows its playhead, not where
      // Abendshow had got to.
      const { position_ms: elsewhere } = await state();
      assert.ok(Math.abs(elsewhere - 15000) > 2000, `Abendshow plays at ${elsewhere} ms, away from the tab's playhead`);
      await tab.page.getByTestId('seq-play').click();
      assert.ok(await confirmIfAsked(tab.page), 'Play over the playing show asks');
      await waitFor(async () => (await studioShow()).id === pausenshow && (await state()).state === 'Running', 'Pausenshow plays');
      const { position_ms: started } = await state();
      t.diagnostic(`Pausenshow started at ${started} ms; Abendshow was at ${elsewhere} ms`);
      assert.ok(started >= 15000 && started < 16500, `Pausenshow started at ${started} ms, not at the tab's 15 s (Abendshow was at ${elsewhere} ms)`);
      // Window 1 is told its show went, and keeps it in its turn.
      await first.page.getByTestId('show-replaced-notice').waitFor();
      assert.equal(await first.page.getByTestId('seq-name').inputValue(), 'Abendshow');
      await shot(first.page, 'replaced-en');

      // Lasting notices stack below the toolbar, newest first, over neither the preview nor each other.
      await sleep(1800); // past the time the tab takes every transport change for its own Play
      await tool('pause_sequence');
      await tab.page.getByTestId('show-transport-notice').waitFor();
      await first.page.getByTestId('seq-play').click();
      await confirmIfAsked(first.page);
      await tab.page.getByTestId('show-replaced-notice').waitFor();
      const ids = await tab.page.getByTestId('show-notices').locator('[data-testid$="-notice"]').evaluateAll((cards) => cards.map((card) => card.dataset.testid));
      assert.deepEqual(ids, ['show-replaced-notice', 'show-transport-notice']);
      for (const [width, height] of [[1280, 800], [960, 600]]) {
        await tab.page.setViewportSize({ width, height });
        for (const language of ['de', 'en']) {
          await shot(tab.page, `notices-${language}-${width}x${height}`);
          const preview = await tab.page.locator('.preview').first().boundingBox();
          const stack = await tab.page.getByTestId('show-notices').boundingBox();
          assert.ok(stack.y >= preview.y + preview.height, `the notices at ${width}x${height} lie below the preview`);
          await tab.page.getByTestId('toolbar-language').click();
        }
      }
      await tab.page.getByTestId('show-transport-dismiss').click();
      await tab.page.getByTestId('show-transport-notice').waitFor({ state: 'detached' });
      assert.equal(await tab.page.getByTestId('show-replaced-notice').count(), 1);
      assert.deepEqual(pages.flatMap((entry) => entry.problems), []);
    } finally {
      for (const entry of pages.reverse()) await entry.context.close();
      await client.close();
      await studio.stop();
    }
  });
});
