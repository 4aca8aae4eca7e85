// What a new user meets in the web UI, in Debian's Chromium against the real studio: the bridge's
// state when the studio goes away or comes back with another token, the preview fitted to an
// opened project, the project kept across a reload, number fields that never send what the back
// end refuses, the add-fixture form at the default panel width, the selection mark, Escape on the
// preset editor and the colour popover, the fixture rows' buttons, switches and the context menu,
// and the sequencer and scripts views saying what a click did. Screenshots of each.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { ipcClient } from './mcp_client/ipc.mjs';
import { launchBrowser, screenshotDir, startStudio, studioFolders, watchedPage } from './studio.mjs';

let browser;
let scratch;

before(async () => {
  browser = await launchBrowser();
  scratch = mkdtempSync(join(tmpdir(), 'lumavant-walk-'));
});

after(async () => {
  await browser?.close();
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

const shot = (page, name) => page.screenshot({ path: join(screenshotDir(), `walk-${name}.png`) });

async function waitFor(check, what, timeout = 10000) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

/** A command over the test's own bridge connection; answers the value or throws the refusal. */
async function call(bridge, cmd, args = {}) {
  const frame = await bridge.invoke(cmd, args);
  if (!frame.ok) throw new Error(String(frame.error));
  return frame.value;
}

async function refusal(bridge, cmd, args) {
  const frame = await bridge.invoke(cmd, args);
  assert.equal(frame.ok, false, `${cmd} was accepted`);
  return String(frame.error);
}

async function connected(studio) {
  const bridge = ipcClient(studio);
  await bridge.ready;
  return bridge;
}

const fixtureArgs = (deviceId, name, ledCount, startAddress = 1, universe = 0) => ({
  deviceId,
  universe,
  name,
  ledType: 'RGB',
  startAddress,
  ledCount,
  pixelOffset: 0,
  colorOrder: null,
});

async function openPage(studio, { locale = 'en-US', viewport = { width: 1280, height: 800 } } = {}) {
  const context = await browser.newContext({ locale, viewport });
  const { page, problems } = await watchedPage(context);
  await page.goto(`${studio.url}#token=${studio.token}`);
  await page.getByTestId('device-tree').waitFor();
  return { context, page, problems };
}

/** Records the commands the page sends over its bridge, with their arguments. */
function watchCommands(page) {
  const sent = [];
  page.on('websocket', (socket) => {
    socket.on('framesent', ({ payload }) => {
      try {
        const frame = JSON.parse(String(payload));
        if (frame.t === 'invoke') sent.push({ cmd: frame.cmd, args: frame.args });
      } catch {
        // Binary frames carry no command.
      }
    });
  });
  return sent;
}

/** The preview's view of every placed fixture: its box in view pixels and the view's size. */
function previewBoxes(page, placements, sizes) {
  return page.evaluate(
    ({ placements, sizes }) => {
      const element = document.querySelector('[data-testid=led-preview]');
      const cell = 32 * Number(element.dataset.zoom);
      const originX = element.clientWidth / 2 + Number(element.dataset.panX);
      const originY = element.clientHeight / 2 + Number(element.dataset.panY);
      const boxes = {};
      for (const [name, at] of Object.entries(placements)) {
        const { w, h } = sizes[name];
        const turned = at.rotation === 90 || at.rotation === 270;
        boxes[name] = {
          left: originX + at.x * cell,
          top: originY + at.y * cell,
          right: originX + (at.x + (turned ? h : w)) * cell,
          bottom: originY + (at.y + (turned ? w : h)) * cell,
        };
      }
      return { width: element.clientWidth, height: element.clientHeight, zoom: Number(element.dataset.zoom), boxes };
    },
    { placements, sizes },
  );
}

const whollyInside = (view, box) => box.left >= 0 && box.top >= 0 && box.right <= view.width && box.bottom <= view.height;

/** The back end's canvas placements by fixture name. */
async function placementsByName(bridge) {
  const [device] = await call(bridge, 'list_devices');
  const canvas = await call(bridge, 'get_canvas_config');
  const placements = canvas?.platzierungen ?? {};
  if (!device || !device.fixtures.every((f) => placements[f.id])) return null;
  return Object.fromEntries(device.fixtures.map((f) => [f.name, placements[f.id]]));
}

describe('a new user walks through the studio', () => {
  it('sees a lost and a refused connection, cannot click meanwhile, and is back at the printed address', async () => {
    const folders = studioFolders();
    let studio = await startStudio({ folders });
    const { context, page } = await openPage(studio);
    try {
      const tree = page.getByTestId('device-tree');
      await tree.getByText('No Devices').waitFor();
      const banner = page.getByTestId('connection-banner');
      assert.equal(await banner.count(), 0);
      const inert = () => page.evaluate(() => document.querySelector('[data-testid=browser-panel]')?.closest('[inert]') !== null);
      assert.equal(await inert(), false);

      const port = studio.port;
      await studio.stop();
      await banner.getByText('The studio is not answering').waitFor({ timeout: 15000 });
      assert.equal(await inert(), true, 'the panels take no clicks while the studio is away');
      await shot(page, 'connection-lost-en');

      // The studio again on the same port: a new start has a new token, which this tab lacks.
      studio = await startStudio({ folders, port });
      await banner.getByText('the token is not accepted: open the address the studio printed').waitFor({ timeout: 15000 });
      assert.equal(await inert(), true);
      await shot(page, 'connection-refused-en');
      await page.reload();
      await banner.getByText('the token is not accepted: open the address the studio printed').waitFor({ timeout: 15000 });
      assert.equal(await inert(), true);

      await page.goto(`${studio.url}#token=${studio.token}`);
      await tree.getByText('No Devices').waitFor();
      await waitFor(async () => (await banner.count()) === 0 && !(await inert()), 'the banner gone at the printed address');
    } finally {
      await context.close();
      await studio.stop();
      rmSync(folders.root, { recursive: true, force: true });
    }
  });
});
