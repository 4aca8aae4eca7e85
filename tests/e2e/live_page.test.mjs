// The Live Control page in Debian's Chromium against the real studio's REST server: its first
// state, brightness presets and the coalesced slider, cue cards that show data only as text, the
// filter, keys, the token drawer, and no complaint of its Content-Security-Policy.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { invokeFromSecondClient, launchBrowser, screenshotDir, startStudio, watchedPage } from './studio.mjs';

let studio;
let browser;
let base;

const control = JSON.stringify({ rest: { enabled: true, port: 0, bind: '127.0.0.1' } });

before(async () => {
  studio = await startStudio({ files: { 'control.json': control } });
  const [, port] = await studio.waitForLog(/REST control API started on http:\/\/127\.0\.0\.1:(\d+)\/api/);
  base = `http://127.0.0.1:${port}`;
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await studio?.stop();
});

const cues = [
  { number: '1', label: 'Intro', action: { kind: 'look', slots: [] } },
  { number: '2', label: '<img src=x onerror=window.pwned=1>', action: { kind: 'look', slots: [] } },
  { number: '12', label: 'Finale', action: { kind: 'look', slots: [] } },
  { number: '3', label: 'Outro 12', action: { kind: 'look', slots: [] } },
];

async function invoke(cmd, args) {
  const page = await browser.newPage();
  try {
    await page.goto(studio.url);
    return await invokeFromSecondClient(page, studio.url, studio.token, cmd, args);
  } finally {
    await page.close();
  }
}

async function status() {
  return (await fetch(`${base}/api/status`)).json();
}

/** Records the brightness requests the page sends. */
function brightnessRequests(page) {
  const values = [];
  page.on('request', (request) => {
    const url = new URL(request.url());
    if (url.pathname === '/api/brightness' && request.method() === 'POST') values.push(url.searchParams.get('value'));
  });
  return values;
}

describe('Live Control page', () => {
  it('shows the empty studio, sets the brightness and coalesces a slider drag', async () => {
    const context = await browser.newContext({ viewport: { width: 1000, height: 700 } });
    const { page, problems } = await watchedPage(context);
    const response = await page.goto(`${base}/`);
    const csp = response.headers()['content-security-policy'] ?? '';
    assert.match(csp, /script-src 'sha256-[A-Za-z0-9+/=]+'/);
    assert.match(csp, /frame-ancestors 'none'/);
    assert.equal(response.headers()['x-content-type-options'], 'nosniff');
    assert.equal(await page.title(), 'Lumavant Studio — Live Control');
    await page.locator('#connText', { hasText: 'connected' }).waitFor();
    assert.equal(await page.locator('#chip').textContent(), 'No sequence');
    assert.equal(await page.locator('#time').textContent(), '0:00.0 / 0:00.0');
    await page.locator('#cards', { hasText: 'No cues yet — create presets in the app.' }).waitFor();
    await page.screenshot({ path: join(screenshotDir(), 'live-control-empty.png') });

    const sent = brightnessRequests(page);
    await page.getByRole('button', { name: '50%' }).click();
    await page.locator('#brightValue', { hasText: '50%' }).waitFor();
    for (let i = 0; i < 50 && (await status()).master_brightness !== 0.5; i++) await page.waitForTimeout(50);
    assert.equal((await status()).master_brightness, 0.5);
    assert.deepEqual(sent, ['0.5']);

    // A drag: three quick moves, a pause, two more quick moves; each burst sends its last value.
    sent.length = 0;
    // Each burst runs in the page at once, so no pause of 40 ms falls inside it.
    const burst = (values) =>
      page.evaluate((values) => {
        const slider = document.getElementById('bright');
        for (const v of values) {
          slider.value = String(v);
          slider.dispatchEvent(new Event('input', { bubbles: true }));
        }
      }, values);
    await burst([0.1, 0.2, 0.3]);
    await page.waitForTimeout(200);
    await burst([0.6, 0.7]);
    await page.waitForTimeout(200);
    await page.evaluate(() => document.getElementById('bright').dispatchEvent(new Event('change')));
    assert.deepEqual(sent, ['0.3', '0.7']);
    const near = (v) => Math.abs(v - 0.7) < 1e-6;
    for (let i = 0; i < 50 && !near((await status()).master_brightness); i++) await page.waitForTimeout(50);
    assert.ok(near((await status()).master_brightness));
    assert.deepEqual(problems, []);
    await context.close();
  });

  it('draws cue cards as text, fires a cue, filters, and keeps keys in the filter', async () => {
    await invoke('set_cues', { cuesJson: JSON.stringify(cues) });
    const context = await browser.newContext({ viewport: { width: 1000, height: 700 } });
    const { page, problems } = await watchedPage(context);
    await page.goto(`${base}/`);
    const cards = page.locator('#cards .card');
    await cards.nth(3).waitFor();
    assert.equal(await cards.count(), 4);
    assert.equal(await cards.nth(1).locator('.label').textContent(), '<img src=x onerror=window.pwned=1>');
    assert.equal(await page.locator('#cards img').count(), 0);
    assert.equal(await page.evaluate(() => window.pwned), undefined);

    await cards.nth(0).click();
    await page.locator('#toast', { hasText: '▶ Intro' }).waitFor();
    await page.locator('#cards .card.active', { hasText: 'Intro' }).waitFor();
    assert.equal((await status()).active_cue.label, 'Intro');
    await page.screenshot({ path: join(screenshotDir(), 'live-control-cues.png') });

    await page.locator('#filter').fill('12');
    assert.deepEqual(await page.locator('#cards .card .label').allTextContents(), ['Finale', 'Outro 12']);
    assert.equal(await page.locator('#count').textContent(), '2 of 4');

    const posts = [];
    page.on('request', (request) => {
      if (request.method() === 'POST') posts.push(request.url());
    });
    await page.locator('#filter').press('Space');
    await page.locator('#filter').press('s');
    await page.waitForTimeout(300);
    assert.deepEqual(posts, []);
    assert.equal(await page.locator('#filter').inputValue(), '12 s');
    assert.deepEqual(problems, []);
    await context.close();
  });

  it('asks for the token when one is set, and works once it is saved', async () => {
    await invoke('control_set_rest_token', { token: 's3cret' });
    const context = await browser.newContext({ viewport: { width: 1000, height: 700 } });
    const { page, problems } = await watchedPage(context);
    await page.goto(`${base}/`);
    await page.locator('#connText', { hasText: '401 — invalid or missing token' }).waitFor();
    await page.locator('#cards', { hasText: "Couldn't load cues — 401 — invalid or missing token" }).waitFor();
    await page.screenshot({ path: join(screenshotDir(), 'live-control-401.png') });

    await page.locator('summary').click();
    await page.locator('#token').fill('s3cret');
    await page.getByRole('button', { name: 'Save' }).click();
    await page.locator('#toast', { hasText: 'Token saved' }).waitFor();
    await page.locator('#connText', { hasText: 'connected' }).waitFor();
    await page.locator('#cards .card').nth(3).waitFor();
    assert.equal(await page.evaluate(() => localStorage.getItem('lv_token')), 's3cret');
    // The 401 answers of the first polls are the only console entries allowed.
    assert.deepEqual(problems.filter((p) => !/401/.test(p)), []);
    await invoke('control_set_rest_token', { token: '' });
    await context.close();
  });
});
