// The example scripts of the browser panel against the real studio: each file's parameter header
// is the list the table below gives, the studio's validation accepts the script, and started with
// its header on a 64-LED strip and on a 16×16 matrix it lights the preview within a second (or
// stays dark where the script's purpose says so).
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { launchBrowser, startStudio, uiDir } from './studio.mjs';

const examplesDir = join(uiDir, 'src', 'lib', 'examples');

// name, then the parameters as [id, name, default, min, max, step]; `strip`/`matrix` false where the
// script is meant to stay dark there (a 2D spiral on a strip, a level meter at silence).
const EXAMPLES = [
  ['Rainbow', [['speed', 'Speed', 1, 0, 5, 0.1], ['density', 'Density', 1, 0.2, 5, 0.1]]],
  ['Pulse', [['speed', 'Speed', 1, 0.1, 5, 0.1], ['min_brightness', 'Min Brightness', 0, 0, 0.9, 0.01]]],
  ['Color Change', [['speed', 'Speed', 1, 0.1, 5, 0.1], ['saturation', 'Saturation', 0.8, 0, 1, 0.01]]],
  ['Gradient', [['brightness', 'Brightness', 1, 0, 1, 0.01], ['warmth', 'Warmth', 0.5, 0, 1, 0.01]]],
  ['Chase', [['speed', 'Speed', 1, 0.1, 5, 0.1], ['size', 'Trail Size', 5, 1, 20, 0.5]]],
  ['Scanner', [['speed', 'Speed', 1, 0.1, 5, 0.1], ['size', 'Size', 4, 1, 20, 0.5]]],
  ['Color Wipe', [['speed', 'Speed', 1, 0.2, 4, 0.1]]],
  ['Bounce', [['gravity', 'Gravity', 40, 10, 120, 1], ['hue', 'Hue', 30, 0, 360, 1]]],
  ['Meteor', [['speed', 'Speed', 1, 0.3, 3, 0.1], ['tail', 'Tail Length', 0.3, 0.05, 0.8, 0.01]]],
  ['Sparkle', [['density', 'Density', 0.05, 0, 0.5, 0.01], ['hue', 'Hue', 45, 0, 360, 1]]],
  ['Twinkle Stars', [['speed', 'Speed', 1, 0.1, 5, 0.1], ['warmth', 'Warmth', 0.15, 0, 1, 0.01]]],
  ['Fire', [['speed', 'Speed', 1, 0.1, 5, 0.1], ['intensity', 'Intensity', 1, 0.3, 2, 0.05]]],
  ['Ocean Waves', [['speed', 'Speed', 1, 0.1, 5, 0.1], ['intensity', 'Intensity', 1, 0.3, 2, 0.05]]],
  ['Lightning', [['rate', 'Rate', 1, 0.2, 5, 0.1], ['decay', 'Decay', 6, 2, 20, 0.5]]],
  ['Aurora', [['speed', 'Speed', 1, 0.1, 5, 0.1], ['hue_shift', 'Hue Shift', 0, -180, 180, 5]]],
  [
    'Plasma',
    [['speed', 'Speed', 0.8, 0.1, 3, 0.029], ['wave_freq', 'Wave Frequency', 1, 0.5, 3, 0.025], ['intensity', 'Intensity', 1, 0, 2, 0.02]],
  ],
  ['Strobe', [['rate', 'Rate (Hz)', 4, 1, 20, 0.5]]],
  ['Lava Lamp', [['speed', 'Speed', 1, 0.2, 3, 0.1]]],
  ['Warm White', [['brightness', 'Brightness', 0.8, 0, 1, 0.01], ['temperature', 'Color Temp', 0.2, 0, 1, 0.01]]],
  ['Bass Pulse', [['sensitivity', 'Sensitivity', 1, 0.2, 3, 0.1], ['min_brightness', 'Min Brightness', 0.2, 0, 0.8, 0.01]]],
  ['VU Meter', [['sensitivity', 'Sensitivity', 1, 0.2, 3, 0.1]], { strip: false, matrix: false }],
  ['2D Rainbow Swirl', [['speed', 'Speed', 1, 0.1, 5, 0.1], ['density', 'Density', 1, 0.2, 5, 0.1]], { strip: false }],
  ['2D Radar', [['speed', 'Speed', 1, 0.1, 5, 0.1], ['trail', 'Trail', 1.2, 0.3, 3, 0.1]]],
  ['2D Plasma', [['speed', 'Speed', 1, 0.1, 5, 0.1], ['scale', 'Scale', 1, 0.3, 3, 0.1]]],
  ['2D Ripples', [['speed', 'Speed', 1, 0.1, 5, 0.1], ['density', 'Density', 1, 0.3, 3, 0.1]]],
  ['2D Checkerboard', [['size', 'Square Size', 4, 1, 16, 0.5], ['speed', 'Speed', 1, 0, 5, 0.1]]],
  ['2D Fire', [['speed', 'Speed', 1, 0.1, 5, 0.1], ['intensity', 'Intensity', 1, 0.3, 2, 0.05]]],
  ['2D Matrix Rain', [['speed', 'Speed', 1, 0.1, 5, 0.1], ['trail', 'Trail', 3, 1, 8, 0.5]]],
  ['2D Spotlight', [['size', 'Spot Size', 0.25, 0.05, 0.6, 0.01], ['speed', 'Speed', 1, 0.2, 3, 0.1]]],
  ['2D Waves', [['speed', 'Speed', 1, 0.1, 5, 0.1], ['intensity', 'Intensity', 1, 0.3, 2, 0.05]]],
  ['2D Kaleidoscope', [['speed', 'Speed', 1, 0.1, 5, 0.1], ['segments', 'Segments', 3, 2, 8, 1]]],
];

const STRIP_LEDS = 64;
const MATRIX_LEDS = 256;

let studio;
let browser;
let page;

// An IPC client inside the page: invoke, and the preview channel's frames kept as the brightest
// byte of the strip's and of the matrix's part.
async function openClient() {
  await page.evaluate(
    ({ url, token }) =>
      new Promise((resolve, reject) => {
        const socket = new WebSocket(url.replace(/^http/, 'ws') + 'ipc', ['lumavant-ipc.v1', 'auth.' + token]);
        socket.binaryType = 'arraybuffer';
        const pending = new Map();
        let next = 1;
        const client = {
          frames: [],
          errors: [],
          invoke(cmd, args = {}) {
            const id = next++;
            socket.send(JSON.stringify({ t: 'invoke', id, cmd, args }));
            return new Promise((ok, fail) => pending.set(id, { ok, fail }));
          },
        };
        socket.onopen = () => {
          window.__examples = client;
          resolve();
        };
        socket.onerror = () => reject(new Error('the test client could not connect'));
        socket.onmessage = (event) => {
          if (typeof event.data !== 'string') {
            const bytes = new Uint8Array(event.data, 4);
            const count = new DataView(event.data, 4).getUint32(4, true);
            const brightest = (from, to) => {
              let most = 0;
              for (let i = 16 + from * 3; i < 16 + to * 3 && i < bytes.length; i++) most = Math.max(most, bytes[i]);
              return most;
            };
            client.frames.push({ at: performance.now(), count, strip: brightest(0, 64), matrix: brightest(64, 320) });
            return;
          }
          const frame = JSON.parse(event.data);
          if (frame.t === 'event' && frame.event === 'script-error') client.errors.push(frame.payload?.message);
          if (frame.t !== 'reply') return;
          const call = pending.get(frame.id);
          pending.delete(frame.id);
          if (frame.ok) call.ok(frame.value ?? null);
          else call.fail(new Error(String(frame.error)));
        };
      }),
    { url: studio.url, token: studio.token },
  );
}

const invoke = (cmd, args) => page.evaluate(({ cmd, args }) => window.__examples.invoke(cmd, args), { cmd, args });

/** Waits until `ms` after `since` or until frames after it lit every part `wanted` names. */
const litWithin = (since, ms, wanted) =>
  page.evaluate(
    ({ since, ms, wanted }) =>
      new Promise((resolve) => {
        const look = () => {
          const frames = window.__examples.frames.filter((f) => f.at > since && f.at <= since + ms);
          const seen = { frames: frames.length, count: frames[0]?.count ?? 0, strip: frames.some((f) => f.strip > 0), matrix: frames.some((f) => f.matrix > 0) };
          if ((seen.strip === wanted.strip && seen.matrix === wanted.matrix) && (wanted.strip && wanted.matrix)) resolve(seen);
          else if (performance.now() > since + ms) resolve(seen);
          else setTimeout(look, 10);
        };
        look();
      }),
    { since, ms, wanted },
  );

const clock = () => page.evaluate(() => performance.now());

before(async () => {
  studio = await startStudio();
  browser = await launchBrowser();
  page = await browser.newPage();
  await page.goto(studio.url);
  await openClient();
  const strip = await invoke('add_device', { name: 'Strip', ip: '127.0.0.1', port: 6454 });
  const matrix = await invoke('add_device', { name: 'Matrix', ip: '127.0.0.1', port: 6455 });
  const fixture = (name, ledCount) => ({ universe: 0, name, ledType: 'RGB', startAddress: 1, ledCount, pixelOffset: 0, colorOrder: null });
  await invoke('add_fixture', { deviceId: strip.id, ...fixture('Strip', STRIP_LEDS) });
  await invoke('add_fixture', { deviceId: matrix.id, ...fixture('Matrix', MATRIX_LEDS) });
  const devices = await invoke('list_devices');
  const matrixFixture = devices.find((device) => device.id === matrix.id).fixtures[0];
  await invoke('update_fixture', {
    deviceId: matrix.id,
    fixtureId: matrixFixture.id,
    ...fixture('Matrix', MATRIX_LEDS),
    colorTemperatureKelvin: null,
    matrixBreite: 16,
    matrixSerpentin: false,
    matrixVertikal: false,
    matrixStart: 'ObenLinks',
  });
  await invoke('apply_device_config');
  await invoke('subscribe_led_preview', { channel: '__CHANNEL__:1' });
});

after(async () => {
  await browser?.close();
  await studio?.stop();
});

const header = (source) => JSON.parse(source.split('\n', 1)[0].replace(/^-- @params: /, ''));

describe('example scripts', () => {
  const files = readdirSync(examplesDir)
    .filter((name) => name.endsWith('.lua'))
    .sort();

  it('are the 31 of the table, one file each, in order', () => {
    assert.equal(files.length, EXAMPLES.length);
    const index = readFileSync(join(examplesDir, 'index.ts'), 'utf8');
    const names = [...index.matchAll(/name: "([^"]+)"/g)].map((match) => match[1]);
    assert.deepEqual(names, EXAMPLES.map(([name]) => name));
  });

  EXAMPLES.forEach(([name, parameters, dark = {}], n) => {
    it(`${name}: header, validation and light on the strip and the matrix`, async () => {
      const source = readFileSync(join(examplesDir, files[n]), 'utf8');
      const lines = source.split('\n');
      assert.match(lines[0], /^-- @params: \[/);
      assert.match(lines[1], /^-- \S/);
      assert.deepEqual(
        header(source),
        parameters.map(([id, label, value, min, max, step]) => ({
          id,
          name: label,
          param_type: { type: 'Float', config: { default: value, min, max, step } },
          automatable: true,
        })),
      );
      assert.equal(await invoke('validate_lua_script', { sourceCode: source }), null);

      // Without slots the render loop idles and sends no preview: every frame after `since` comes
      // from the two slots started below.
      await invoke('stop_effect', { slotId: null });
      await page.waitForTimeout(150);
      const parameterJson = lines[0].replace(/^-- @params: /, '');
      const [strip, matrix] = (await invoke('list_devices')).map((device) => device.fixtures[0].id);
      const since = await clock();
      for (const target of [strip, matrix]) {
        const slot = await invoke('start_lua_effect', {
          sourceCode: source,
          name,
          parameterJson,
          targetFixtureIds: [target],
          initialParameterJson: null,
        });
        assert.equal(typeof slot, 'string');
      }
      // Lit parts must light within a second; a part meant to stay dark is watched for the whole second.
      const want = { strip: dark.strip !== false, matrix: dark.matrix !== false };
      const seen = await litWithin(since, 1000, want);
      assert.ok(seen.frames > 0, 'preview frames arrived');
      assert.equal(seen.count, STRIP_LEDS + MATRIX_LEDS);
      assert.deepEqual({ strip: seen.strip, matrix: seen.matrix }, want);
      assert.deepEqual(await page.evaluate(() => window.__examples.errors.splice(0)), [], 'no script errors');
    });
  });
});
