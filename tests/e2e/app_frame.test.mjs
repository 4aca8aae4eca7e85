// The application frame in Debian's Chromium against the real studio: token hand-over, languages,
// themes and scale; the panels by view; the LED preview placing and drawing what a second client
// sets up; saving with Ctrl+S, where Save As starts, opening on the command line, deep links from a
// second start; file drops and uncaught errors.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  appPage,
  invokeOnOwnPage as invoke,
  launchBrowser,
  screenshotDir,
  startAgain,
  startStudio,
  studioFolders,
  waitFor as waitForEvery,
  watchCommands,
  watchedPage,
} from './studio.mjs';

let browser;
let scratch;

before(async () => {
  browser = await launchBrowser();
  scratch = mkdtempSync(join(tmpdir(), 'lumavant-frame-'));
});

after(async () => {
  await browser?.close();
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

/** A device at 127.0.0.1 with a 16 × 4 serpentine matrix starting bottom right and a 50-LED strip. */
async function setUpInstallation(context, studio) {
  const device = await invoke(context, studio, 'add_device', { name: 'Bar', ip: '127.0.0.1', port: 6454 });
  const fixture = (name, ledCount, startAddress) => ({
    deviceId: device.id,
    universe: 0,
    name,
    ledType: 'RGB',
    startAddress,
    ledCount,
    pixelOffset: 0,
    colorOrder: null,
  });
  await invoke(context, studio, 'add_fixture', fixture('Matrix', 64, 1));
  await invoke(context, studio, 'add_fixture', fixture('Strip', 50, 193));
  const [listed] = await invoke(context, studio, 'list_devices');
  const matrix = listed.fixtures.find((f) => f.name === 'Matrix');
  await invoke(context, studio, 'update_fixture', {
    ...fixture('Matrix', 64, 1),
    fixtureId: matrix.id,
    colorTemperatureKelvin: null,
    matrixBreite: 16,
    matrixSerpentin: true,
    matrixVertikal: null,
    matrixStart: 'UntenRechts',
  });
  await invoke(context, studio, 'apply_device_config');
  return device;
}

const preview = (page) => page.locator('[data-testid=led-preview]');

/** The back end's canvas placements by fixture name, once every fixture has one. */
async function placementsByName(context, studio) {
  return waitFor(async () => {
    const [device] = await invoke(context, studio, 'list_devices');
    const canvas = await invoke(context, studio, 'get_canvas_config');
    const placements = canvas?.platzierungen ?? {};
    if (!device || !device.fixtures.every((f) => placements[f.id])) return null;
    return Object.fromEntries(device.fixtures.map((f) => [f.name, placements[f.id]]));
  }, 'both fixtures placed');
}

/** The colour of the preview canvas at grid cell (cx + 0.5, cy + 0.5). */
function colourAtCell(page, cx, cy) {
  return page.evaluate(
    ({ cx, cy }) => {
      const element = document.querySelector('[data-testid=led-preview]');
      const canvas = element.querySelector('canvas');
      const ratio = canvas.width / element.clientWidth;
      const cell = 32 * Number(element.dataset.zoom);
      const x = element.clientWidth / 2 + Number(element.dataset.panX) + (cx + 0.5) * cell;
      const y = element.clientHeight / 2 + Number(element.dataset.panY) + (cy + 0.5) * cell;
      const [r, g, b] = canvas.getContext('2d').getImageData(Math.round(x * ratio), Math.round(y * ratio), 1, 1).data;
      return [r, g, b];
    },
    { cx, cy },
  );
}

const isRed = ([r, g, b]) => r > 180 && g < 80 && b < 80;

const waitFor = (check, what, timeout = 10000) => waitForEvery(check, what, timeout, 100);

/** The names of the commands the page sends over its bridge. */
const commandNames = (page) => watchCommands(page, (frame) => frame.cmd);

describe('application frame', () => {
  it('takes the token, speaks the browser language and shows the panels of each view', async () => {
    const studio = await startStudio();
    try {
      const context = await browser.newContext({ locale: 'de-DE', viewport: { width: 1280, height: 720 } });
      const { page, problems } = await watchedPage(context);
      const response = await page.goto(`${studio.url}#token=${studio.token}`);
      assert.match(response.headers()['content-security-policy'] ?? '', /script-src 'self'/);
      await page.locator('[data-testid=mode-control]', { hasText: 'Steuerung' }).waitFor();
      assert.equal(await page.evaluate(() => location.hash), '');
      assert.equal(await page.evaluate(() => document.documentElement.lang), 'de');
      assert.equal(await page.evaluate(() => Object.keys(localStorage).some((key) => /token/i.test(key) || localStorage.getItem(key)?.length === 64)), false);
      await page.waitForFunction(() => document.title === 'Neues Projekt — Lumavant Studio');
      assert.equal(await preview(page).textContent().then((t) => t.includes('Keine Fixtures konfiguriert')), true);

      const box = async (selector) => page.locator(selector).boundingBox();
      assert.equal((await box('.toolbar')).height, 36);
      assert.equal((await box('[data-testid=statusbar]')).height, 22);
      assert.equal((await box('[data-testid=browser-panel]')).width, 220);
      assert.equal((await box('[data-testid=properties-panel]')).width, 260);
      assert.equal((await box('[data-testid=browser-panel] .panel-header')).height, 26);
      assert.equal(await page.locator('[data-testid=browser-panel] [role=tab]').textContent(), 'Control');

      for (const [view, tab] of [
        ['scripts', 'Scripts'],
        ['sequencer', 'Sequencer'],
        ['dmx_monitor', 'Devices'],
      ]) {
        await page.locator(`[data-testid=mode-${view}]`).click();
        await page.locator('[data-testid=browser-panel] [role=tab]', { hasText: tab }).waitFor();
        assert.equal(await page.locator('[data-testid=properties-panel]').count(), 0);
      }
      await page.locator('[data-testid=mode-control]').click();
      await page.locator('[data-testid=properties-panel]').waitFor();

      // Dragging the handle beside the browser panel by 50 px widens it; the width is kept.
      const handle = await box('[data-testid=browser-resize]');
      await page.mouse.move(handle.x + 2, handle.y + 100);
      await page.mouse.down();
      await page.mouse.move(handle.x + 30, handle.y + 100, { steps: 3 });
      await page.mouse.move(handle.x + 52, handle.y + 100, { steps: 3 });
      await page.mouse.up();
      assert.equal((await box('[data-testid=browser-panel]')).width, 270);
      await page.reload();
      await page.locator('[data-testid=browser-panel]').waitFor();
      assert.equal((await box('[data-testid=browser-panel]')).width, 270);
      assert.deepEqual(problems, []);
      await context.close();

      const english = await browser.newContext({ locale: 'en-US' });
      const other = await watchedPage(english);
      await other.page.goto(`${studio.url}#token=${studio.token}`);
      await other.page.locator('[data-testid=mode-dmx_monitor]', { hasText: 'Output Monitor' }).waitFor();
      await other.page.locator('[data-testid=mode-control]', { hasText: 'Control' }).waitFor();
      await other.page.evaluate(() => localStorage.setItem('lumavant-ui-scale', '1.25'));
      await other.page.reload();
      await other.page.locator('[data-testid=view-control]').waitFor();
      const sizes = await other.page.evaluate(() => [
        getComputedStyle(document.documentElement).fontSize,
        getComputedStyle(document.documentElement).getPropertyValue('--text-xs'),
      ]);
      assert.deepEqual(sizes, ['20px', '13px']);
      assert.equal(await other.page.evaluate(() => document.documentElement.lang), 'en');
      assert.deepEqual(other.problems, []);
      await english.close();
    } finally {
      await studio.stop();
    }
  });

  it('places and draws fixtures, saves with Ctrl+S, opens on the command line and follows deep links', async () => {
    const folders = studioFolders();
    const projectPath = join(scratch, 'Show.lumavant');
    const firstAnswers = join(scratch, 'first-dialogs.jsonl');
    writeFileSync(firstAnswers, `${JSON.stringify(projectPath)}\n`);
    let studio = await startStudio({ folders, env: { LUMAVANT_TEST_DIALOGS: firstAnswers } });
    const context = await browser.newContext({ locale: 'de-DE', viewport: { width: 1280, height: 720 } });
    try {
      const { page, problems } = await watchedPage(context);
      await page.goto(`${studio.url}#token=${studio.token}`);
      await preview(page).waitFor();

      await setUpInstallation(context, studio);
      await invoke(context, studio, 'start_effect', { effectId: 'volltonfarbe', targetFixtureIds: null });
      // Both fixtures are placed in one row and the view is fitted; red shows where they are.
      await page.locator('[data-testid=preview-fit]').waitFor();
      const placed = await placementsByName(context, studio);
      const { Matrix: m, Strip: s } = placed;
      assert.equal(m.y, s.y);
      assert.ok(s.x > m.x);
      // The view was fitted to the first placement; the second may lie outside until fitted again.
      await page.locator('[data-testid=preview-fit]').click();
      await waitFor(async () => isRed(await colourAtCell(page, m.x + 8, m.y + 2)) && isRed(await colourAtCell(page, s.x + 25, s.y)), 'red on both fixtures');
      assert.equal(isRed(await colourAtCell(page, m.x + 8, m.y + 6)), false);
      assert.equal(isRed(await colourAtCell(page, s.x - 1, s.y)), false);

      await invoke(context, studio, 'stop_effect', { slotId: null });
      await invoke(context, studio, 'start_effect', { effectId: 'regenbogen', targetFixtureIds: null });
      const first = await waitFor(async () => {
        const colour = await colourAtCell(page, m.x + 8, m.y + 2);
        return isRed(colour) ? null : colour;
      }, 'the rainbow');
      await waitFor(async () => JSON.stringify(await colourAtCell(page, m.x + 8, m.y + 2)) !== JSON.stringify(first), 'a changing rainbow');

      // Twenty quick switches leave the preview subscribed and running.
      for (let i = 0; i < 20; i++) {
        await page.locator('[data-testid=mode-scripts]').click();
        await page.locator('[data-testid=mode-control]').click();
      }
      const after = await colourAtCell(page, m.x + 8, m.y + 2);
      await waitFor(async () => JSON.stringify(await colourAtCell(page, m.x + 8, m.y + 2)) !== JSON.stringify(after), 'the preview after the switches');

      // Ctrl+S saves through the (scripted) save dialog.
      await page.locator('.toolbar').click({ position: { x: 600, y: 10 } });
      await page.keyboard.press('Control+s');
      await page.waitForFunction(() => document.title === 'Show — Lumavant Studio');
      await waitFor(() => existsSync(projectPath), 'the saved file');
      const saved = JSON.parse(readFileSync(projectPath, 'utf8'));
      assert.equal(saved.metadata.name, 'Show');
      assert.equal(Object.keys(saved.led_layout.canvas.platzierungen).length, 2);

      // A dropped file does nothing: the page stays.
      const dropped = await page.evaluate(() => {
        const transfer = new DataTransfer();
        transfer.items.add(new File(['{}'], 'Other.lumavant', { type: 'application/json' }));
        const over = new DragEvent('dragover', { dataTransfer: transfer, bubbles: true, cancelable: true });
        const drop = new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true });
        document.querySelector('[data-testid=led-preview]').dispatchEvent(over);
        const effect = transfer.dropEffect;
        document.querySelector('[data-testid=led-preview]').dispatchEvent(drop);
        return { over: over.defaultPrevented, drop: drop.defaultPrevented, effect };
      });
      assert.deepEqual(dropped, { over: true, drop: true, effect: 'none' });
      assert.equal(page.url(), studio.url);

      // An uncaught error reaches the back end's log.
      await page.evaluate(() => setTimeout(() => {
        throw new Error('frame probe failure');
      }, 0));
      // The log names the last part of the target "frontend::window".
      await studio.waitForLog(/\[ERROR\] \[window\] frame probe failure/);

      // A second start with a bare view name switches the view.
      assert.equal(await startAgain(folders, ['lumavant://sequencer']), 0);
      await page.locator('[data-testid=mode-sequencer][aria-pressed=true]').waitFor();
      await page.locator('[data-testid=mode-control]').click();
      assert.deepEqual(problems.filter((p) => !/frame probe failure/.test(p)), []);

      // The studio again on the same port with the file on its command line.
      const port = studio.port;
      await studio.stop();
      const secondAnswers = join(scratch, 'second-dialogs.jsonl');
      writeFileSync(secondAnswers, 'false\n');
      studio = await startStudio({ folders, port, args: [projectPath], env: { LUMAVANT_TEST_DIALOGS: secondAnswers } });
      const again = await watchedPage(context);
      const sent = commandNames(again.page);
      await again.page.goto(`${studio.url}#token=${studio.token}`);
      await again.page.waitForFunction(() => document.title === 'Show — Lumavant Studio');
      const devices = await invoke(context, studio, 'list_devices');
      assert.deepEqual(
        devices.map((device) => device.fixtures.map((f) => f.name)),
        [['Matrix', 'Strip']],
      );
      assert.deepEqual((await invoke(context, studio, 'get_active_effects')).map((slot) => slot.effect_id), ['regenbogen']);
      assert.deepEqual(await placementsByName(context, studio), placed);
      await waitFor(async () => {
        const [r, g, b] = await colourAtCell(again.page, m.x + 8, m.y + 2);
        return r + g + b > 150;
      }, 'the placed matrix drawn after opening');

      // A link that opens a project asks first; answered no, nothing is loaded.
      const loadsBefore = sent.filter((cmd) => cmd === 'load_project').length;
      assert.equal(await startAgain(folders, [`lumavant://open?path=${encodeURIComponent(projectPath)}`]), 0);
      await waitFor(() => sent.includes('plugin:dialog|confirm'), 'the question');
      await new Promise((resolve) => setTimeout(resolve, 300));
      assert.equal(sent.filter((cmd) => cmd === 'load_project').length, loadsBefore);
      await studio.waitForLog(/\[INFO\] \[deeplink\] action=open/);
      assert.deepEqual(again.problems, []);
    } finally {
      await context.close();
      await studio.stop();
      rmSync(folders.root, { recursive: true, force: true });
    }
  });

  it('starts Save As beside the project file, or with the bare name for a project without one', async () => {
    for (const [locale, theme, tag] of [['de-DE', 'light-dark', 'de'], ['en-US', 'standard-hell', 'en']]) {
      const folder = join(scratch, `save-as-${tag}`);
      mkdirSync(folder, { recursive: true });
      const chosen = join(folder, 'Erste.lumavant');
      const answers = join(scratch, `save-as-${tag}.jsonl`);
      writeFileSync(answers, `${JSON.stringify(chosen)}\nnull\n`);
      const studio = await startStudio({ env: { LUMAVANT_TEST_DIALOGS: answers } });
      const context = await browser.newContext({ locale, viewport: { width: 1280, height: 720 } });
      try {
        const { page, problems } = await appPage(context, studio, theme);
        const sent = watchCommands(page);
        await page.reload();
        await waitFor(() => page.evaluate(() => window.__bridgeSocket?.readyState === 1), 'the bridge socket');
        // The native menu's "Save As", sent until the frame listens: its save dialog's request.
        const saveAs = async () => {
          const before = sent.filter((entry) => entry.cmd === 'plugin:dialog|save').length;
          return waitFor(async () => {
            await page.evaluate(() =>
              window.__bridgeSocket.dispatchEvent(
                new MessageEvent('message', { data: JSON.stringify({ t: 'event', event: 'menu-action', payload: 'projekt_speichern_unter' }) }),
              ),
            );
            await new Promise((resolve) => setTimeout(resolve, 300));
            return sent.filter((entry) => entry.cmd === 'plugin:dialog|save')[before]?.args.options;
          }, 'the save dialog');
        };
        // A new project has no folder yet: the name alone (the window's dialog starts it in the home folder).
        assert.equal((await saveAs()).defaultPath, 'Neues Projekt.lumavant');
        await page.waitForFunction(() => document.title === 'Erste — Lumavant Studio');
        await waitFor(() => existsSync(chosen), 'the saved file');
        await page.screenshot({ path: join(screenshotDir(), `frame-save-as-${tag}.png`) });
        // Saved once, it starts in the project's folder.
        assert.equal((await saveAs()).defaultPath, chosen);
        assert.deepEqual(problems, []);
      } finally {
        await context.close();
        await studio.stop();
      }
    }
  });

  it('shows the control view in both languages and both looks, fitted, at 400 % and with a selection', async () => {
    const studio = await startStudio();
    const dir = screenshotDir();
    try {
      const setup = await browser.newContext();
      await setUpInstallation(setup, studio);
      await invoke(setup, studio, 'start_effect', { effectId: 'regenbogen', targetFixtureIds: null });
      await setup.close();
      for (const [locale, theme, tag] of [
        ['de-DE', 'light-dark', 'de-dark'],
        ['en-US', 'standard-hell', 'en-light'],
        ['de-DE', 'standard-hell', 'de-light'],
        ['en-US', 'light-dark', 'en-dark'],
      ]) {
        const context = await browser.newContext({ locale, viewport: { width: 1280, height: 720 } });
        const { page, problems } = await watchedPage(context);
        await page.goto(`${studio.url}#token=${studio.token}`);
        await page.evaluate((id) => localStorage.setItem('lumavant-theme', id), theme);
        await page.reload();
        await page.locator('[data-testid=preview-fit]').waitFor();
        await waitFor(async () => {
          const [r, g, b] = await colourAtCell(page, 8, 2);
          return r + g + b > 150;
        }, 'a drawn matrix');
        assert.equal(await page.evaluate(() => document.documentElement.classList.contains('light')), theme === 'standard-hell');
        await page.screenshot({ path: join(dir, `control-fit-${tag}.png`) });

        if (tag === 'de-dark' || tag === 'en-light') {
          // 400 %: Ctrl+wheel around the matrix, then LEDs are dots.
          const element = await preview(page).boundingBox();
          const matrixCentre = () =>
            page.evaluate(() => {
              const el = document.querySelector('[data-testid=led-preview]');
              const cell = 32 * Number(el.dataset.zoom);
              return { x: el.clientWidth / 2 + Number(el.dataset.panX) + 8 * cell, y: el.clientHeight / 2 + Number(el.dataset.panY) + 2 * cell };
            });
          const centre = await matrixCentre();
          const zoom = Number(await preview(page).getAttribute('data-zoom'));
          await page.mouse.move(element.x + centre.x, element.y + centre.y);
          await page.keyboard.down('Control');
          await page.mouse.wheel(0, -100 * Math.log(4 / zoom));
          await page.keyboard.up('Control');
          await page.locator('[data-testid=preview-zoom-reset]', { hasText: '400%' }).waitFor();
          await page.screenshot({ path: join(dir, `control-400-${tag}.png`) });

          await page.locator('[data-testid=preview-fit]').click();
          const fitted = await matrixCentre();
          await page.mouse.click(element.x + fitted.x, element.y + fitted.y);
          await page.keyboard.press('r');
          await page.waitForTimeout(300);
          await page.screenshot({ path: join(dir, `control-selection-${tag}.png`) });
          await page.keyboard.press('r');
          await page.keyboard.press('r');
          await page.keyboard.press('r');
        }
        assert.deepEqual(problems, []);
        await context.close();
      }
    } finally {
      await studio.stop();
    }
  });
});
