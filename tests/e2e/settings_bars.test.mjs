// The toolbar, the status bar and the settings dialog against the real studio, in Debian's
// Chromium: the view buttons, a frame rate chosen in the settings reaching the render loop and
// marking the project changed, controller discovery against a fake Advatek controller that also
// answers ArtPoll and a fake Art-Net node (both on loopback in the test's own network namespace),
// the REST token and the MCP password, which never come back to the page nor reach the log.
// Screenshots of both bars and the dialog in both languages, dark and light.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { createSocket } from 'node:dgram';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { launchBrowser, screenshotDir, startStudio, watchedPage } from './studio.mjs';
import { MCP_STARTED, mcpJson } from './mcp_client/client.mjs';

// The adapter the studio lists: an address of its own on loopback, whose whole /24 is local, so the
// fakes' addresses in it are reachable while the studio does not count them as its own.
const ADAPTER = '10.77.0.1/24';
const CONTROLLER_IP = [10, 77, 0, 9];
const NODE_IP = [10, 77, 0, 10];
const ARTNET_PORT = 6454;
const ADVATEK_PORT = 49150;

/** An ArtPollReply naming `ip`, with a short and long name and the given output universes. */
function artPollReply(ip, shortName, longName, outputs = []) {
  const reply = Buffer.alloc(239);
  reply.write('Art-Net\0', 0, 'latin1');
  reply.writeUInt16LE(0x2100, 8);
  reply.set(ip, 10);
  reply.writeUInt16LE(ARTNET_PORT, 14);
  reply.write(shortName, 26, 17, 'latin1');
  reply.write(longName, 44, 63, 'latin1');
  reply.writeUInt16BE(outputs.length, 172);
  outputs.forEach((universe, port) => {
    reply[174 + port] = 0x80;
    reply[190 + port] = universe & 0x0f;
  });
  return reply;
}

/** An Advatek Mk1/Mk2 discovery reply (protocol 1: Art-Net). */
function advatekReply(ip, model, firmware, protocol = 1) {
  const bytes = [...Buffer.from('Advatech', 'latin1'), 0, 0, 2, 0, 0, 0x00, 0x1e, 0xc0, 0x12, 0x34, 0x56];
  bytes.push(model.length, ...Buffer.from(model, 'latin1'), 0, 0, 0, 0);
  bytes.push(firmware.length, ...Buffer.from(firmware, 'latin1'), 0, ...ip);
  bytes.push(...new Array(13).fill(0), protocol, 0, 0, 0, 0, 4);
  return Buffer.from(bytes);
}

/** A UDP socket on `port` shared with the studio (both reuse the address) that answers broadcasts. */
async function fakeResponder(port, answer) {
  const socket = createSocket({ type: 'udp4', reuseAddr: true });
  socket.on('message', (message) => {
    for (const reply of answer(message)) socket.send(reply, port, '255.255.255.255');
  });
  await new Promise((resolve) => socket.bind(port, '0.0.0.0', resolve));
  socket.setBroadcast(true);
  return socket;
}

let browser;
let fakes = [];

const ip = (...args) => {
  const run = spawnSync('ip', args, { encoding: 'utf8' });
  assert.equal(run.status, 0, `ip ${args.join(' ')}: ${run.stderr}`);
};

before(async () => {
  ip('addr', 'add', ADAPTER, 'dev', 'lo');
  browser = await launchBrowser();
  // The controller at .9 answers both discoveries; the node at .10 only ArtPoll, without outputs.
  fakes.push(
    await fakeResponder(ARTNET_PORT, (message) =>
      message.length >= 14 && message.toString('latin1', 0, 8) === 'Art-Net\0' && message.readUInt16LE(8) === 0x2000
        ? [artPollReply(CONTROLLER_IP, 'Box Art-Net', 'Box long'), artPollReply(NODE_IP, '<b>Node</b>', 'Node long')]
        : [],
    ),
  );
  fakes.push(
    await fakeResponder(ADVATEK_PORT, (message) =>
      message.length === 12 && message.toString('latin1', 0, 8) === 'Advatech' && message[10] === 1
        ? [advatekReply(CONTROLLER_IP, 'PixLite 4', '2.1')]
        : [],
    ),
  );
});

after(async () => {
  await browser?.close();
  for (const socket of fakes) socket.close();
  ip('addr', 'del', ADAPTER, 'dev', 'lo');
});

const shot = (page, name) => page.screenshot({ path: join(screenshotDir(), `settings-${name}.png`) });

async function openApp(studio, language, theme) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 860 }, locale: language === 'de' ? 'de-DE' : 'en-US' });
  await context.addInitScript(
    ([lang, themeId]) => {
      if (sessionStorage.getItem('seeded')) return;
      sessionStorage.setItem('seeded', '1');
      localStorage.setItem('lumavant-language', lang);
      localStorage.setItem('lumavant-theme', themeId);
    },
    [language, theme],
  );
  const { page, problems } = await watchedPage(context);
  const received = [];
  page.on('websocket', (socket) => socket.on('framereceived', ({ payload }) => received.push(String(payload))));
  await page.goto(`${studio.url}#token=${studio.token}`);
  await page.getByTestId('statusbar').waitFor();
  return { page, problems, context, received };
}

const readJson = (studio, name) => JSON.parse(readFileSync(join(studio.data, name), 'utf8'));
const appLog = (studio) => readFileSync(join(studio.data, 'app.log'), 'utf8');

async function until(check, what, ms = 10000) {
  const deadline = Date.now() + ms;
  for (;;) {
    if (await check()) return;
    if (Date.now() > deadline) assert.fail(`never: ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

describe('toolbar, status bar and settings', () => {
  it('switch views, set the frame rate, discover and add a controller', async () => {
    const studio = await startStudio();
    try {
      const { page, problems, context } = await openApp(studio, 'de', 'light-dark');
      const bar = page.getByTestId('statusbar');
      await bar.getByText('0 Geräte').waitFor();
      await bar.getByText('Bereit').waitFor();
      await bar.getByText(/^v\d+\.\d+\.\d+$/).waitFor();

      for (const [mode, view] of [['scripts', 'view-scripts'], ['sequencer', 'view-sequencer'], ['dmx_monitor', 'view-dmx'], ['control', 'view-control']]) {
        await page.getByTestId(`mode-${mode}`).click();
        await page.getByTestId(view).waitFor();
        assert.equal(await page.getByTestId(`mode-${mode}`).getAttribute('aria-pressed'), 'true');
      }

      await page.getByTestId('toolbar-settings').click();
      const dialog = page.getByTestId('settings-dialog');
      await dialog.getByText('Externe Steuerung').waitFor();
      const box = await dialog.boundingBox();
      assert.equal(Math.round(box.width), 520);
      assert.ok(box.height <= 860 * 0.8 + 1, `dialog ${box.height} px high`);

      // Discovery: the controller answering both passes is listed once, as its Advatek row.
      const discover = dialog.getByTestId('start-discovery');
      await until(() => discover.isEnabled(), 'the discovery button is enabled');
      await discover.click();
      await dialog.getByText('Suche...').waitFor();
      const rows = dialog.getByTestId('discovery-row');
      await until(async () => (await rows.count()) === 2, 'two discovery rows', 15000);
      const cells = await rows.evaluateAll((list) => list.map((row) => [...row.querySelectorAll('td')].slice(0, 4).map((cell) => cell.textContent.trim())));
      assert.deepEqual(cells, [
        ['PixLite 4', '10.77.0.9', 'Mk1/Mk2 · Art-Net', '2.1'],
        ['<b>Node</b>', '10.77.0.10', 'Art-Net', '—'],
      ]);
      assert.equal(await page.evaluate(() => document.querySelector('[data-testid=discovery-results] b')), null);
      await dialog.getByTestId('discovery-results').evaluate((table) => table.scrollIntoView({ block: 'end' }));
      await shot(page, 'discovery-de');

      await rows.first().getByTestId('discovery-add').click();
      await bar.getByText('1 Device').waitFor();

      // 30 fps: stored, sent to the render loop and marked as a change of the project.
      await dialog.getByTestId('settings-fps').getByRole('button', { name: '30', exact: true }).click();
      assert.equal(await page.evaluate(() => localStorage.getItem('lumavant-target-fps')), '30');
      const field = dialog.getByTestId('settings-fps').locator('input[type=number]');
      for (const typed of ['', '0', '5000']) {
        await field.fill(typed);
        await field.press('Enter');
        assert.equal(await field.inputValue(), '30', `typed ${JSON.stringify(typed)}`);
      }
      assert.equal(await page.evaluate(() => localStorage.getItem('lumavant-target-fps')), '30');
      await page.keyboard.press('Escape');
      await dialog.waitFor({ state: 'detached' });
      await bar.getByText(/R: \d+\/30 \(/).waitFor({ timeout: 10000 });
      await until(async () => (await page.title()).includes(' *'), 'the change mark in the title');
      await page.getByTestId('device-tree').getByText('PixLite 4').waitFor();
      await shot(page, 'bars-de-dark');

      assert.deepEqual(problems, []);
      await context.close();
    } finally {
      await studio.stop();
    }
  });

  it('set REST and MCP secrets that never come back to the page nor reach the log', async () => {
    const studio = await startStudio({ files: { 'mcp.json': mcpJson({ port: 0 }) } });
    try {
      const [, mcpPort] = await studio.waitForLog(MCP_STARTED);
      const { page, problems, context, received } = await openApp(studio, 'de', 'light-dark');
      await page.getByTestId('toolbar-settings').click();
      const remote = page.getByTestId('settings-remote');
      await remote.getByText('HTTP/REST-API').waitFor();

      await remote.getByRole('switch', { name: 'REST aktivieren' }).click();
      await remote.getByTestId('remote-restart').getByText('Änderungen an Aktivierung/Port/Bind werden erst nach App-Neustart wirksam.').waitFor();
      await until(() => readJson(studio, 'control.json').rest.enabled === true, 'rest.enabled in control.json');

      const token = remote.getByTestId('rest-token');
      assert.equal(await token.getAttribute('type'), 'password');
      assert.equal(await token.getAttribute('autocomplete'), 'new-password');
      assert.equal(await token.getAttribute('placeholder'), 'Optionales Bearer-Token');
      await token.fill('abc');
      await token.press('Enter');
      await until(async () => (await token.getAttribute('placeholder')) === 'Neues Token (leer = entfernen)', 'the replace placeholder');
      const hash = readJson(studio, 'control.json').rest.password_hash;
      assert.match(hash, /^[0-9a-f]{32}:[0-9a-f]{64}$/);
      assert.equal(await token.inputValue(), '');

      // Beyond loopback without a token the card says that other machines stay refused.
      await remote.getByTestId('rest-bind').fill('0.0.0.0');
      await remote.getByTestId('rest-bind').press('Enter');
      await until(() => readJson(studio, 'control.json').rest.bind === '0.0.0.0', 'the bind address saved');
      await remote.getByTestId('rest-example').getByText('POST http://0.0.0.0:9848/api/cue/1/go').waitFor();
      assert.equal(readJson(studio, 'control.json').rest.password_hash, hash, 'saving the record keeps the token');
      assert.equal(await remote.getByTestId('rest-open-note').count(), 0);
      await shot(page, 'remote-de-dark');

      await token.press('Enter');
      await until(() => readJson(studio, 'control.json').rest.password_hash === '', 'the token removed by an empty Enter');
      await until(async () => (await token.getAttribute('placeholder')) === 'Optionales Bearer-Token', 'the optional placeholder');
      await remote.getByTestId('rest-open-note').waitFor();

      // MCP password: set, hashed with a salt, in force for the next request, then removed.
      const mcp = page.getByTestId('settings-mcp');
      const state = mcp.getByTestId('mcp-password-state');
      await state.getByText('nicht gesetzt — offen erreichbar').waitFor();
      assert.equal(await mcp.getByTestId('mcp-save').isDisabled(), true);
      const password = mcp.getByTestId('mcp-password');
      assert.equal(await password.getAttribute('autocomplete'), 'new-password');
      await password.fill('Mcp-Pass-42');
      await mcp.getByTestId('mcp-save').click();
      await state.getByText('gesetzt').waitFor();
      assert.equal(await password.inputValue(), '');
      assert.equal(await mcp.getByTestId('mcp-restart').count(), 0, 'a password needs no restart');
      assert.match(readJson(studio, 'mcp.json').password_hash, /^[0-9a-f]{16}:[0-9a-f]{64}$/);
      const initialize = (authorization) =>
        fetch(`http://127.0.0.1:${mcpPort}/mcp`, {
          method: 'POST',
          headers: { 'Content-Type': 'application/json', Accept: 'application/json, text/event-stream', ...(authorization ? { Authorization: authorization } : {}) },
          body: JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'initialize', params: { protocolVersion: '2025-03-26', capabilities: {}, clientInfo: { name: 'e2e', version: '1' } } }),
        });
      assert.equal((await initialize('Bearer Mcp-Pass-42')).status, 200);
      assert.equal((await initialize()).status, 401);
      await shot(page, 'mcp-de-dark');

      await mcp.getByTestId('mcp-remove').click();
      await state.getByText('nicht gesetzt — offen erreichbar').waitFor();
      assert.equal(readJson(studio, 'mcp.json').password_hash, '');
      await mcp.getByRole('switch', { name: 'MCP Server aktivieren' }).click();
      await mcp.getByTestId('mcp-restart').getByText('App-Neustart erforderlich, damit die Änderung an „Server aktiv“ wirksam wird.').waitFor();
      assert.equal(readJson(studio, 'mcp.json').enabled, false);

      const secret = /password_hash|\babc\b|Mcp-Pass-42/;
      assert.deepEqual(received.filter((frame) => secret.test(frame)), [], 'frames the page received');
      assert.doesNotMatch(appLog(studio), secret);
      assert.ok(!appLog(studio).includes(hash));
      assert.deepEqual(problems, []);
      await context.close();
    } finally {
      await studio.stop();
    }
  });

  it('look right in both languages and themes', async () => {
    const studio = await startStudio();
    try {
      for (const [language, theme, name] of [['de', 'standard-hell', 'de-light'], ['en', 'light-dark', 'en-dark'], ['en', 'standard-hell', 'en-light']]) {
        const { page, problems, context } = await openApp(studio, language, theme);
        const bar = page.getByTestId('statusbar');
        await bar.getByText(language === 'de' ? 'Bereit' : 'Ready').waitFor();
        await page.getByTestId('toolbar-appearance').click();
        await page.getByTestId('appearance-menu').waitFor();
        await shot(page, `appearance-${name}`);
        await page.mouse.click(640, 400);
        await page.getByTestId('appearance-menu').waitFor({ state: 'detached' });
        await page.keyboard.press('Control+,');
        const dialog = page.getByTestId('settings-dialog');
        await dialog.getByText(language === 'de' ? 'Geräte-Erkennung' : 'Device Discovery').waitFor();
        await shot(page, `dialog-${name}`);
        await dialog.getByTestId('settings-network').scrollIntoViewIfNeeded();
        await shot(page, `dialog-bottom-${name}`);
        await page.mouse.click(10, 400);
        await dialog.waitFor({ state: 'detached' });
        await shot(page, `bars-${name}`);
        assert.deepEqual(problems, []);
        await context.close();
      }
    } finally {
      await studio.stop();
    }
  });
});
