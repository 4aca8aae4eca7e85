// The left panel at the window's sizes, against the real studio in Debian's Chromium: at 960 × 600
// and 1280 × 800, in German and English, every section head, entry and button of the browser
// panel, the running effects with their stop buttons and "Stop all" among them, can be brought
// into sight in every view, with a device whose fixtures are listed in the tree and two effects
// started live from the list. Screenshots of each view after the last one was brought into sight.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { beyondScrolling, invokeFromSecondClient, launchBrowser, screenshotDir, startStudio, waitFor, watchedPage } from './studio.mjs';

let browser;

before(async () => {
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
});

const PANEL = 'aside:has(> [data-testid="browser-panel"])';
const PROPERTIES = 'aside:has(> [data-testid="properties-panel"])';
// Every head, entry and button, but not the buttons a row shows only under the pointer.
const TARGETS = '.section-head, [data-testid="active-slot"], button:not(.hover)';

const SIZES = [
  { width: 960, height: 600 },
  { width: 1280, height: 800 },
];

// The heads each view must show, so that a section left out cannot pass as reachable.
const HEADS = {
  de: { control: ['Geräte', 'Presets', 'Effekte', 'Aktive Effekte (2)'], scripts: ['Beispiele', 'Bibliothek', 'Aktive Effekte (2)'], sequencer: ['Effekte', 'Bibliothek'], dmx_monitor: ['Geräte', 'Presets'] },
  en: { control: ['Devices', 'Presets', 'Effects', 'Active Effects (2)'], scripts: ['Examples', 'Library', 'Active Effects (2)'], sequencer: ['Effects', 'Library'], dmx_monitor: ['Devices', 'Presets'] },
};

async function setUp(studio) {
  const page = await browser.newPage();
  await page.goto(studio.url);
  const invoke = (cmd, args) => invokeFromSecondClient(page, studio.url, studio.token, cmd, args);
  const device = await invoke('add_device', { name: 'Bar', ip: '127.0.0.1', port: 6454 });
  for (const [name, startAddress] of [['Strip', 1], ['Matrix', 91], ['Ring', 283]]) {
    await invoke('add_fixture', { deviceId: device.id, universe: 0, name, ledType: 'RGB', startAddress, ledCount: 30, pixelOffset: 0, colorOrder: null });
  }
  await invoke('save_script_to_library', { name: 'Glow', description: 'A slow glow', sourceCode: 'function render() end', parameterJson: '[]' });
  await page.close();
}

describe('the left panel at the window sizes', () => {
  it('brings every section and the running effects into sight, in both languages', async () => {
    const studio = await startStudio();
    try {
      await setUp(studio);
      for (const language of ['de', 'en']) {
        for (const viewport of SIZES) {
          const context = await browser.newContext({ viewport, locale: language === 'de' ? 'de-DE' : 'en-US' });
          await context.addInitScript((lang) => localStorage.setItem('lumavant-language', lang), language);
          const { page, problems } = await watchedPage(context);
          await page.goto(`${studio.url}#token=${studio.token}`);
          const tree = page.getByTestId('device-tree');
          await tree.getByTestId('device-entry').waitFor();
          await tree.getByTestId('device-entry').locator('button.icon').first().click();
          await tree.getByTestId('fixture-row').nth(2).waitFor();

          // Two effects started live from the list, each on a fixture selected in the tree.
          const list = page.getByTestId('effect-list');
          for (const [fixture, effect] of [['Strip', 'Rainbow'], ['Matrix', 'Fire']]) {
            await tree.getByTestId('fixture-row').filter({ hasText: fixture }).locator('button.entry').click();
            await list.getByRole('button', { name: effect, exact: true }).click();
          }
          await waitFor(async () => (await page.getByTestId('active-slot').count()) === 2, 'two running effects');

          for (const mode of ['control', 'scripts', 'sequencer', 'dmx_monitor']) {
            await page.getByTestId(`mode-${mode}`).click();
            await page.locator(`[data-testid="view-${mode === 'dmx_monitor' ? 'dmx' : mode}"]`).waitFor();
            const heads = await page.locator(`${PANEL} .section-head`).allInnerTexts();
            const shown = heads.map((text) => text.replace(/^[▾▸]\s*/, '').replace(/\s+/g, ' ').trim());
            for (const head of HEADS[language][mode]) {
              assert.ok(shown.some((text) => text.toLowerCase().startsWith(head.toLowerCase())), `${language} ${viewport.width}×${viewport.height} ${mode}: no head ${head} in ${shown.join(' | ')}`);
            }
            if (mode === 'control' || mode === 'scripts') assert.equal(await page.locator(`${PANEL} [data-testid="stop-all"]`).count(), 1, `${mode}: Stop all`);
            const missing = await beyondScrolling(page, PANEL, TARGETS);
            await page.screenshot({ path: join(screenshotDir(), `reach-${mode}-${viewport.width}-${language}.png`) });
            assert.deepEqual(missing, [], `${language} ${viewport.width}×${viewport.height} ${mode}: out of reach`);
            if (mode === 'control') {
              // The selected fixture's editor and the selected slot's parameters on the right.
              const right = await beyondScrolling(page, PROPERTIES, 'button:not(.hover), input, select, [role="switch"]');
              await page.screenshot({ path: join(screenshotDir(), `reach-properties-${viewport.width}-${language}.png`) });
              assert.deepEqual(right, [], `${language} ${viewport.width}×${viewport.height} properties: out of reach`);
            }
          }
          assert.deepEqual(problems, []);
          await context.close();
        }
      }
    } finally {
      await studio.stop();
    }
  });
});
