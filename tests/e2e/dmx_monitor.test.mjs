// The DMX monitor against the real studio, in Debian's Chromium: an Art-Net device on this host with
// a 200-LED RGB strip, a test receiver for its ArtDmx. Solid white fills 510 channels of universe 0
// and leaves 30 LEDs for universe 1; with channel_align the strip packs 512 channels into universe 0,
// and the 29 LEDs that start in universe 1 show the colours the receiver got. Leaving the view stops
// the "dmx-monitor" events; coming back shows the universe seen last. The LED split across the end
// of universe 0 shows the colour the wire carries. Screenshots of both views in both looks, and of
// the split LED in both languages.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { artDmxReceiver, invokeFromSecondClient, launchBrowser, screenshotDir, startStudio, watchedPage } from './studio.mjs';

let browser;
let receiver;
let port;
const packets = [];

before(async () => {
  receiver = await artDmxReceiver(packets, { limit: 2000 });
  port = receiver.port;
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  receiver?.close();
});

async function waitFor(check, what, ms = 10000) {
  const deadline = Date.now() + ms;
  let last;
  for (;;) {
    last = await check();
    if (last) return last;
    if (Date.now() > deadline) assert.fail(`never saw ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

const colour = (r, g, b) => ({ Color: { r, g, b, a: 1, w: 0, ct: 0 } });

describe('DMX monitor', () => {
  it('shows the strip in both universes, with and without channel_align, and stops reporting when left', async () => {
    const studio = await startStudio();
    const context = await browser.newContext({ locale: 'de-DE', viewport: { width: 1280, height: 800 } });
    try {
      const { page, problems } = await watchedPage(context);
      await page.goto(`${studio.url}#token=${studio.token}`);
      await page.getByTestId('device-tree').waitFor();
      const invoke = (cmd, args = {}) => invokeFromSecondClient(page, studio.url, studio.token, cmd, args);

      // A spy socket of its own counts the monitor events the back end sends.
      await page.evaluate(({ url, token }) => {
        window.monitorEvents = [];
        const socket = new WebSocket(url.replace(/^http/, 'ws') + 'ipc', ['lumavant-ipc.v1', 'auth.' + token]);
        socket.onmessage = (event) => {
          const frame = JSON.parse(event.data);
          if (frame.t === 'event' && frame.event === 'dmx-monitor') window.monitorEvents.push(frame.payload.index);
        };
        window.monitorSpy = new Promise((resolve) => (socket.onopen = resolve));
      }, { url: studio.url, token: studio.token });
      await page.evaluate(() => window.monitorSpy);
      const eventCount = () => page.evaluate(() => window.monitorEvents.length);

      const device = await invoke('add_device', { name: 'Bar', ip: '127.0.0.1', port });
      await invoke('add_fixture', { deviceId: device.id, universe: 0, name: 'Strip <b>1</b>', ledType: 'RGB', startAddress: 1, ledCount: 200, pixelOffset: 0, colorOrder: null });
      await invoke('apply_device_config');
      const [listed] = await invoke('list_devices');
      const strip = listed.fixtures[0];
      const slot = await invoke('start_effect', { effectId: 'volltonfarbe', targetFixtureIds: null });
      const paint = (value) => invoke('set_parameter', { slotId: slot, id: 'farbe', valueJson: JSON.stringify(value) });
      await paint(colour(1, 1, 1));

      // Not shown yet: nothing is reported.
      await page.waitForTimeout(300);
      assert.equal(await eventCount(), 0);

      await page.getByTestId('mode-dmx_monitor').click();
      const view = page.getByTestId('view-dmx');
      const titleLocator = view.getByTestId('dmx-title');
      const title = { textContent: async () => (await titleLocator.textContent()).replace(/\s+/g, ' ').trim() };
      const position = view.getByTestId('dmx-position');
      const previous = view.getByRole('button', { name: 'Vorheriges Universum' });
      const next = view.getByRole('button', { name: 'Naechstes Universum' });
      await waitFor(async () => (await position.textContent()).includes('510/512'), 'universe 0 with 510 channels');
      assert.match(await title.textContent(), new RegExp(`^Universum 0 1 / 2 · 127\\.0\\.0\\.1:${port} · 510/512$`));
      assert.equal(await previous.isDisabled(), true);
      assert.equal(await next.isDisabled(), false);
      const cells = view.getByTestId('dmx-cell');
      assert.equal(await cells.count(), 512);
      assert.equal(await cells.nth(0).getAttribute('title'), 'Kanal 1: 255 | Strip <b>1</b> - R');
      assert.equal(await cells.nth(509).getAttribute('title'), 'Kanal 510: 255 | Strip <b>1</b> - B (170)');
      assert.equal(await cells.nth(510).getAttribute('title'), 'Kanal 511: 0');
      await view.getByTestId('dmx-display-hex').click();
      assert.equal(await cells.nth(0).locator('.value').textContent(), 'FF');
      await view.getByTestId('dmx-display-bars').click();
      await cells.nth(0).locator('.bar').waitFor();
      await page.screenshot({ path: join(screenshotDir(), 'dmx-monitor-grid-dark.png') });
      await view.getByTestId('dmx-display-decimal').click();

      await next.click();
      await waitFor(async () => (await position.textContent()).includes('90/512'), 'universe 1 with 90 channels');
      assert.match(await title.textContent(), /^Universum 1 2 \/ 2/);
      assert.equal(await next.isDisabled(), true);
      await view.getByTestId('dmx-view-2d').click();
      const squares = view.getByTestId('dmx-square');
      await waitFor(async () => (await squares.count()) === 30, '30 squares');
      assert.equal(await squares.nth(0).getAttribute('title'), 'Strip <b>1</b> · LED 171');
      assert.equal(await view.getByTestId('dmx-display-hex').count(), 0);

      // channel_align packs LED 171 across the universe end.
      await invoke('set_fixture_channel_align', { deviceId: device.id, fixtureId: strip.id, channelAlign: true });
      await invoke('apply_device_config');
      await waitFor(async () => (await squares.count()) === 29, '29 squares with channel_align');
      assert.equal(await squares.nth(0).getAttribute('title'), 'Strip <b>1</b> · LED 172');
      await waitFor(async () => (await position.textContent()).includes('88/512'), 'universe 1 with 88 channels');

      // An uneven colour: a square read from the wrong channels would show another one.
      await paint(colour(1, 0.5, 0.25));
      const since = Date.now();
      const sent = await waitFor(() => packets.findLast((p) => p.at >= since + 100 && p.universe === 1 && p.data[2] !== 255), 'the new colour on universe 1');
      const expected = Array.from({ length: 29 }, (_, i) => `rgb(${sent.data[1 + 3 * i]}, ${sent.data[2 + 3 * i]}, ${sent.data[3 + 3 * i]})`);
      assert.notEqual(expected[0], 'rgb(255, 255, 255)');
      await waitFor(async () => JSON.stringify(await squares.evaluateAll((all) => all.map((s) => s.style.backgroundColor))) === JSON.stringify(expected), 'squares in the colours sent');
      await page.screenshot({ path: join(screenshotDir(), 'dmx-monitor-squares-dark.png') });

      // The LED that channel_align splits across the end of universe 0 carries its blue in universe 1:
      // the square reads it from there, white and not yellow.
      await paint(colour(1, 1, 1));
      await previous.click();
      await waitFor(async () => (await squares.count()) === 171, '171 squares in universe 0');
      const split = squares.nth(170);
      assert.equal(await split.getAttribute('title'), 'Strip <b>1</b> · LED 171');
      await waitFor(async () => (await split.evaluate((square) => square.style.backgroundColor)) === 'rgb(255, 255, 255)', 'the split LED in white');
      await page.screenshot({ path: join(screenshotDir(), 'dmx-monitor-squares-split-de.png') });
      await page.getByTestId('toolbar-language').click();
      await view.getByTestId('dmx-title').getByText('Universe 0').waitFor();
      await page.screenshot({ path: join(screenshotDir(), 'dmx-monitor-squares-split-en.png') });
      await page.getByTestId('toolbar-language').click();
      await view.getByTestId('dmx-title').getByText('Universum 0').waitFor();
      await view.getByTestId('dmx-view-channels').click();
      await waitFor(async () => (await position.textContent()).includes('512/512'), 'universe 0 with 512 channels');
      assert.equal(await cells.nth(511).getAttribute('title'), 'Kanal 512: 255 | Strip <b>1</b> - G (171)');
      await next.click();
      await waitFor(async () => (await title.textContent()).includes('Universum 1'), 'universe 1 again');

      // Leaving stops the reports; coming back asks for the same output.
      await page.getByTestId('mode-control').click();
      await page.waitForTimeout(300);
      const stopped = await eventCount();
      await page.waitForTimeout(600);
      assert.equal(await eventCount(), stopped);
      await page.getByTestId('mode-dmx_monitor').click();
      await waitFor(async () => (await eventCount()) > stopped, 'reports again');
      await waitFor(async () => (await title.textContent()).includes('Universum 1'), 'universe 1 on return');
      assert.match(await position.textContent(), /^2 \/ 2/);
      assert.deepEqual([...new Set(await page.evaluate((n) => window.monitorEvents.slice(n), stopped))], [1]);

      // The light look, both views; a new page starts at the first output again.
      await page.evaluate(() => localStorage.setItem('lumavant-theme', 'standard-hell'));
      await page.reload();
      await page.getByTestId('device-tree').waitFor();
      if ((await view.count()) === 0) await page.getByTestId('mode-dmx_monitor').click();
      await waitFor(async () => (await position.textContent()).includes('512/512'), 'universe 0 after reload');
      assert.equal(await page.evaluate(() => document.documentElement.classList.contains('light')), true);
      await view.getByTestId('dmx-display-bars').click();
      await page.screenshot({ path: join(screenshotDir(), 'dmx-monitor-grid-light.png') });
      await next.click();
      await view.getByTestId('dmx-view-2d').click();
      await waitFor(async () => (await squares.count()) === 29, '29 squares after reload');
      await page.screenshot({ path: join(screenshotDir(), 'dmx-monitor-squares-light.png') });

      assert.equal(await page.evaluate(() => document.querySelector('[data-testid=view-dmx] b')), null);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
      await studio.stop();
    }
  });
});
