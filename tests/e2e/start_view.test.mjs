// The start view in Debian's Chromium against the real studio: token hand-over, the device count
// following the back end's events, reconnecting after a reload, language and theme choices, and a
// page that runs under its Content-Security-Policy without a single complaint.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { invokeFromSecondClient, launchBrowser, screenshotDir, startStudio, watchedPage } from './studio.mjs';

let studio;
let browser;

before(async () => {
  studio = await startStudio();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await studio?.stop();
});

const countOf = (page) => page.locator('[data-testid=device-count] .count');

describe('start view', () => {
  it('takes the token from the fragment, follows the device count and reconnects after a reload', async () => {
    const context = await browser.newContext({ locale: 'de-DE', viewport: { width: 960, height: 600 } });
    const { page, problems } = await watchedPage(context);
    const response = await page.goto(`${studio.url}#token=${studio.token}`);
    assert.match(response.headers()['content-security-policy'] ?? '', /script-src 'self'/);
    await page.locator('[data-testid=status]', { hasText: 'Bereit' }).waitFor();
    assert.equal(await countOf(page).textContent(), '0');
    assert.equal(await page.evaluate(() => location.hash), '');
    assert.equal(await page.evaluate(() => location.href), studio.url);
    assert.equal(await page.evaluate(() => document.documentElement.lang), 'de');
    assert.equal(await page.locator('[data-testid=device-count] .label').textContent(), 'Geräte');
    assert.equal(await page.evaluate(() => Object.keys(localStorage).some((key) => /token/i.test(key) || localStorage.getItem(key)?.length === 64)), false);

    const other = await context.newPage();
    await other.goto(studio.url);
    await invokeFromSecondClient(other, studio.url, studio.token, 'add_device', { name: 'Controller', ip: '127.0.0.1', port: 6454 });
    await other.close();
    await page.locator('[data-testid=device-count] .count', { hasText: '1' }).waitFor({ timeout: 5000 });

    await page.reload();
    await page.locator('[data-testid=status]', { hasText: 'Bereit' }).waitFor();
    await page.locator('[data-testid=device-count] .count', { hasText: '1' }).waitFor();
    assert.deepEqual(problems, []);
    await context.close();
  });

  it('speaks German for de-DE and English for en-US', async () => {
    for (const [locale, lang, label] of [
      ['de-DE', 'de', 'Geräte'],
      ['en-US', 'en', 'Devices'],
    ]) {
      const context = await browser.newContext({ locale });
      const { page, problems } = await watchedPage(context);
      await page.goto(`${studio.url}#token=${studio.token}`);
      await page.locator('[data-testid=device-count] .label', { hasText: label }).waitFor();
      assert.equal(await page.evaluate(() => document.documentElement.lang), lang);
      assert.deepEqual(problems, []);
      await context.close();
    }
  });

  it('switches the language with a click and keeps it, and applies a stored UI scale', async () => {
    const context = await browser.newContext({ locale: 'de-DE' });
    const { page, problems } = await watchedPage(context);
    await page.goto(`${studio.url}#token=${studio.token}`);
    await page.evaluate(() => localStorage.setItem('lumavant-ui-scale', '1.25'));
    await page.getByRole('button', { name: 'Sprache: DE' }).click();
    await page.locator('[data-testid=device-count] .label', { hasText: 'Devices' }).waitFor();
    assert.equal(await page.evaluate(() => document.documentElement.lang), 'en');
    await page.reload();
    await page.locator('[data-testid=device-count] .label', { hasText: 'Devices' }).waitFor();
    const sizes = await page.evaluate(() => [
      getComputedStyle(document.documentElement).fontSize,
      getComputedStyle(document.documentElement).getPropertyValue('--text-xs'),
    ]);
    assert.deepEqual(sizes, ['20px', '13px']);
    assert.deepEqual(problems, []);
    await context.close();
  });

  it('keeps a stored theme across a reload, and shows the four looks', async () => {
    const dir = screenshotDir();
    for (const [locale, theme, name] of [
      ['de-DE', 'light-dark', 'start-de-dark.png'],
      ['de-DE', 'standard-hell', 'start-de-light.png'],
      ['en-US', 'light-dark', 'start-en-dark.png'],
      ['en-US', 'standard-hell', 'start-en-light.png'],
    ]) {
      const context = await browser.newContext({ locale, viewport: { width: 960, height: 600 } });
      const { page, problems } = await watchedPage(context);
      await page.goto(`${studio.url}#token=${studio.token}`);
      await page.evaluate((id) => localStorage.setItem('lumavant-theme', id), theme);
      await page.reload();
      await page.locator('[data-testid=status]').filter({ hasText: /Bereit|Ready/ }).waitFor();
      const background = await page.evaluate(() =>
        document.documentElement.style.getPropertyValue('--color-hintergrund'),
      );
      assert.equal(background, theme === 'standard-hell' ? '#f0f0f0' : '#1e1e1e');
      assert.equal(await page.evaluate(() => document.documentElement.classList.contains('light')), theme === 'standard-hell');
      assert.equal(await page.locator('main').getAttribute('data-theme'), theme);
      await page.screenshot({ path: join(dir, name) });
      assert.deepEqual(problems, []);
      await context.close();
    }
  });
});
