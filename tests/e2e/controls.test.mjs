// The shared controls in Debian's Chromium, without a back end: the drop-down list by keyboard and
// pointer, its placement near the window's bottom, and the colour picker's popover.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { bundleEntry } from './bundle.mjs';
import { launchBrowser, screenshotDir } from './studio.mjs';

let browser;
let bundle;

before(async () => {
  bundle = await bundleEntry('tests/harness/controls-entry.ts', 'LumavantControls');
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
});

async function gallery() {
  const context = await browser.newContext({ viewport: { width: 640, height: 720 } });
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (error) => problems.push(error.message));
  await page.setContent('<!doctype html><html><head></head><body><div id="app"></div></body></html>');
  await page.addStyleTag({ content: bundle.css });
  await page.addScriptTag({ content: bundle.code });
  await page.evaluate(() => {
    const C = window.LumavantControls;
    C.mount(C.ControlsGallery, { target: document.getElementById('app'), props: { bottomGap: 100 } });
  });
  return { page, context, problems };
}

const log = (page) => page.locator('[data-testid=log]').textContent();
const trigger = (page) => page.locator('.gallery [role=combobox]');

describe('shared controls', () => {
  it('the drop-down list follows the keys and the pointer', async () => {
    const { page, context, problems } = await gallery();
    const select = trigger(page);
    assert.equal(await select.textContent().then((t) => t.trim()), 'Alpha');
    await select.focus();
    await page.keyboard.press('ArrowDown');
    const list = page.locator('[role=listbox]');
    await list.waitFor();
    assert.equal(await list.evaluate((el) => el.parentElement === document.body), true);
    assert.equal(await select.getAttribute('aria-activedescendant'), 'select-opt-0');
    assert.equal(await select.getAttribute('aria-expanded'), 'true');
    await page.keyboard.press('ArrowDown');
    assert.equal(await list.getAttribute('aria-activedescendant'), 'select-opt-2');
    await page.keyboard.press('ArrowDown');
    assert.equal(await list.getAttribute('aria-activedescendant'), 'select-opt-0');
    await page.keyboard.press('g');
    assert.equal(await list.getAttribute('aria-activedescendant'), 'select-opt-2');
    await page.keyboard.press('Enter');
    await list.waitFor({ state: 'detached' });
    assert.equal(await select.textContent().then((t) => t.trim()), 'Gamma');
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('role')), 'combobox');
    assert.match(await log(page), /select:g/);

    await page.keyboard.press('Enter');
    await list.waitFor();
    await page.keyboard.press('Escape');
    await list.waitFor({ state: 'detached' });
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('role')), 'combobox');

    await select.click();
    await page.locator('#select-opt-1').hover();
    assert.equal(await list.getAttribute('aria-activedescendant'), 'select-opt-2');
    await page.locator('#select-opt-1').click({ force: true });
    assert.equal(await list.count(), 1);
    await page.locator('#select-opt-0').click();
    await list.waitFor({ state: 'detached' });
    assert.equal(await select.textContent().then((t) => t.trim()), 'Alpha');

    await select.click();
    await list.waitFor();
    await page.mouse.click(600, 20);
    await list.waitFor({ state: 'detached' });
    assert.deepEqual(problems, []);
    await context.close();
  });

  it('a list of twelve near the bottom opens upwards and stays in the window', async () => {
    const { page, context } = await gallery();
    const low = page.locator('.low [role=combobox]');
    await low.click();
    const list = page.locator('[role=listbox]');
    await list.waitFor();
    const [box, listBox] = [await low.boundingBox(), await list.boundingBox()];
    assert.ok(listBox.y + listBox.height <= box.y + 0.5, `list ${JSON.stringify(listBox)} above trigger ${JSON.stringify(box)}`);
    assert.ok(listBox.y >= 0);
    assert.ok(Math.abs(listBox.height - 280) <= 1, `height ${listBox.height}`);
    assert.equal(Math.round(listBox.width), Math.round(box.width));
    assert.equal(await list.getAttribute('aria-activedescendant'), 'select-opt-3');
    await context.close();
  });

  it('the colour picker takes a hex entry, refuses a short one and closes outside', async () => {
    const { page, context, problems } = await gallery();
    assert.equal(await page.locator('.white-value').textContent(), 'W:128');
    await page.locator('[data-testid=color-swatch]').click();
    const popover = page.locator('[data-testid=color-popover]');
    await popover.waitFor();
    const [swatch, pop] = [await page.locator('[data-testid=color-swatch]').boundingBox(), await popover.boundingBox()];
    assert.equal(Math.round(pop.y), Math.round(swatch.y + swatch.height + 4));
    assert.equal(Math.round(pop.x), Math.round(swatch.x));
    const field = await page.locator('.sv-field').boundingBox();
    assert.deepEqual([field.width, field.height], [180, 180]);

    const hex = page.locator('[data-testid=color-hex]');
    await hex.fill('00ff00');
    await hex.press('Enter');
    assert.equal(await hex.inputValue(), '#00ff00');
    assert.match(await log(page), /color:#00ff00/);
    await hex.fill('0f0');
    await hex.press('Enter');
    assert.equal(await hex.inputValue(), '#00ff00');

    await page.screenshot({ path: join(screenshotDir(), 'controls.png') });

    await page.locator('[data-testid=color-mode]').click();
    assert.equal(await page.locator('[data-testid=color-mode]').textContent(), 'RGB');
    await page.locator('[data-testid=color-r]').fill('255');
    await page.locator('[data-testid=color-r]').press('Tab');
    assert.match(await log(page), /color:#ffff00/);

    await page.mouse.click(field.x + 2, field.y + 178);
    assert.match(await log(page), /color:#0[0-9a-f]0[0-9a-f]0[0-9a-f]/);
    await page.mouse.click(620, 700);
    await popover.waitFor({ state: 'detached' });
    assert.deepEqual(problems, []);
    await context.close();
  });
});
