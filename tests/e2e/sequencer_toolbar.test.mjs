// The sequencer's toolbar against the real studio, in Debian's Chromium: every control is in reach
// without scrolling at 1280×800 and at 960×600 (dark and light, German and English) with loop, snap
// and bars-and-beats on, and switching them moves nothing; the marker button sets one marker per
// time, drawn beside the playhead's head, and the marker it made or found is drawn selected; after
// a reload the default sequence is still the page's own, so a loop switch sends it first; the
// export dialog says in one line that it exports the whole show and closes on its backdrop.
// Screenshots of each.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { canvasPixel, launchBrowser, outOfReach, screenshotDir, startStudio, waitFor, watchCommands, watchedPage } from './studio.mjs';

let browser;

before(async () => {
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
});

const shot = (page, name) => page.screenshot({ path: join(screenshotDir(), `sequencer-toolbar-${name}.png`) });
const LANE_CANVAS = '[data-testid=timeline-lane] canvas';

/**
 * A studio of its own (the back end keeps the loop of a sent sequence), its page on the sequencer;
 * `readableCanvas` keeps the timeline's drawn frames for a test that reads their pixels.
 */
async function openSequencer({ viewport, theme = null, locale = 'en-US', rulerMode = 'time', readableCanvas = false }) {
  const studio = await startStudio();
  const context = await browser.newContext({ locale, viewport });
  if (theme) await context.addInitScript((id) => localStorage.setItem('lumavant-theme', id), theme);
  await context.addInitScript((mode) => localStorage.setItem('lumavant-ui-zustand', JSON.stringify({ active_mode: 'sequencer', ruler_mode: mode })), rulerMode);
  const { page, problems } = await watchedPage(context);
  const sent = watchCommands(page);
  await page.goto(`${studio.url}${readableCanvas ? '?readable-canvas' : ''}#token=${studio.token}`);
  await page.locator(LANE_CANVAS).waitFor();
  const close = async () => {
    await context.close();
    await studio.stop();
  };
  return { close, page, problems, sent };
}

/** The toolbar's controls out of the window's or the toolbar's reach, and whether it scrolls. */
const toolbarReach = (page) => outOfReach(page, '[data-testid=sequencer-toolbar]', 'button, input, select, [data-testid=seq-state], [data-testid=seq-clock]');

describe('sequencer toolbar', () => {
  for (const [name, options] of [
    ['1280-dark-de', { viewport: { width: 1280, height: 800 }, locale: 'de-DE' }],
    ['1280-light-en', { viewport: { width: 1280, height: 800 }, theme: 'standard-hell' }],
    ['960-dark-en', { viewport: { width: 960, height: 600 } }],
    ['960-light-de', { viewport: { width: 960, height: 600 }, theme: 'standard-hell', locale: 'de-DE' }],
  ]) {
    it(`shows every control without scrolling at ${name}`, async () => {
      const { close, page, problems } = await openSequencer({ ...options, rulerMode: 'bpm' });
      try {
        const lane = page.locator(LANE_CANVAS);
        const laneTop = (await lane.boundingBox()).y;
        // The switches enable their fields in place: the rows, and so the timeline, stay where they are.
        await page.getByTestId('seq-loop').click();
        await page.getByTestId('seq-snap').click();
        for (const id of ['seq-crossfade', 'seq-grid', 'seq-bpm']) assert.ok(await page.getByTestId(id).isEnabled(), id);
        assert.equal((await lane.boundingBox()).y, laneTop);
        const reach = await toolbarReach(page);
        await shot(page, name);
        assert.deepEqual(reach.outside, [], `controls out of reach of ${reach.count}`);
        assert.equal(reach.scrolls, false);

        await page.getByTestId('seq-export').click();
        const line = page.getByTestId('export-whole-show');
        const german = options.locale === 'de-DE';
        assert.equal(
          await line.textContent(),
          german ? 'Der Export enthält die ganze Show: Stumm, Solo und Sperre der Spuren gelten hier nicht.' : 'The export holds the whole show: track mute, solo and lock do not apply to it.',
        );
        await shot(page, `${name}-export`);
        await page.getByTestId('export-backdrop').click({ position: { x: 5, y: 5 } });
        await page.getByTestId('export-dialog').waitFor({ state: 'detached' });
        assert.deepEqual(problems, []);
      } finally {
        await close();
      }
    });
  }

  it('sets one marker per time, beside the playhead\'s head', async () => {
    const { close, page, problems, sent } = await openSequencer({ viewport: { width: 1280, height: 800 }, readableCanvas: true });
    try {
      const box = await page.locator(LANE_CANVAS).boundingBox();
      // The ruler band: a click there moves the playhead to 200 px, 4 s at the start's zoom.
      await page.mouse.click(box.x + 200, box.y + 30);
      await waitFor(async () => (await page.getByTestId('seq-position').textContent()) === '00:04.000', 'the playhead at 4 s');
      const marker = page.getByTestId('seq-marker');
      await marker.click();
      await marker.click();
      // The pennant's middle, right of the playhead and below its head.
      await waitFor(async () => {
        const [r, g, b] = await canvasPixel(page, LANE_CANVAS, { x: box.x + 203, y: box.y + 13 });
        return r < 60 && g > 150 && b > 180;
      }, 'the marker drawn beside the playhead');
      await shot(page, 'marker');

      await page.getByTestId('seq-play').click();
      await waitFor(() => sent.some((entry) => entry.cmd === 'play_sequence'), 'play_sequence');
      const sequence = JSON.parse(sent.filter((entry) => entry.cmd === 'set_sequence').at(-1).args.sequenceJson);
      assert.deepEqual(sequence.markers.map((m) => [m.time_ms, m.kind]), [[4000, 'Cue']]);
      await page.getByTestId('seq-stop').click();
      assert.deepEqual(problems, []);
    } finally {
      await close();
    }
  });

  it('draws the marker the button made or found as the selected one', async () => {
    const { close, page, problems } = await openSequencer({ viewport: { width: 1280, height: 800 }, readableCanvas: true });
    try {
      const box = await page.locator(LANE_CANVAS).boundingBox();
      const accent = await page.evaluate(() => {
        const probe = document.createElement('span');
        probe.style.color = getComputedStyle(document.querySelector('[data-testid=timeline]')).getPropertyValue('--tl-accent');
        document.body.append(probe);
        const [r, g, b] = getComputedStyle(probe).color.match(/\d+/g).map(Number);
        probe.remove();
        return [r, g, b];
      });
      /** Whether the pole at x px of the lane is drawn in the selection colour, beside its 1-px line. */
      const selectedAt = async (x) => {
        const pixel = await canvasPixel(page, LANE_CANVAS, { x: box.x + x + 1, y: box.y + 200 });
        return pixel.every((value, i) => Math.abs(value - accent[i]) < 24);
      };
      /** A marker at x px (x / 50 s at the start's zoom): the playhead goes there, then the button. */
      const markAt = async (x) => {
        await page.mouse.click(box.x + x, box.y + 30);
        const clock = `00:${String(x / 50).padStart(2, '0')}.000`;
        await waitFor(async () => (await page.getByTestId('seq-position').textContent()) === clock, `the playhead at ${clock}`);
        await page.getByTestId('seq-marker').click();
      };
      for (const [x, selected, other] of [[200, 200, 400], [400, 400, 200], [200, 200, 400]]) {
        await markAt(x);
        await waitFor(async () => (await selectedAt(selected)) && !(await selectedAt(other)), `the marker at ${selected} px drawn selected, not the one at ${other}`);
      }
      await page.mouse.click(box.x + 600, box.y + 30);
      await shot(page, 'marker-selected');
      assert.deepEqual(problems, []);
    } finally {
      await close();
    }
  });

  it('after a reload still sends the default sequence before a loop switch', async () => {
    const { close, page, problems, sent } = await openSequencer({ viewport: { width: 1280, height: 800 } });
    try {
      await page.reload();
      await page.locator(LANE_CANVAS).waitFor();
      const since = sent.length;
      await page.getByTestId('seq-loop').click();
      await waitFor(() => sent.slice(since).some((entry) => entry.cmd === 'set_sequence_loop'), 'set_sequence_loop');
      const order = sent.slice(since).map((entry) => entry.cmd).filter((cmd) => cmd.startsWith('set_sequence'));
      assert.deepEqual(order, ['set_sequence', 'set_sequence_loop']);
      assert.equal(JSON.parse(sent.slice(since).find((entry) => entry.cmd === 'set_sequence').args.sequenceJson).loop_active, true);
      assert.deepEqual(problems, []);
    } finally {
      await close();
    }
  });
});
