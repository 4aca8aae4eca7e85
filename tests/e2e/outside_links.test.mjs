// What leaves the page, in Debian's Chromium against the real studio: the maker's links (web site,
// support mail, MCP set-up guide) go through the shell's open to a stand-in system opener and are
// left out while the build names no address, as is the privacy tab's update connection; without
// the window a file dialog says so in a notice instead of passing for a cancel; a custom theme is
// exported through the save dialog and the back end. Screenshots of each changed dialog in both
// languages.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { appPage, launchBrowser, menuAction, screenshotDir, startStudio, waitFor } from './studio.mjs';

// Language, theme, the screenshots' tag and the window size: both sizes the window allows.
const LOOKS = [
  ['en-US', 'light-dark', 'en-dark', { width: 1280, height: 800 }],
  ['de-DE', 'standard-hell', 'de-light-960', { width: 960, height: 600 }],
];
const WEBSITE = 'https://lumavant.test/studio';
const SUPPORT = 'support@lumavant.test';

let browser;
let scratch;
// An update server on loopback that has nothing newer (204), for the privacy tab's connection.
let updates;
let UPDATES;

before(async () => {
  browser = await launchBrowser();
  scratch = mkdtempSync(join(tmpdir(), 'lumavant-links-'));
  updates = createServer((request, response) => response.writeHead(204).end());
  await new Promise((resolve) => updates.listen(0, '127.0.0.1', resolve));
  UPDATES = `http://127.0.0.1:${updates.address().port}/{{target}}/{{arch}}/{{current_version}}`;
});

after(async () => {
  await browser?.close();
  updates?.close();
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

const shot = (page, name) => page.screenshot({ path: join(screenshotDir(), `links-${name}.png`) });

/** A stand-in for the system's opener on PATH: each call appends its one argument to `record`. */
function standInOpener() {
  const bin = mkdtempSync(join(scratch, 'bin-'));
  const record = join(bin, 'opened.txt');
  writeFileSync(join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$*" >> '${record}'\n`);
  chmodSync(join(bin, 'xdg-open'), 0o755);
  return { env: { PATH: `${bin}:${process.env.PATH}` }, opened: () => (existsSync(record) ? readFileSync(record, 'utf8') : '') };
}

describe('the maker links', () => {
  it('open through the shell, each in the system opener', async () => {
    const opener = standInOpener();
    const studio = await startStudio({
      env: { ...opener.env, LUMAVANT_WEBSITE_URL: WEBSITE, LUMAVANT_SUPPORT_EMAIL: SUPPORT, LUMAVANT_UPDATE_ENDPOINT: UPDATES, LUMAVANT_UPDATE_PUBKEY: 'a2V5' },
    });
    try {
      let expected = '';
      for (const [locale, theme, tag, viewport] of LOOKS) {
        const context = await browser.newContext({ locale, viewport });
        const { page, problems } = await appPage(context, studio, theme);

        await menuAction(page, 'info_oeffnen', 'info-dialog');
        const website = page.getByTestId('info-website');
        await website.waitFor();
        assert.equal(await website.innerText(), WEBSITE);
        await shot(page, `info-${tag}`);
        await page.getByTestId('info-tab-datenschutz').click();
        assert.match(await page.getByTestId('info-update-connection').innerText(), /127\.0\.0\.1/);
        await shot(page, `privacy-${tag}`);
        await page.getByTestId('info-tab-ueber').click();
        await website.click();
        expected += `${WEBSITE}\n`;
        await waitFor(() => opener.opened() === expected, 'the web site in the opener');
        // The page stays where it was.
        assert.equal(new URL(page.url()).pathname, '/');
        await page.getByTestId('info-dialog-close').click();

        await menuAction(page, 'log_anzeigen', 'log-viewer');
        const mail = page.getByTestId('log-mail');
        await mail.waitFor();
        assert.equal(await mail.innerText(), SUPPORT);
        await shot(page, `log-${tag}`);
        await mail.click();
        expected += `mailto:${SUPPORT}\n`;
        await waitFor(() => opener.opened() === expected, 'the mail link in the opener');
        await page.getByTestId('log-viewer-close').click();

        await page.keyboard.press('Control+Comma');
        const guide = page.getByTestId('mcp-guide');
        await guide.scrollIntoViewIfNeeded();
        await shot(page, `mcp-${tag}`);
        await guide.click();
        expected += `${WEBSITE}/mcp-setup\n`;
        await waitFor(() => opener.opened() === expected, 'the MCP guide in the opener');

        assert.deepEqual(problems, []);
        await context.close();
      }
    } finally {
      await studio.stop();
    }
  });

  it('are left out while the build names no address', async () => {
    const studio = await startStudio({ env: { LUMAVANT_WEBSITE_URL: '', LUMAVANT_SUPPORT_EMAIL: '', LUMAVANT_HELP_URL: '', LUMAVANT_UPDATE_ENDPOINT: '' } });
    try {
      const context = await browser.newContext({ locale: 'de-DE', viewport: { width: 1280, height: 800 } });
      const { page, problems } = await appPage(context, studio, 'light-dark');
      await menuAction(page, 'info_oeffnen', 'info-dialog');
      await waitFor(async () => (await page.getByTestId('info-version').textContent()) === '1.0.13', 'the version');
      assert.equal(await page.getByTestId('info-dialog').locator('a').count(), 0);
      await shot(page, 'info-none-de-dark');
      // No update server: the privacy tab names no connection the studio never makes.
      await page.getByTestId('info-tab-datenschutz').click();
      await page.getByTestId('info-panel').getByText('Alle Steuerdaten', { exact: false }).waitFor();
      assert.equal(await page.getByTestId('info-update-connection').count(), 0);
      await shot(page, 'info-privacy-none-de-dark');
      await page.getByTestId('info-dialog-close').click();

      await menuAction(page, 'log_anzeigen', 'log-viewer');
      await page.getByTestId('log-content').waitFor();
      assert.equal(await page.getByTestId('log-mail').count(), 0);
      assert.doesNotMatch(await page.getByTestId('log-viewer').innerText(), /Bug gefunden/);
      await shot(page, 'log-none-de-dark');
      await page.getByTestId('log-viewer-close').click();

      await page.keyboard.press('Control+Comma');
      await page.getByTestId('settings-mcp').waitFor();
      assert.equal(await page.getByTestId('mcp-guide').count(), 0);
      assert.deepEqual(problems, []);
      await context.close();
    } finally {
      await studio.stop();
    }
  });
});

describe('file dialogs without the window', () => {
  it('say so in a notice, and the changes stay unsaved', async () => {
    const studio = await startStudio();
    try {
      for (const [locale, theme, tag, text] of [
        ['en-US', 'light-dark', 'en-dark', 'File dialogs are only available in the studio window'],
        ['de-DE', 'standard-hell', 'de-light', 'Dateidialoge gibt es nur im Studiofenster'],
      ]) {
        const context = await browser.newContext({ locale, viewport: { width: 1280, height: 800 } });
        const { page, problems } = await appPage(context, studio, theme);
        // A running effect is a change of the document: the title gets its "*".
        await page.getByRole('button', { name: /^(Solid Color|Volltonfarbe)$/ }).first().click();
        await waitFor(async () => (await page.title()).includes(' *'), 'the unsaved mark');
        // Save without a path asks for one (Save As).
        await page.keyboard.press('Control+s');
        const notice = page.getByTestId('notice');
        await waitFor(async () => (await notice.count()) === 1, 'one notice');
        assert.equal(await notice.innerText().then((shown) => shown.replace('✕', '').trim()), text);
        assert.equal(await notice.getAttribute('data-kind'), 'error');
        assert.match(await page.title(), / \*/);
        await shot(page, `no-dialogs-${tag}`);
        // The failed save is logged as the store's failure, with the shell's words.
        assert.deepEqual(problems, ['console: [project.save] Dateidialoge gibt es nur im Studiofenster']);
        await context.close();
      }
    } finally {
      await studio.stop();
    }
  });
});

describe('a custom theme', () => {
  it('is exported to the file the save dialog names, as the page words it', async () => {
    const target = join(scratch, 'Mein Theme.json');
    const answers = join(scratch, 'theme-dialogs.jsonl');
    writeFileSync(answers, `${JSON.stringify(target)}\n`);
    const studio = await startStudio({ env: { LUMAVANT_TEST_DIALOGS: answers } });
    try {
      const colours = ['hintergrund', 'oberflaeche', 'oberflaeche-hell', 'oberflaeche-hover', 'rand', 'rand-hell', 'akzent', 'akzent-hell',
        'akzent-gedaempft', 'text', 'text-gedaempft', 'text-dunkel', 'erfolg', 'warnung', 'fehler', 'toolbar', 'statusbar', 'panel-kopf'];
      const theme = { id: 'mein', name: 'Mein Theme', typ: 'hell', eingebaut: false, farben: Object.fromEntries(colours.map((key) => [key, '#c0ffee'])) };
      for (const [locale, look, tag, viewport] of LOOKS) {
        const context = await browser.newContext({ locale, viewport });
        const { page, problems } = await appPage(context, studio, look);
        await page.evaluate((themes) => localStorage.setItem('lumavant-custom-themes', themes), JSON.stringify([theme]));
        await page.reload();
        await page.getByTestId('app-frame').waitFor();
        await page.keyboard.press('Control+Comma');
        const exportButton = page.getByTestId('theme-export-mein');
        await exportButton.waitFor();
        await shot(page, `theme-${tag}`);
        if (tag === 'en-dark') {
          await exportButton.click();
          await waitFor(() => existsSync(target), 'the theme file');
          const { eingebaut: _builtIn, ...exported } = theme;
          assert.equal(readFileSync(target, 'utf8'), JSON.stringify(exported, null, 2));
        }
        assert.deepEqual(problems, []);
        await context.close();
      }
    } finally {
      await studio.stop();
    }
  });
});
