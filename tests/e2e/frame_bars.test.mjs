// The window's toolbar and status bar against the real studio, in Debian's Chromium: at 1280×800
// and at the 960×600 minimum, in German and English, dark and light, every control of both bars
// is in reach without scrolling, none cut and none under another, with the unsaved mark showing;
// the LED count follows the fixtures while no view shows the preview. Screenshots of each.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { invokeOnOwnPage, launchBrowser, outOfReach, screenshotDir, startStudio, waitFor, watchedPage } from './studio.mjs';

let browser;
let studio;

before(async () => {
  browser = await launchBrowser();
  studio = await startStudio();
});

after(async () => {
  await browser?.close();
  await studio?.stop();
});

const shot = (page, name) => page.screenshot({ path: join(screenshotDir(), `frame-bars-${name}.png`) });

describe('the window\'s bars', () => {
  for (const [width, height] of [[1280, 800], [960, 600]]) {
    for (const [language, theme, look] of [['de', 'light-dark', 'dark'], ['de', 'standard-hell', 'light'], ['en', 'light-dark', 'dark'], ['en', 'standard-hell', 'light']]) {
      const name = `${width}-${look}-${language}`;
      it(`hold every control in reach at ${name}`, async () => {
        const context = await browser.newContext({ viewport: { width, height }, locale: language === 'de' ? 'de-DE' : 'en-US' });
        try {
          await context.addInitScript(([lang, id]) => {
            localStorage.setItem('lumavant-language', lang);
            localStorage.setItem('lumavant-theme', id);
          }, [language, theme]);
          const { page, problems } = await watchedPage(context);
          await page.goto(`${studio.url}#token=${studio.token}`);
          await page.getByTestId('statusbar').getByText(language === 'de' ? 'Bereit' : 'Ready').waitFor();
          // A long name and the unsaved mark: the widest the project group gets.
          const field = page.getByTestId('project-name');
          await field.fill('Sommerfest Stadtpark Bühne Nord');
          await field.press('Enter');
          await page.getByTestId('unsaved-dot').waitFor();
          await page.getByTestId('mode-sequencer').click();
          await page.getByTestId('timeline-lane').locator('canvas').waitFor();
          await shot(page, name);
          for (const bar of ['[data-testid=toolbar]', '[data-testid=statusbar]']) {
            const reach = await outOfReach(page, bar, 'button, input, [data-testid=unsaved-dot], [data-testid^=status-]');
            assert.deepEqual(reach.outside, [], `${bar}: cut of ${reach.count}`);
            assert.deepEqual(reach.covered, [], `${bar}: covered of ${reach.count}`);
            assert.equal(reach.scrolls, false, `${bar} scrolls`);
          }
          // The last two buttons still act at this size.
          await page.getByTestId('toolbar-settings').click();
          await page.getByTestId('settings-dialog').waitFor();
          await page.mouse.click(10, height / 2);
          await page.getByTestId('settings-dialog').waitFor({ state: 'detached' });
          await page.getByTestId('toolbar-language').click();
          await page.getByTestId('statusbar').getByText(language === 'de' ? 'Ready' : 'Bereit').waitFor();
          assert.deepEqual(problems, []);
        } finally {
          await context.close();
        }
      });
    }
  }

  it('count the LEDs of the fixtures the studio holds, also while no preview runs', async () => {
    const own = await startStudio();
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, locale: 'en-US' });
    try {
      const invoke = (cmd, args) => invokeOnOwnPage(context, own, cmd, args);
      const device = await invoke('add_device', { name: 'Bar', ip: '127.0.0.1', port: 6454 });
      const strip = (ledCount) => ({ deviceId: device.id, universe: 0, name: 'Strip', ledType: 'RGB', startAddress: 1, ledCount, pixelOffset: 0, colorOrder: null });
      await invoke('add_fixture', strip(10));
      await invoke('apply_device_config');
      // The render loop previews what an effect draws.
      await invoke('start_effect', { effectId: 'regenbogen', targetFixtureIds: null });
      const [{ fixtures: [fixture] }] = await invoke('list_devices');
      const resize = async (ledCount) => {
        await invoke('update_fixture', { ...strip(ledCount), fixtureId: fixture.id, colorTemperatureKelvin: null, matrixBreite: null, matrixSerpentin: null, matrixVertikal: null, matrixStart: null });
        await invoke('apply_device_config');
      };
      const { page, problems } = await watchedPage(context);
      let previewFrames = 0;
      page.on('websocket', (socket) => socket.on('framereceived', ({ payload }) => typeof payload !== 'string' && previewFrames++));
      await page.goto(`${own.url}#token=${own.token}`);
      const leds = page.getByTestId('status-leds');
      await page.getByTestId('led-preview').waitFor();
      await resize(20);
      await leds.getByText('20 LEDs').waitFor();
      // Frames of the 20-LED strip reach the page while the control view shows the preview.
      const seen = previewFrames;
      await waitFor(() => previewFrames > seen + 1, 'preview frames of 20 LEDs');
      await page.getByTestId('mode-dmx_monitor').click();
      await page.getByTestId('view-dmx').waitFor();
      await resize(30);
      await leds.getByText('30 LEDs').waitFor({ timeout: 10000 });
      await shot(page, 'leds-without-preview');
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
      await own.stop();
    }
  });
});
