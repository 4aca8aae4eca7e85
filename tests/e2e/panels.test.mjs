// The device tree, the browser and properties panels and the preset editor against the real
// studio, in Debian's Chromium: a device added through the form reaches the test's Art-Net
// receiver, an effect started from the list shows on the preview, a colour set in the parameter's
// hex field goes out as ArtDmx, a group takes the fixture through the context menu, a preset brings
// the look back, and the saved project reopens with all of it. Screenshots in both languages.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { artDmxReceiver, launchBrowser, screenshotDir, startStudio, watchedPage } from './studio.mjs';

let browser;
let receiver;
let port;
let folder;
const packets = [];

before(async () => {
  receiver = await artDmxReceiver(packets);
  port = receiver.port;
  folder = mkdtempSync(join(tmpdir(), 'lumavant-panels-'));
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  receiver?.close();
  if (folder) rmSync(folder, { recursive: true, force: true });
});

const shot = (page, name) => page.screenshot({ path: join(screenshotDir(), `panels-${name}.png`) });

async function openApp(studio, language) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, locale: language === 'de' ? 'de-DE' : 'en-US' });
  await context.addInitScript((lang) => localStorage.setItem('lumavant-language', lang), language);
  const { page, problems } = await watchedPage(context);
  await page.goto(`${studio.url}#token=${studio.token}`);
  await page.getByTestId('device-tree').waitFor();
  return { page, problems, context };
}

/** Whether the control view's preview shows a pixel close to the colour (r, g, b). */
const previewShows = (page, rgb) =>
  page.evaluate((rgb) => {
    const canvas = document.querySelector('[data-testid="view-control"] canvas');
    if (!canvas || canvas.width === 0 || canvas.height === 0) return false;
    const { data } = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height);
    for (let i = 0; i < data.length; i += 4) {
      if (Math.abs(data[i] - rgb[0]) < 40 && Math.abs(data[i + 1] - rgb[1]) < 40 && Math.abs(data[i + 2] - rgb[2]) < 40) return true;
    }
    return false;
  }, rgb);

async function waitForPreview(page, rgb, what) {
  for (let i = 0; i < 100; i++) {
    if (await previewShows(page, rgb)) return;
    await page.waitForTimeout(50);
  }
  assert.fail(`the preview never showed ${what}`);
}

async function waitForDmx(rgb, since) {
  for (let i = 0; i < 100; i++) {
    if (packets.some((packet) => packet.at >= since && packet.universe === 0 && packet.data[0] === rgb[0] && packet.data[1] === rgb[1] && packet.data[2] === rgb[2])) return;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  assert.fail(`no ArtDmx with ${rgb.join(', ')} arrived; last: ${JSON.stringify(packets.at(-1)?.data.slice(0, 6))}`);
}

const RED = [255, 0, 0];
const GREEN = [0, 255, 0];

describe('panels', () => {
  it('build a lit installation, a group and a preset, and reopen them from the saved project', async () => {
    const project = join(folder, 'show.lumavant');
    const answers = join(folder, 'dialogs.txt');
    writeFileSync(answers, `${JSON.stringify(project)}\n`);
    let studio = await startStudio({ env: { LUMAVANT_TEST_DIALOGS: answers } });
    let failurePage = null;
    try {
      const { page, problems, context } = await openApp(studio, 'de');
      failurePage = page;
      const tree = page.getByTestId('device-tree');
      await tree.getByText('Keine Geräte').waitFor();

      await tree.getByRole('button', { name: 'Gerät hinzufügen' }).click();
      const deviceForm = page.getByTestId('add-device-form');
      await deviceForm.locator('select').selectOption('Sacn');
      assert.equal(await deviceForm.locator('input[type="number"]').inputValue(), '5568');
      await deviceForm.locator('select').selectOption('ArtNet');
      assert.equal(await deviceForm.locator('input[type="number"]').inputValue(), '6454');
      await deviceForm.getByPlaceholder('Name').fill('<img src=x onerror=window.pwned=1>');
      await deviceForm.getByPlaceholder('IP-Adresse').fill('127.0.0.1');
      await deviceForm.locator('input[type="number"]').fill(String(port));
      await deviceForm.getByRole('button', { name: 'Hinzufügen' }).click();
      const device = tree.getByTestId('device-entry');
      await device.getByText('<img src=x onerror=window.pwned=1>').waitFor();
      await device.getByText(`127.0.0.1:${port}`).waitFor();

      await device.getByRole('button', { name: 'Fixture hinzufügen' }).click();
      const fixtureForm = page.getByTestId('add-fixture-form');
      assert.equal(await fixtureForm.getByPlaceholder('Name').inputValue(), 'Fixture 1');
      assert.equal(await fixtureForm.locator('select').inputValue(), 'RGB');
      const numbers = fixtureForm.locator('input[type="number"]');
      assert.deepEqual(await numbers.evaluateAll((inputs) => inputs.map((input) => input.value)), ['30', '0', '1']);
      await fixtureForm.getByRole('button', { name: 'Hinzufügen' }).click();
      const row = tree.getByTestId('fixture-row');
      await row.getByText('30xRGB DMX:1').waitFor();
      assert.match(await row.textContent(), /U0\s*Fixture 1/);

      await page.getByTestId('effect-list').getByRole('button', { name: 'Solid Color' }).click();
      await waitForPreview(page, RED, 'the fixture in red');
      await row.locator('button.entry').click();
      await page.getByTestId('fixture-editor').waitFor();
      await shot(page, 'properties-effect-fixture-de');

      const colour = page.getByTestId('parameter-editor').locator('[data-testid^="parameter-"]').filter({ has: page.getByTestId('color-swatch') }).first();
      await colour.getByTestId('color-swatch').click();
      const sentGreen = Date.now();
      await page.getByTestId('color-hex').fill('#00ff00');
      await page.getByTestId('color-hex').press('Enter');
      await page.keyboard.press('Escape');
      await waitForPreview(page, GREEN, 'the fixture in green');
      await waitForDmx(GREEN, sentGreen);

      await device.getByRole('button', { name: /Gruppe/ }).click();
      const rename = tree.locator('input.rename');
      assert.equal(await rename.inputValue(), 'Neue Gruppe');
      await rename.fill('Front');
      await rename.press('Enter');
      const group = tree.getByTestId('group-entry');
      await group.getByText('Front').waitFor();
      await tree.getByTestId('fixture-row').click({ button: 'right' });
      const menu = page.getByTestId('group-menu');
      await menu.getByText('In Gruppe verschieben').waitFor();
      await shot(page, 'tree-menu-de');
      await menu.getByRole('menuitem', { name: /Front/ }).click();
      await group.locator('.meta', { hasText: '1' }).waitFor();
      await tree.locator('.fixture.grouped').waitFor();

      await page.getByRole('button', { name: 'Neues Preset' }).click();
      const editor = page.getByTestId('preset-editor');
      await editor.getByText('Fixtures im Preset').waitFor();
      await editor.getByTestId('preset-name').fill('Grün');
      await shot(page, 'preset-editor-look-de');
      await editor.getByTestId('preset-save').click();
      await editor.waitFor({ state: 'detached' });
      const preset = page.getByTestId('preset-row');
      await preset.getByText('Grün').waitFor();

      await page.getByTestId('active-slot').getByTitle('Effekt stoppen').click();
      await page.getByText('Keine Effekte aktiv', { exact: true }).waitFor();
      await preset.getByText('Grün').click();
      await waitForPreview(page, GREEN, 'the preset in green');
      await page.getByTestId('active-slot').waitFor();

      await tree.locator('button.entry').first().click();
      await page.getByTestId('device-editor').waitFor();
      await shot(page, 'properties-device-de');

      await page.keyboard.press('Control+s');
      for (let i = 0; i < 100 && !existsSync(project); i++) await page.waitForTimeout(50);
      assert.ok(existsSync(project), 'Ctrl+S wrote the project file');
      if (process.env.PANELS_DEBUG) console.log(readFileSync(project, 'utf8'));
      assert.equal(await page.evaluate(() => window.pwned), undefined);
      assert.deepEqual(problems, []);
      await context.close();
    } catch (error) {
      await failurePage?.screenshot({ path: join(screenshotDir(), 'panels-failure.png') });
      throw error;
    } finally {
      await studio.stop();
    }

    studio = await startStudio({ args: [project] });
    try {
      const { page, problems, context } = await openApp(studio, 'en');
      failurePage = page;
      const tree = page.getByTestId('device-tree');
      const device = tree.getByTestId('device-entry');
      await device.getByText('<img src=x onerror=window.pwned=1>').waitFor();
      await device.locator('button.icon').first().click();
      const group = tree.getByTestId('group-entry');
      await group.getByText('Front').waitFor();
      await group.getByTitle('Ausklappen').click();
      await tree.locator('.fixture.grouped').getByText('Fixture 1').waitFor();
      await page.getByTestId('preset-row').getByText('Grün').waitFor();
      const since = Date.now();
      await waitForPreview(page, GREEN, 'the reopened effect in green');
      await waitForDmx(GREEN, since);
      await page.getByText('Apply Configuration').waitFor();
      await tree.getByRole('button', { name: 'Add Device' }).waitFor();
      await shot(page, 'reopened-en');

      await page.getByRole('button', { name: 'Scripts', exact: true }).click();
      const scripts = page.getByTestId('scripts-section');
      await scripts.getByText('Examples').waitFor();
      assert.equal(await scripts.locator('.effect-list .item').count(), 31);
      await scripts.getByText('No Saved Scripts').waitFor();
      await shot(page, 'browser-scripts-en');

      await page.getByRole('button', { name: 'Sequencer', exact: true }).click();
      const sequencerSection = page.getByTestId('sequencer-section');
      await sequencerSection.getByRole('button', { name: 'Rainbow', exact: true }).click();
      await page.getByRole('button', { name: 'New Preset' }).click();
      const editor = page.getByTestId('preset-editor');
      await editor.getByTestId('show-card').getByText('My Sequence').waitFor();
      assert.match(await editor.getByTestId('show-card').textContent(), /1 Segmente • 30s/);
      assert.equal(await editor.getByTestId('preset-name').inputValue(), 'My Sequence');
      await shot(page, 'preset-editor-show-en');
      await editor.getByRole('button', { name: 'Cancel' }).first().click();
      await editor.waitFor({ state: 'detached' });
      await shot(page, 'browser-sequencer-en');
      assert.deepEqual(problems, []);
      await context.close();
    } catch (error) {
      await failurePage?.screenshot({ path: join(screenshotDir(), 'panels-failure.png') });
      throw error;
    } finally {
      await studio.stop();
    }
  });
});
