// The browser panel's placement notice against the real studio in Debian's Chromium: a Lua effect
// started the way another page or an MCP client starts it (no slot of this page's effects store)
// is stopped by placing an effect on the timeline, and the notice says so; the next placement,
// with nothing live, says only where the segment went. An effect clicked with the playhead at the
// show's end is placed whole, its five seconds ending with the show, and the notice says where.
// Screenshots in German and English.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { call, ipcClient } from './mcp_client/ipc.mjs';
import { closeSequencerPage, openSequencerPage, showSequence, showTracks } from './show_file.mjs';
import { invokeOnOwnPage, launchBrowser, screenshotDir, startStudio, waitFor, watchedPage } from './studio.mjs';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';

const SCRIPT = ['function render()', '  for i = 0, led_count - 1 do set_led_rgb(i, 1, 0, 0) end', 'end'].join('\n');

const TEXTS = {
  de: {
    locale: 'de-DE',
    effect: 'Rainbow',
    none: 'Keine Effekte aktiv',
    stopped: /^„Rainbow“ liegt jetzt auf der Timeline im Sequencer: Spur 1, 0:00\.0 bis 0:05\.0\. Die Live-Effekte wurden gestoppt/,
    placed: /^„Rainbow“ liegt jetzt auf der Timeline im Sequencer: Spur 2, 0:00\.0 bis 0:05\.0\.$/,
  },
  en: {
    locale: 'en-US',
    effect: 'Rainbow',
    none: 'No Effects Active',
    stopped: /^"Rainbow" is now on the sequencer's timeline: track 1, 0:00\.0 to 0:05\.0\. The live effects were stopped/,
    placed: /^"Rainbow" is now on the sequencer's timeline: track 2, 0:00\.0 to 0:05\.0\.$/,
  },
};

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

const shot = (page, name) => page.screenshot({ path: join(screenshotDir(), `placement-${name}.png`) });

describe('the placement notice', () => {
  for (const [language, texts] of Object.entries(TEXTS)) {
    it(`${language}: names the live effects a placement stopped, also those another client started`, async () => {
      const studio = await startStudio();
      const bridge = ipcClient(studio);
      await bridge.ready;
      const context = await browser.newContext({ locale: texts.locale, viewport: { width: 1280, height: 800 } });
      try {
        await context.addInitScript((lang) => localStorage.setItem('lumavant-language', lang), language);
        const { page, problems } = await watchedPage(context);
        const device = await call(bridge, 'add_device', { name: 'Bar', ip: '127.0.0.1', port: 6454 });
        await call(bridge, 'add_fixture', { deviceId: device.id, universe: 0, name: 'Strip', ledType: 'RGB', startAddress: 1, ledCount: 30, pixelOffset: 0, colorOrder: null });
        await page.goto(`${studio.url}#token=${studio.token}`);
        await page.getByTestId('device-tree').waitFor();

        // A script started over another connection: the render loop runs it, this page's store
        // holds no slot of it.
        await call(bridge, 'start_lua_effect', { sourceCode: SCRIPT, name: 'Rot', parameterJson: null, targetFixtureIds: null, initialParameterJson: null });
        assert.equal((await call(bridge, 'get_active_effects')).length, 1);
        await page.getByText(texts.none, { exact: true }).waitFor();

        await page.locator('[data-testid=mode-sequencer]').click();
        const effects = page.getByTestId('sequencer-section');
        await effects.getByRole('button', { name: texts.effect, exact: true }).click();
        const notices = page.getByTestId('notice');
        await notices.getByText(texts.stopped).waitFor();
        await waitFor(async () => (await call(bridge, 'get_active_effects')).length === 0, 'the script stopped');
        await page.getByTestId('timeline-lane').locator('canvas').waitFor();
        await shot(page, `script-stopped-${language}`);

        // Nothing runs live any more: the next placement tells only where it went.
        await effects.getByRole('button', { name: texts.effect, exact: true }).click();
        await notices.getByText(texts.placed).waitFor();
        assert.equal(await notices.getByText(texts.stopped).count(), 1, 'one notice of stopped effects');
        await shot(page, `placed-${language}`);
        assert.deepEqual(problems, []);
      } finally {
        await context.close();
        bridge.close();
        await studio.stop();
      }
    });
  }

  for (const [language, locale, text] of [
    ['de', 'de-DE', '„Comet“ liegt jetzt auf der Timeline im Sequencer: Spur 1, 0:15.0 bis 0:20.0.'],
    ['en', 'en-US', '"Comet" is now on the sequencer\'s timeline: track 1, 0:15.0 to 0:20.0.'],
  ]) {
    it(`${language}: an effect clicked with the playhead at the show's end ends with the show`, async () => {
      const scratch = mkdtempSync(join(tmpdir(), 'lumavant-placement-end-'));
      const show = await openSequencerPage(browser, {
        path: join(scratch, 'Ende.lumavant'), name: 'Ende', devices: [], zoom: 0.05,
        sequence: showSequence({ durationMs: 20000, segments: [], tracks: showTracks(['#4f8cff']) }), context: { locale, viewport: { width: 1280, height: 800 } },
      });
      const { page } = show;
      try {
        // The playhead to the end, as a person does it: the timeline's End key.
        await page.getByTestId('timeline-lane').click({ position: { x: 600, y: 300 } });
        await page.keyboard.press('End');
        await waitFor(async () => (await page.getByTestId('seq-position').innerText()) === '00:20.000', 'the playhead at the end');
        await page.getByTestId('sequencer-section').getByRole('button', { name: 'Comet', exact: true }).click();
        await page.getByTestId('notice').getByText(text, { exact: true }).waitFor();
        const { sequence } = await invokeOnOwnPage(show.context, show.studio, 'get_sequence');
        assert.deepEqual(sequence.segments.map((segment) => [segment.label, segment.start_ms, segment.end_ms, segment.track]), [['Comet', 15000, 20000, 0]]);
        await shot(page, `show-end-${language}`);
        assert.deepEqual(show.problems, []);
      } finally {
        await closeSequencerPage(show);
        rmSync(scratch, { recursive: true, force: true });
      }
    });
  }
});
