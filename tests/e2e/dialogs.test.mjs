// The update, info and log dialogs in Debian's Chromium against the real studio: an update offered
// by a server on the loopback interface (signed with Debian's minisign) and a tampered package that
// leaves the program's file alone; the settings' update button without an offer; the log viewer's
// text, filter, copy and clear; the info dialog's component lists. Screenshots in both languages
// and both looks.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { chmodSync, copyFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { bundleEntry } from './bundle.mjs';
import { createRequire } from 'node:module';
import {
  CHROMIUM,
  CHROMIUM_FLAGS,
  appPage,
  invokeOnOwnPage as invoke,
  launchBrowser,
  menuAction,
  screenshotDir,
  startStudio,
  studioFolders,
  uiDir,
  waitFor,
  watchedPage,
} from './studio.mjs';

const LOOKS = [
  ['de-DE', 'light-dark', 'de-dark'],
  ['en-US', 'standard-hell', 'en-light'],
  ['de-DE', 'standard-hell', 'de-light'],
  ['en-US', 'light-dark', 'en-dark'],
];

let browser;

before(async () => {
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
});

const shot = (page, name) => page.screenshot({ path: join(screenshotDir(), `dialogs-${name}.png`) });
const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');
/** Text with every run of white space (a no-break space too) as one space. */
const spaced = (text) => text.replace(/\s+/g, ' ').trim();
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function run(argv) {
  const result = spawnSync(argv[0], argv.slice(1), { encoding: 'utf8', input: '' });
  if (result.status !== 0) throw new Error(`${argv.join(' ')}: ${result.stderr}`);
}

/** A minisign key pair in `dir`: the public key as LUMAVANT_UPDATE_PUBKEY holds it, and a signer. */
function minisignPair(dir) {
  mkdirSync(dir, { recursive: true });
  const pub = join(dir, 'update.pub');
  const key = join(dir, 'update.key');
  run(['minisign', '-G', '-f', '-W', '-p', pub, '-s', key]);
  return {
    pubkey: readFileSync(pub).toString('base64'),
    sign(bytes) {
      const file = join(dir, 'package.bin');
      writeFileSync(file, bytes);
      run(['minisign', '-S', '-s', key, '-m', file, '-x', `${file}.minisig`, '-t', 'timestamp:1 file:lumavant-studio']);
      return readFileSync(`${file}.minisig`);
    },
  };
}

/** The update server: 204 without an offer, else the manifest; the package goes out in slow chunks. */
async function updateServer() {
  const state = { manifest: null, package: Buffer.alloc(0), asked: 0, failing: false };
  const server = createServer(async (request, response) => {
    if (request.url.startsWith('/api/v1/updates/lumavant/')) {
      state.asked += 1;
      if (state.failing) return response.writeHead(500).end();
      if (!state.manifest) return response.writeHead(204).end();
      return response.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify(state.manifest));
    }
    if (request.url === '/pkg') {
      const bytes = state.package;
      response.writeHead(200, { 'Content-Length': bytes.length, 'Content-Type': 'application/octet-stream' });
      for (let at = 0; at < bytes.length; at += 51200) {
        response.write(bytes.subarray(at, at + 51200));
        await sleep(120);
      }
      return response.end();
    }
    response.writeHead(404).end();
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const base = `http://127.0.0.1:${server.address().port}`;
  return {
    state,
    base,
    endpoint: `${base}/api/v1/updates/lumavant/{{target}}/{{arch}}/{{current_version}}`,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

const appLog = (studio) => readFileSync(join(studio.data, 'app.log'), 'utf8');

describe('update dialog', () => {
  it('shows the offered version and notes as text; a tampered package is refused and changes nothing', async () => {
    const folders = studioFolders();
    const binary = join(folders.root, 'app', 'lumavant-studio');
    mkdirSync(join(folders.root, 'app'));
    copyFileSync(process.env.LUMAVANT_STUDIO, binary);
    chmodSync(binary, 0o755);
    const original = sha256(readFileSync(binary));
    const keys = minisignPair(join(folders.root, 'keys'));
    const server = await updateServer();
    const good = Buffer.from('#!/bin/sh\necho updated\n' + '#'.repeat(600000) + '\n');
    const tampered = Buffer.from(good);
    tampered[5000] ^= 0x20;
    server.state.manifest = {
      version: '1.0.14',
      notes: 'Schneller Start\n<b>bold</b> & <img src=x onerror=alert(1)>',
      pub_date: '2026-12-01T00:00:00Z',
      url: `${server.base}/pkg`,
      signature: keys.sign(good).toString('base64'),
    };
    server.state.package = tampered;

    const installed = process.env.LUMAVANT_STUDIO;
    process.env.LUMAVANT_STUDIO = binary;
    const studio = await startStudio({ folders, env: { LUMAVANT_UPDATE_ENDPOINT: server.endpoint, LUMAVANT_UPDATE_PUBKEY: keys.pubkey } });
    process.env.LUMAVANT_STUDIO = installed;
    try {
      for (const [locale, theme, tag] of LOOKS) {
        const context = await browser.newContext({ locale, viewport: { width: 1280, height: 800 } });
        const { page, problems } = await appPage(context, studio, theme);
        // The frame's own check, five seconds after start-up, opens the dialog.
        const dialog = page.getByTestId('update-dialog');
        await dialog.waitFor({ timeout: 15000 });
        assert.equal(await page.getByTestId('update-version').textContent(), '1.0.14');
        const notes = page.getByTestId('update-notes');
        assert.equal(await notes.innerText(), 'Schneller Start\n<b>bold</b> & <img src=x onerror=alert(1)>');
        assert.equal(await notes.locator('b, img').count(), 0);
        await shot(page, `update-${tag}`);

        if (tag === 'de-dark') {
          await studio.waitForLog(/\[INFO\] \[update\] Update available: 1\.0\.14/);
          const download = page.getByTestId('update-download');
          assert.match(await download.innerText(), /Jetzt herunterladen/);
          await download.click();
          await page.getByTestId('update-sizes').waitFor();
          assert.match(await download.innerText(), /Download läuft\.\.\./);
          assert.equal(await download.isDisabled(), true);
          assert.equal(await page.getByTestId('update-dialog-close').count(), 0);
          assert.equal(await page.getByTestId('update-later').count(), 0);
          await page.mouse.move(20, 20);
          await page.mouse.down();
          await page.mouse.up();
          assert.equal(await dialog.isVisible(), true, 'the backdrop does not close it while downloading');
          await page.keyboard.press('Escape');
          assert.equal(await dialog.isVisible(), true, 'nor does Escape');
          assert.match(await page.getByTestId('update-sizes').innerText(), /^\d+ KB \/ 586 KB$/);
          assert.match(await page.getByTestId('update-percent').innerText(), /^\d+%$/);
          await shot(page, 'update-downloading-de-dark');

          await waitFor(() => download.isEnabled(), 'the download button again', 20000);
          assert.match(await download.innerText(), /Jetzt herunterladen/);
          await studio.waitForLog(/\[ERROR\] \[update\.download\] update signature refused: /);
          assert.doesNotMatch(appLog(studio), /Update downloaded and installed/, 'a refused update logs only the refusal');
          assert.equal(sha256(readFileSync(binary)), original, 'the program file is unchanged');
          assert.equal(await dialog.isVisible(), true);
          await page.getByTestId('update-later').click();
          await dialog.waitFor({ state: 'detached' });
        }
        assert.deepEqual(problems.filter((p) => !p.includes('update signature refused')), []);
        await context.close();
      }
    } finally {
      await studio.stop();
      await server.close();
      rmSync(folders.root, { recursive: true, force: true });
    }
  });

  it("the settings' update button without an offer says so", async () => {
    const bundle = await bundleEntry('tests/harness/update-section-entry.ts', 'LumavantUpdateSection');
    const server = await updateServer();
    const keyDir = mkdtempSync(join(tmpdir(), 'lumavant-keys-'));
    const keys = minisignPair(keyDir);
    const studio = await startStudio({ env: { LUMAVANT_UPDATE_ENDPOINT: server.endpoint, LUMAVANT_UPDATE_PUBKEY: keys.pubkey } });
    // The harness page is the test's own answer, not the studio's, so Chromium would count it as a
    // public page and refuse its socket to the loopback address.
    const { chromium } = createRequire(join(uiDir, 'package.json'))('playwright-core');
    const browser = await chromium.launch({
      executablePath: CHROMIUM,
      headless: false,
      args: [...CHROMIUM_FLAGS, '--disable-features=LocalNetworkAccessChecks'],
    });
    try {
      for (const [locale, theme, tag, text] of [
        ['de-DE', 'light-dark', 'de-dark', 'Kein Update verfügbar'],
        ['en-US', 'standard-hell', 'en-light', 'No update available'],
      ]) {
        const context = await browser.newContext({ locale, viewport: { width: 420, height: 160 } });
        const { page, problems } = await watchedPage(context);
        const harness = `${studio.url}e2e-update-section.html`;
        await page.route(harness, (route) =>
          route.fulfill({ contentType: 'text/html', body: '<!doctype html><html><head></head><body><div id="app" style="padding:16px"></div></body></html>' }),
        );
        await page.goto(`${harness}#token=${studio.token}`);
        await page.evaluate((id) => localStorage.setItem('lumavant-theme', id), theme);
        await page.addStyleTag({ content: bundle.css });
        await page.addScriptTag({ content: bundle.code });
        await page.evaluate(() => {
          const H = window.LumavantUpdateSection;
          H.connectToServingBridge();
          H.mount(H.UpdateSection, { target: document.getElementById('app') });
        });
        const asked = server.state.asked;
        await page.getByTestId('update-check').click();
        assert.equal(await page.getByTestId('update-none').textContent(), text);
        assert.deepEqual(problems, []);
        assert.equal(server.state.asked, asked + 1);
        assert.equal(await page.evaluate(() => window.LumavantUpdateSection.update.update_dialog_offen), false);
        await shot(page, `settings-updates-${tag}`);
        if (tag === 'de-dark') {
          // A check that fails does not claim there is no update.
          server.state.failing = true;
          await page.getByTestId('update-check').click();
          assert.equal(await page.getByTestId('update-failed').textContent(), 'Update-Prüfung fehlgeschlagen');
          assert.equal(await page.getByTestId('update-none').count(), 0);
          server.state.failing = false;
        }
        await context.close();
      }
    } finally {
      await browser.close();
      await studio.stop();
      await server.close();
      rmSync(keyDir, { recursive: true, force: true });
    }
  });
});

describe('log viewer', () => {
  it('shows lines as text, filters, copies and clears', async () => {
    const studio = await startStudio();
    try {
      const setup = await browser.newContext();
      // Two sources: each source writes one line per few seconds.
      await invoke(setup, studio, 'log_frontend_error', { level: 'error', source: 'e2e.error', message: '<b>x</b>' });
      await invoke(setup, studio, 'log_frontend_error', { level: 'warn', source: 'e2e.warn', message: 'careful' });
      await setup.close();
      await studio.waitForLog(/careful/);

      // German dark last: it empties the log.
      for (const [locale, theme, tag] of [...LOOKS.slice(1), LOOKS[0]]) {
        const context = await browser.newContext({ locale, viewport: { width: 1280, height: 800 } });
        await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: studio.url });
        const { page, problems } = await appPage(context, studio, theme);
        await menuAction(page, 'log_anzeigen', 'log-viewer');
        const viewer = page.getByTestId('log-viewer');
        await viewer.waitFor();
        const content = page.getByTestId('log-content');
        await waitFor(async () => (await content.innerText()).includes('<b>x</b>'), 'the sent line');
        assert.equal(await content.locator('b').count(), 0);
        const errorLine = content.locator('.line', { hasText: '<b>x</b>' });
        assert.match(await errorLine.getAttribute('class'), /\berror\b/);
        assert.match(await content.locator('.line', { hasText: 'careful' }).getAttribute('class'), /\bwarn\b/);
        await shot(page, `log-${tag}`);

        if (tag === 'de-dark') {
          const all = await content.locator('.line').count();
          assert.equal(spaced(await page.getByTestId('log-count').innerText()), `${all} Zeilen`);
          await page.getByTestId('log-filter-errors').click();
          const shown = await content.locator('.line').allInnerTexts();
          assert.ok(shown.length >= 2 && shown.length < all, `${shown.length} of ${all}`);
          assert.ok(shown.every((line) => line.includes('[ERROR]') || line.includes('[WARN]')));
          assert.equal(spaced(await page.getByTestId('log-count').innerText()), `${shown.length} Zeilen (Fehler/Warnungen)`);
          await shot(page, 'log-errors-de-dark');

          const copy = page.getByTestId('log-copy');
          await copy.click();
          // The clipboard write is asynchronous: the label turns once it is done.
          await waitFor(async () => (await copy.innerText()) === 'Kopiert', 'Kopiert after the copy', 3000);
          assert.equal(await page.evaluate(() => navigator.clipboard.readText()), shown.join('\n'));
          await waitFor(async () => (await copy.innerText()) === 'Kopieren', 'Kopieren again', 3000);

          assert.match(appLog(studio), /<b>x<\/b>/);
          await page.getByTestId('log-clear').click();
          await waitFor(() => !appLog(studio).includes('<b>x</b>'), 'app.log emptied');
          await waitFor(async () => (await content.innerText()).trim() === 'Log ist leer.', 'the emptied viewer');
          await page.getByTestId('log-filter-all').click();
          assert.ok((await content.locator('.line').count()) <= 2, 'at most the lines written since');
          await page.getByTestId('log-viewer-close').click();
          await viewer.waitFor({ state: 'detached' });
        }
        assert.deepEqual(problems, []);
        await context.close();
      }
    } finally {
      await studio.stop();
    }
  });
});

describe('info dialog', () => {
  it('shows the tabs and fetches both component lists once per opening', async () => {
    const studio = await startStudio();
    try {
      for (const [locale, theme, tag] of LOOKS) {
        const context = await browser.newContext({ locale, viewport: { width: 1280, height: 800 } });
        const { page, problems } = await appPage(context, studio, theme);
        const fetched = [];
        page.on('request', (request) => {
          if (request.url().includes('/licenses/')) fetched.push(new URL(request.url()).pathname);
        });
        await menuAction(page, 'info_oeffnen', 'info-dialog');
        const dialog = page.getByTestId('info-dialog');
        await dialog.waitFor();
        await waitFor(async () => (await page.getByTestId('info-version').textContent()) === '1.0.13', 'the version');
        await shot(page, `info-about-${tag}`);

        await page.getByTestId('info-tab-drittanbieter').click();
        const backend = page.getByTestId('licenses-backend');
        await backend.waitFor();
        const ui = page.getByTestId('licenses-ui');
        const backendRows = await backend.locator('.component').count();
        const uiRows = await ui.locator('.component').count();
        assert.ok(backendRows > 3 && uiRows >= 1, `${backendRows} and ${uiRows} components`);
        const panel = await page.getByTestId('info-licenses').innerText();
        assert.match(panel, new RegExp(`\\(${backendRows}\\)`));
        assert.match(panel, new RegExp(`\\(${uiRows}\\)`));
        assert.match(await ui.innerText(), /svelte/);
        assert.match(await backend.innerText(), /libssl3/);
        await shot(page, `info-licenses-${tag}`);
        assert.deepEqual(fetched.sort(), ['/licenses/backend.json', '/licenses/ui.json']);

        if (tag === 'de-dark') {
          for (const id of ['impressum', 'datenschutz', 'nutzung']) {
            await page.getByTestId(`info-tab-${id}`).click();
            await shot(page, `info-${id}-${tag}`);
          }
          await page.getByTestId('info-tab-drittanbieter').click();
          await backend.waitFor();
          assert.equal(fetched.length, 2, 'the second showing fetches nothing');
          await page.getByTestId('info-dialog-close').click();
          await dialog.waitFor({ state: 'detached' });
          await menuAction(page, 'info_oeffnen', 'info-dialog');
          await page.getByTestId('info-tab-drittanbieter').click();
          await backend.waitFor();
          assert.equal(fetched.length, 4, 'a new opening fetches again');
          // A mouse-down on the backdrop closes it.
          await page.mouse.move(10, 10);
          await page.mouse.down();
          await page.mouse.up();
          await dialog.waitFor({ state: 'detached' });
        }
        assert.deepEqual(problems, []);
        await context.close();
      }
    } finally {
      await studio.stop();
    }
  });

  it('keeps its tab bar in place while the tabs change, in a tall and in a short window', async () => {
    const studio = await startStudio();
    try {
      for (const [locale, theme, tag, height] of [
        ['de-DE', 'light-dark', 'de', 800],
        ['en-US', 'standard-hell', 'en', 800],
        ['en-US', 'light-dark', 'en-short', 560],
      ]) {
        const context = await browser.newContext({ locale, viewport: { width: 1280, height } });
        const { page, problems } = await appPage(context, studio, theme);
        await menuAction(page, 'info_oeffnen', 'info-dialog');
        const dialog = page.getByTestId('info-dialog');
        const bar = dialog.getByRole('tablist');
        const places = {};
        for (const id of ['ueber', 'impressum', 'datenschutz', 'nutzung', 'drittanbieter']) {
          await page.getByTestId(`info-tab-${id}`).click();
          if (id === 'drittanbieter') await page.getByTestId('licenses-backend').waitFor();
          await sleep(100);
          const [box, tabs] = [await dialog.boundingBox(), await bar.boundingBox()];
          places[id] = [box.y, box.height, tabs.y].map(Math.round).join(' ');
          await shot(page, `info-steady-${id}-${tag}`);
        }
        // The dialog's top, its height and the tab bar's top: one place for every tab.
        assert.equal(new Set(Object.values(places)).size, 1, JSON.stringify(places));
        // A tab longer than the dialog scrolls below the bar, which stays in sight.
        await dialog.locator('.content').evaluate((content) => content.scrollTo(0, content.scrollHeight));
        await sleep(100);
        assert.equal(Math.round((await bar.boundingBox()).y), Number(places.ueber.split(' ')[2]), 'the bar after scrolling');
        await shot(page, `info-steady-scrolled-${tag}`);
        assert.deepEqual(problems, []);
        await context.close();
      }
    } finally {
      await studio.stop();
    }
  });
});
