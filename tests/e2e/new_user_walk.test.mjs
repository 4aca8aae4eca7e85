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
import { call, ipcClient } from './mcp_client/ipc.mjs';
import { launchBrowser, screenshotDir, startStudio, studioFolders, waitFor as waitForEvery, watchCommands, watchedPage } from './studio.mjs';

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

const waitFor = (check, what, timeout = 10000) => waitForEvery(check, what, timeout, 100);

/** A command over the test's own bridge connection; answers the value or throws the refusal. */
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

  it('fits an opened project with a 60-LED strip and a 16 × 16 matrix, keeps a new fixture in view and refits on resize', async () => {
    const projectPath = join(scratch, 'Fit.lumavant');
    const answers = join(scratch, 'fit-dialogs.jsonl');
    writeFileSync(answers, `${JSON.stringify(projectPath)}\n`);
    const folders = studioFolders();
    let studio = await startStudio({ folders, env: { LUMAVANT_TEST_DIALOGS: answers } });
    let bridge = await connected(studio);
    let opened = await openPage(studio);
    const sizes = { Strip: { w: 60, h: 1 }, Matrix: { w: 16, h: 16 }, Tail: { w: 60, h: 1 } };
    try {
      const device = await call(bridge, 'add_device', { name: 'Bar', ip: '127.0.0.1', port: 6454 });
      await call(bridge, 'add_fixture', fixtureArgs(device.id, 'Strip', 60, 1));
      await call(bridge, 'add_fixture', fixtureArgs(device.id, 'Matrix', 256, 1, 1));
      const [listed] = await call(bridge, 'list_devices');
      const matrix = listed.fixtures.find((f) => f.name === 'Matrix');
      await call(bridge, 'update_fixture', {
        ...fixtureArgs(device.id, 'Matrix', 256, 1, 1),
        fixtureId: matrix.id,
        colorTemperatureKelvin: null,
        matrixBreite: 16,
        matrixSerpentin: true,
        matrixVertikal: null,
        matrixStart: null,
      });
      await call(bridge, 'start_effect', { effectId: 'regenbogen', targetFixtureIds: null });
      await waitFor(() => placementsByName(bridge), 'both fixtures placed');
      await opened.page.locator('.toolbar').click({ position: { x: 600, y: 10 } });
      await opened.page.keyboard.press('Control+s');
      await opened.page.waitForFunction(() => document.title === 'Fit — Lumavant Studio');
      await waitFor(() => existsSync(projectPath), 'the saved project');
      await opened.context.close();
      bridge.close();
      await studio.stop();

      studio = await startStudio({ folders, args: [projectPath] });
      bridge = await connected(studio);
      opened = await openPage(studio);
      const { page } = opened;
      await page.waitForFunction(() => document.title === 'Fit — Lumavant Studio');
      const placed = await waitFor(() => placementsByName(bridge), 'the opened placements');
      const allInside = async (names) => {
        const view = await previewBoxes(page, Object.fromEntries(names.map((name) => [name, placed[name]])), sizes);
        return names.every((name) => whollyInside(view, view.boxes[name])) ? view : null;
      };
      await waitFor(() => allInside(['Strip', 'Matrix']), 'both fixtures wholly on the canvas after opening');
      await waitFor(async () => {
        const colour = await page.evaluate(() => {
          const canvas = document.querySelector('[data-testid=led-preview] canvas');
          const { data } = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height);
          let lit = 0;
          for (let i = 0; i < data.length; i += 4) if (data[i] + data[i + 1] + data[i + 2] > 300) lit++;
          return lit;
        });
        return colour > 500;
      }, 'the rainbow drawn');
      await shot(page, 'fit-opened-en');

      // A smaller window: fitted again, both still whole.
      await page.setViewportSize({ width: 1000, height: 620 });
      await waitFor(() => allInside(['Strip', 'Matrix']), 'both fixtures whole after the resize');
      await shot(page, 'fit-resized-en');

      // A fixture added by another client lands right of the layout and stays in view.
      await call(bridge, 'add_fixture', fixtureArgs(device.id, 'Tail', 60, 1, 3));
      const withTail = await waitFor(() => placementsByName(bridge), 'the new fixture placed');
      Object.assign(placed, withTail);
      await waitFor(() => allInside(['Strip', 'Matrix', 'Tail']), 'the new fixture in view');
      await shot(page, 'fit-new-fixture-en');

      // Zoomed by hand, the view keeps its zoom when the window changes size.
      const fitted = Number(await page.getByTestId('led-preview').getAttribute('data-zoom'));
      await page.getByTestId('preview-zoom-in').click();
      const zoomed = Number(await page.getByTestId('led-preview').getAttribute('data-zoom'));
      assert.ok(zoomed > fitted);
      await page.setViewportSize({ width: 1200, height: 760 });
      await page.waitForTimeout(400);
      assert.equal(Number(await page.getByTestId('led-preview').getAttribute('data-zoom')), zoomed);
      assert.deepEqual(opened.problems, []);
    } finally {
      await opened.context.close();
      bridge.close();
      await studio.stop();
      rmSync(folders.root, { recursive: true, force: true });
    }
  });

  it('keeps the project name, the changed mark, the layout and the Ctrl+S target across a reload', async () => {
    const projectPath = join(scratch, 'Show.lumavant');
    const answers = join(scratch, 'reload-dialogs.jsonl');
    writeFileSync(answers, `${JSON.stringify(projectPath)}\n`);
    const studio = await startStudio({ env: { LUMAVANT_TEST_DIALOGS: answers } });
    const bridge = await connected(studio);
    const { context, page, problems } = await openPage(studio);
    const sent = watchCommands(page);
    try {
      const device = await call(bridge, 'add_device', { name: 'Bar', ip: '127.0.0.1', port: 6454 });
      await call(bridge, 'add_fixture', fixtureArgs(device.id, 'Strip', 30));
      const [{ fixtures }] = await waitFor(async () => {
        const list = await call(bridge, 'list_devices');
        return (await placementsByName(bridge)) ? list : null;
      }, 'the strip placed');
      // Turned by the user: the layout the reload must not lose.
      await page.getByTestId('device-tree').locator('button.icon').first().click();
      await page.getByTestId('fixture-row').locator('button.entry').click();
      await page.getByTestId('led-preview').focus();
      await page.keyboard.press('r');
      await waitFor(async () => (await placementsByName(bridge))?.Strip.rotation === 90, 'the strip turned');

      await page.keyboard.press('Control+s');
      await page.waitForFunction(() => document.title === 'Show — Lumavant Studio');
      await waitFor(() => existsSync(projectPath), 'the saved file');
      const firstSave = statSync(projectPath).mtimeMs;

      await page.reload();
      await page.getByTestId('device-tree').waitFor();
      await page.waitForFunction(() => document.title === 'Show — Lumavant Studio');
      await page.getByTestId('fixture-row').or(page.getByTestId('device-entry')).first().waitFor();
      await page.waitForTimeout(500);
      assert.equal(await page.title(), 'Show — Lumavant Studio', 'no change mark after a reload that changed nothing');
      assert.equal((await placementsByName(bridge)).Strip.rotation, 90, 'the reload kept the layout');
      await shot(page, 'reload-kept-en');

      // Ctrl+S after the reload writes the same file again, without asking for one.
      const dialogsBefore = sent.filter((entry) => entry.cmd === 'plugin:dialog|save').length;
      await new Promise((resolve) => setTimeout(resolve, 20));
      await page.locator('.toolbar').click({ position: { x: 600, y: 10 } });
      await page.keyboard.press('Control+s');
      await waitFor(() => statSync(projectPath).mtimeMs > firstSave, 'the file written again');
      assert.equal(sent.filter((entry) => entry.cmd === 'plugin:dialog|save').length, dialogsBefore);
      assert.equal(JSON.parse(readFileSync(projectPath, 'utf8')).metadata.name, 'Show');

      // A change before a reload is still marked after it.
      await page.getByTestId('led-preview').click({ position: { x: 5, y: 5 } });
      await page.getByTestId('device-tree').locator('button.icon').first().click().catch(() => {});
      await page.getByTestId('fixture-row').locator('button.entry').click();
      await page.getByTestId('led-preview').focus();
      await page.keyboard.press('r');
      await page.waitForFunction(() => document.title === 'Show * — Lumavant Studio');
      await page.reload();
      await page.getByTestId('device-tree').waitFor();
      await page.waitForFunction(() => document.title === 'Show * — Lumavant Studio');
      assert.equal(fixtures.length, 1);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
      bridge.close();
      await studio.stop();
    }
  });

  it('refills an emptied port with the stored one, refuses LED count 0 and shows what the back end refused', async () => {
    const studio = await startStudio();
    const bridge = await connected(studio);
    const { context, page } = await openPage(studio, { locale: 'de-DE' });
    const sent = watchCommands(page);
    try {
      const device = await call(bridge, 'add_device', { name: 'Bar', ip: '127.0.0.1', port: 6454 });
      await call(bridge, 'add_fixture', fixtureArgs(device.id, 'Strip', 30));
      const tree = page.getByTestId('device-tree');
      await tree.getByTestId('device-entry').getByText('Bar').waitFor();

      // The back end refuses a fixture without LEDs, through both commands.
      assert.equal(await refusal(bridge, 'add_fixture', fixtureArgs(device.id, 'Empty', 0)), 'LED-Anzahl muss mindestens 1 sein');
      const [{ fixtures }] = await call(bridge, 'list_devices');
      assert.equal(
        await refusal(bridge, 'update_fixture', { ...fixtureArgs(device.id, 'Strip', 0), fixtureId: fixtures[0].id }),
        'LED-Anzahl muss mindestens 1 sein',
      );
      assert.deepEqual((await call(bridge, 'list_devices'))[0].fixtures.map((f) => [f.name, f.led_count]), [['Strip', 30]]);

      // An emptied port is not sent; the field shows the stored port again and says why.
      await tree.getByTestId('device-entry').locator('button.entry').click();
      const editor = page.getByTestId('device-editor');
      const portField = editor.getByLabel('Port');
      await portField.fill('');
      await portField.press('Tab');
      await page.getByTestId('notice').getByText('Port: eine ganze Zahl von 1 bis 65535').waitFor();
      assert.equal(await portField.inputValue(), '6454');
      assert.equal(sent.filter((entry) => entry.cmd === 'update_device').length, 0);
      assert.equal((await call(bridge, 'list_devices'))[0].connection.port, 6454);
      await shot(page, 'refused-port-de');

      // LED count 0 in the fixture editor: not sent, refilled, said.
      await tree.getByTestId('device-entry').locator('button.icon').first().click();
      await tree.getByTestId('fixture-row').locator('button.entry').click();
      const fixtureEditor = page.getByTestId('fixture-editor');
      const ledCount = fixtureEditor.getByLabel('LED-Anzahl');
      await ledCount.fill('0');
      await ledCount.press('Tab');
      await page.getByTestId('notice').getByText('LED-Anzahl: eine ganze Zahl ab 1').first().waitFor();
      assert.equal(await ledCount.inputValue(), '30');
      assert.equal(sent.filter((entry) => entry.cmd === 'update_fixture').length, 0);

      // What the back end refuses is shown with its text, logged, and the field shows the stored value.
      await ledCount.fill('5000000');
      await ledCount.press('Tab');
      await page.getByTestId('notice').getByText(/LED-Anzahl 5000000 ueberschreitet die Grenze/).waitFor();
      await waitFor(async () => (await ledCount.inputValue()) === '30', 'the LED count refilled');
      await studio.waitForLog(/\[ERROR\] \[properties\.updateFixture\] LED-Anzahl 5000000/);
      await shot(page, 'refused-led-count-de');

      // The add form does not offer to add a fixture without LEDs.
      await tree.getByRole('button', { name: 'Fixture hinzufügen' }).click();
      const form = page.getByTestId('add-fixture-form');
      await form.getByTitle('LED-Anzahl').fill('0');
      assert.equal(await form.getByRole('button', { name: 'Hinzufügen' }).isDisabled(), true);
      await form.getByTitle('LED-Anzahl').fill('12');
      assert.equal(await form.getByRole('button', { name: 'Hinzufügen' }).isDisabled(), false);
    } finally {
      await context.close();
      bridge.close();
      await studio.stop();
    }
  });

  it('shows the whole add-fixture form at the default panel width', async () => {
    const studio = await startStudio();
    const bridge = await connected(studio);
    const { context, page } = await openPage(studio, { locale: 'de-DE' });
    try {
      const device = await call(bridge, 'add_device', { name: 'Bar', ip: '127.0.0.1', port: 6454 });
      await call(bridge, 'add_fixture', fixtureArgs(device.id, 'Strip', 30));
      const tree = page.getByTestId('device-tree');
      await tree.getByTestId('device-entry').locator('button.icon').first().click();
      assert.equal(Math.round((await page.getByTestId('browser-panel').boundingBox()).width), 220);
      await tree.getByRole('button', { name: 'Fixture hinzufügen' }).click();
      const form = page.getByTestId('add-fixture-form');
      const cut = await form.evaluate((element) => {
        const frame = element.getBoundingClientRect();
        const problems = [];
        for (const part of element.querySelectorAll('input, select, label, button')) {
          const box = part.getBoundingClientRect();
          if (box.left < frame.left - 0.5 || box.right > frame.right + 0.5) problems.push(`${part.textContent?.trim() || part.outerHTML.slice(0, 40)} leaves the form`);
          if (part.scrollWidth > part.clientWidth + 1 && part.tagName === 'LABEL') problems.push(`${part.textContent.trim()} is cut`);
          if (part.tagName === 'INPUT' && part.type === 'number' && part.clientWidth < 36) problems.push(`an input of ${part.clientWidth} px`);
        }
        const scroller = element.closest('.content');
        if (scroller && scroller.scrollWidth > scroller.clientWidth) problems.push('the panel scrolls sideways');
        return problems;
      });
      assert.deepEqual(cut, []);
      await form.getByText('DMX', { exact: true }).waitFor();
      await shot(page, 'add-fixture-form-de');
    } finally {
      await context.close();
      bridge.close();
      await studio.stop();
    }
  });

  it('marks a selected row by its fill, not by a stroke bent round its corner', async () => {
    const studio = await startStudio();
    const bridge = await connected(studio);
    const { context, page } = await openPage(studio, { locale: 'de-DE' });
    try {
      const device = await call(bridge, 'add_device', { name: 'Bar', ip: '127.0.0.1', port: 6454 });
      await call(bridge, 'add_fixture', fixtureArgs(device.id, 'Strip', 30));
      const tree = page.getByTestId('device-tree');
      await tree.getByTestId('device-entry').locator('button.icon').first().click();
      const row = tree.getByTestId('fixture-row').locator('button.entry');
      await row.click();
      await page.mouse.move(640, 700);
      const mark = await row.evaluate((element) => {
        const style = getComputedStyle(element);
        return { shadow: style.boxShadow, background: style.backgroundColor };
      });
      assert.equal(mark.shadow, 'none');
      assert.notEqual(mark.background, 'rgba(0, 0, 0, 0)');
      await page.getByTestId('device-tree').screenshot({ path: join(screenshotDir(), 'walk-selection-mark-de.png') });
    } finally {
      await context.close();
      bridge.close();
      await studio.stop();
    }
  });

  it('closes the colour popover and the preset editor with Escape, the popover first', async () => {
    const studio = await startStudio();
    const bridge = await connected(studio);
    const { context, page, problems } = await openPage(studio);
    try {
      const device = await call(bridge, 'add_device', { name: 'Bar', ip: '127.0.0.1', port: 6454 });
      await call(bridge, 'add_fixture', fixtureArgs(device.id, 'Strip', 30));
      await page.getByTestId('effect-list').getByRole('button', { name: 'Solid Color' }).click();
      const swatch = page.getByTestId('parameter-editor').getByTestId('color-swatch').first();
      await swatch.click();
      const popover = page.getByTestId('color-popover');
      await popover.waitFor();
      await page.keyboard.press('Escape');
      await popover.waitFor({ state: 'detached' });

      await page.getByRole('button', { name: 'New Preset' }).click();
      const editor = page.getByTestId('preset-editor');
      await editor.waitFor();
      await editor.getByTestId('color-swatch').click();
      await popover.waitFor();
      await shot(page, 'escape-popover-in-editor-en');
      await page.keyboard.press('Escape');
      await popover.waitFor({ state: 'detached' });
      assert.equal(await editor.count(), 1, 'the first Escape closes only the popover');
      await page.keyboard.press('Escape');
      await editor.waitFor({ state: 'detached' });
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
      bridge.close();
      await studio.stop();
    }
  });

  it('shows the fixture buttons without hover, offers switches and keeps the context menu inside the window', async () => {
    const studio = await startStudio();
    const bridge = await connected(studio);
    const { context, page, problems } = await openPage(studio);
    try {
      const device = await call(bridge, 'add_device', { name: 'Bar', ip: '127.0.0.1', port: 6454 });
      await call(bridge, 'add_fixture', fixtureArgs(device.id, 'Strip', 30));
      const tree = page.getByTestId('device-tree');
      const entry = tree.getByTestId('device-entry');
      await entry.locator('button.icon').first().click();
      const row = tree.getByTestId('fixture-row');
      await row.waitFor();
      await page.mouse.move(640, 700);
      await page.evaluate(() => document.activeElement?.blur());
      assert.equal(await row.getByTitle('Duplicate Fixture').isVisible(), true);
      assert.equal(await row.getByTitle('Remove Fixture').isVisible(), true);
      assert.equal(await entry.getByTitle('Remove Device').isVisible(), false, 'the device remove button stays hover-only');

      await row.locator('button.entry').click();
      const editor = page.getByTestId('fixture-editor');
      const matrix = editor.getByRole('switch', { name: 'Matrix' });
      assert.equal(await matrix.getAttribute('aria-checked'), 'false');
      await matrix.click();
      await editor.getByRole('switch', { name: 'Serpentine (Zigzag)' }).waitFor();
      assert.equal(await editor.getByRole('switch', { name: 'Vertical' }).getAttribute('aria-checked'), 'false');
      assert.equal(await matrix.getAttribute('aria-checked'), 'true');
      await shot(page, 'switches-en');

      const view = page.viewportSize();
      await row.evaluate((element, { x, y }) => {
        element.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: x, clientY: y, button: 2 }));
      }, { x: view.width - 3, y: view.height - 3 });
      const menu = page.getByTestId('group-menu');
      await menu.waitFor();
      const box = await menu.boundingBox();
      assert.ok(box.x >= 0 && box.y >= 0 && box.x + box.width <= view.width && box.y + box.height <= view.height, JSON.stringify(box));
      await shot(page, 'context-menu-corner-en');
      await page.keyboard.press('Escape');
      await menu.waitFor({ state: 'detached' });
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
      bridge.close();
      await studio.stop();
    }
  });

  it('says where a click of the sequencer and the scripts view went', async () => {
    const studio = await startStudio();
    const bridge = await connected(studio);
    const { context, page, problems } = await openPage(studio);
    try {
      const device = await call(bridge, 'add_device', { name: 'Bar', ip: '127.0.0.1', port: 6454 });
      await call(bridge, 'add_fixture', fixtureArgs(device.id, 'Strip', 30));
      await call(bridge, 'start_effect', { effectId: 'regenbogen', targetFixtureIds: null });
      await page.getByTestId('active-slot').waitFor();

      await page.locator('[data-testid=mode-sequencer]').click();
      await page.getByTestId('sequencer-section').getByRole('button', { name: 'Rainbow', exact: true }).click();
      const notice = page.getByTestId('notice');
      // Opening the sequencer view sends nothing; the placement sends the sequence, which ends the live effects.
      await notice.getByText(/^"Rainbow" is now on the sequencer's timeline: track 1, 0:00\.0 to 0:05\.0\. The live effects were stopped/).waitFor();
      await page.getByTestId('timeline-lane').locator('canvas').waitFor();
      await shot(page, 'sequencer-click-en');

      await page.locator('[data-testid=mode-scripts]').click();
      await page.getByTestId('scripts-section').getByRole('button', { name: 'Rainbow', exact: true }).first().click();
      await page.getByTestId('script-status').getByText('Example Loaded (2 Parameter)', { exact: true }).waitFor();
      assert.match(await page.locator('.cm-content').textContent(), /^-- @params: \[\{"id":"speed"/);
      await shot(page, 'scripts-example-en');
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
      bridge.close();
      await studio.stop();
    }
  });
});
