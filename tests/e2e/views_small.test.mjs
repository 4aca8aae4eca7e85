// Small things the page does, against the real studio in Debian's Chromium: the status bar counts no
// LED without a fixture and names a script error while the render loop keeps reporting it; a
// device's dot says what it means and "Apply Configuration" says that it applied; the settings show
// why an adapter choice or a REST save was refused and put the stored values back; the scripts
// view drops validation errors once the script validates, writes a short step, focuses the name
// of the save dialog, names the running slot after the saved script, and spares the log when a
// script's error text changes every frame. Screenshots in German and English.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { artDmxReceiver, invokeFromSecondClient, launchBrowser, screenshotDir, startStudio, waitFor, watchCommands, watchedPage } from './studio.mjs';

// Two adapters of the test's own, so that there is another one to choose.
const ADAPTERS = ['10.78.0.1/24', '10.79.0.1/24'];
// A script whose error text changes in every frame.
const CHANGING_ERROR = ['function render()', '  error("frame " .. frame)', 'end'].join('\n');

let browser;
let receiver;
const packets = [];

const ip = (...args) => {
  const run = spawnSync('ip', args, { encoding: 'utf8' });
  assert.equal(run.status, 0, `ip ${args.join(' ')}: ${run.stderr}`);
};

before(async () => {
  receiver = await artDmxReceiver(packets, { limit: 2000 });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  receiver?.close();
});

const shot = (page, name) => page.screenshot({ path: join(screenshotDir(), `small-${name}.png`) });

/** A page of the studio in `language`, with the frames it receives counted. */
async function openApp(studio, language, { viewport = { width: 1280, height: 800 }, route } = {}) {
  const context = await browser.newContext({ viewport, locale: language === 'de' ? 'de-DE' : 'en-US' });
  await context.addInitScript((lang) => localStorage.setItem('lumavant-language', lang), language);
  const { page, problems } = await watchedPage(context);
  if (route) await page.routeWebSocket(/\/ipc$/, route);
  const seen = { binary: 0, scriptErrors: 0 };
  page.on('websocket', (socket) =>
    socket.on('framereceived', ({ payload }) => {
      if (typeof payload !== 'string') seen.binary++;
      else if (payload.includes('"event":"script-error"')) seen.scriptErrors++;
    }),
  );
  const sent = watchCommands(page);
  await page.goto(`${studio.url}#token=${studio.token}`);
  await page.getByTestId('statusbar').waitFor();
  const invoke = (cmd, args = {}) => invokeFromSecondClient(page, studio.url, studio.token, cmd, args);
  return { context, page, problems, seen, sent, invoke };
}

const startLua = (invoke, sourceCode) =>
  invoke('start_lua_effect', { sourceCode, name: null, parameterJson: null, targetFixtureIds: null, initialParameterJson: null });

describe('small faults of the views', () => {
  it('status bar: no LEDs without fixtures, a lasting script error; the device dot and Apply Configuration', async () => {
    const studio = await startStudio();
    try {
      for (const [language, texts] of [
        ['de', { error: 'Skriptfehler: ', ready: 'Bereit', sending: 'Die Ausgabe sendet an', applied: 'Konfiguration angewendet — Universen in der Ausgabe: 1' }],
        ['en', { error: 'Script error: ', ready: 'Ready', sending: 'The output is sending to', applied: 'Configuration applied — universes in the output: 1' }],
      ]) {
        const { context, page, problems, seen, invoke } = await openApp(studio, language);
        const bar = page.getByTestId('statusbar');
        const leds = bar.getByTestId('status-leds');
        const activity = bar.getByTestId('status-activity');

        if (language === 'de') {
          // An effect on a studio without fixtures (and no adapter, so no routing applied yet) renders
          // the engine's default strip into the preview.
          const rainbow = await invoke('start_effect', { effectId: 'regenbogen', targetFixtureIds: null });
          const from = seen.binary;
          while (seen.binary < from + 120) {
            assert.equal((await leds.textContent()).trim(), '0 LEDs', `after ${seen.binary - from} preview frames`);
            await new Promise((resolve) => setTimeout(resolve, 50));
          }
          assert.equal((await leds.textContent()).trim(), '0 LEDs');
          await invoke('stop_effect', { slotId: rainbow });
        }

        // A script failing in every frame is named in the bar, and the name goes when it stops.
        const slot = await startLua(invoke, CHANGING_ERROR);
        await waitFor(async () => (await activity.textContent()).includes(texts.error), 'the script error in the status bar');
        assert.match(await activity.getAttribute('title'), /frame \d+/);
        await shot(page, `statusbar-error-${language}`);
        await page.setViewportSize({ width: 960, height: 600 });
        await shot(page, `statusbar-error-${language}-960`);
        await page.setViewportSize({ width: 1280, height: 800 });
        await invoke('stop_effect', { slotId: slot });
        await waitFor(async () => (await activity.textContent()).trim() === texts.ready, 'the bar ready again', 15000);

        if (language === 'de') {
          const device = await invoke('add_device', { name: 'Bar', ip: '127.0.0.1', port: receiver.port });
          await invoke('add_fixture', { deviceId: device.id, universe: 0, name: 'Strip', ledType: 'RGB', startAddress: 1, ledCount: 30, pixelOffset: 0, colorOrder: null });
          await invoke('apply_device_config');
        }
        await page.getByTestId('device-tree').getByText('Bar').waitFor();
        // A fresh page has no preview frame yet and counts the fixtures' LEDs.
        if (language === 'en') await waitFor(async () => (await leds.textContent()).trim() === '30 LEDs', '30 LEDs');
        const dot = page.getByTestId('device-dot');
        await waitFor(async () => ((await dot.getAttribute('title')) ?? '').includes(`${texts.sending} 127.0.0.1:${receiver.port}`), 'the dot saying where the output goes', 15000);
        assert.equal(await dot.evaluate((node) => node.classList.contains('dim')), true);

        await page.getByTestId('apply-configuration').click();
        await page.getByTestId('notice').getByText(texts.applied).waitFor();
        await shot(page, `device-tree-applied-${language}`);
        assert.deepEqual(problems, []);
        await context.close();
      }
    } finally {
      await studio.stop();
    }
  });

  it('settings: a refused adapter and a refused REST save say why and show the stored values again', async () => {
    for (const adapter of ADAPTERS) ip('addr', 'add', adapter, 'dev', 'lo');
    const studio = await startStudio();
    try {
      for (const language of ['de', 'en']) {
        // The back end takes any adapter; the page's own socket refuses the choice here.
        let refuse = false;
        const route = (socket) => {
          const server = socket.connectToServer();
          socket.onMessage((message) => {
            if (refuse && typeof message === 'string') {
              const frame = JSON.parse(message);
              if (frame.t === 'invoke' && frame.cmd === 'set_network_interface') {
                socket.send(JSON.stringify({ t: 'reply', id: frame.id, ok: false, error: `Adapter ${frame.args.ip} refused` }));
                return;
              }
            }
            server.send(message);
          });
        };
        const { context, page, problems } = await openApp(studio, language, { viewport: { width: 1280, height: 860 }, route });
        await page.getByTestId('toolbar-settings').click();
        const dialog = page.getByTestId('settings-dialog');
        const adapter = dialog.getByTestId('network-interface');
        await waitFor(async () => (await adapter.inputValue()) !== '', 'an adapter chosen');
        const chosen = await adapter.inputValue();
        const other = await adapter.locator('option:not([disabled])').evaluateAll((options, chosen) => options.map((o) => o.value).find((v) => v !== chosen), chosen);
        assert.ok(other, 'a second adapter');
        refuse = true;
        await adapter.selectOption(other);
        await dialog.getByTestId('network-error').getByText(`Adapter ${other} refused`).waitFor();
        assert.equal(await adapter.inputValue(), chosen);
        refuse = false;
        await dialog.getByTestId('settings-network').scrollIntoViewIfNeeded();
        await shot(page, `settings-network-refused-${language}`);

        // control.json cannot be written while a folder stands in its place.
        mkdirSync(join(studio.data, 'control.json'), { recursive: true });
        const remote = dialog.getByTestId('settings-remote');
        const bind = remote.getByTestId('rest-bind');
        await bind.fill('0.0.0.0');
        await bind.press('Enter');
        await remote.getByTestId('remote-error').waitFor();
        assert.equal(await bind.inputValue(), '127.0.0.1');
        assert.equal((await remote.getByTestId('rest-example').textContent()).trim(), 'POST http://127.0.0.1:9848/api/cue/1/go');
        const port = remote.getByTestId('rest-port');
        await port.fill('9999');
        await port.press('Enter');
        await waitFor(async () => (await port.inputValue()) === '9848', 'the stored port again');
        await remote.getByRole('switch', { name: 'REST aktivieren' }).click();
        await waitFor(async () => (await remote.getByRole('switch', { name: 'REST aktivieren' }).getAttribute('aria-checked')) === 'false', 'the switch off again');
        await remote.scrollIntoViewIfNeeded();
        await shot(page, `settings-remote-refused-${language}`);
        spawnSync('rmdir', [join(studio.data, 'control.json')]);
        // The refusals are logged, and said so on the console.
        assert.deepEqual(problems.filter((problem) => !/^console: \[(devices\.setInterface|control\.save)\] /.test(problem)), []);
        await context.close();
      }
    } finally {
      await studio.stop();
      for (const adapter of ADAPTERS) ip('addr', 'del', adapter, 'dev', 'lo');
    }
  });

  it('scripts view: validation, the step, the save dialog and the saved name; the log is spared', async () => {
    const studio = await startStudio();
    try {
      const { context, page, problems, seen, sent, invoke } = await openApp(studio, 'de');
      await page.getByTestId('mode-scripts').click();
      await page.getByTestId('script-editor').locator('.cm-content').waitFor();
      const typeAll = (text) =>
        page.evaluate((text) => {
          const view = document.querySelector('[data-testid=script-editor]').cmView;
          view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: text }, userEvent: 'input' });
        }, text);
      const editorText = () => page.evaluate(() => document.querySelector('[data-testid=script-editor]').cmView.state.doc.toString());
      const status = page.getByTestId('script-status');
      const errors = page.locator('[data-testid=script-errors] .error-line');

      // A validation error goes once the script validates, also when its line moved since.
      await typeAll(['function render()', '  x = = 1', 'end'].join('\n'));
      await page.getByTestId('script-validate').click();
      await waitFor(async () => (await errors.count()) === 1, 'the validation error');
      await typeAll(['-- a first line', 'function render()', '  x = 1', 'end'].join('\n'));
      await page.getByTestId('script-validate').click();
      await waitFor(async () => (await status.textContent()) === 'Validierung erfolgreich', 'the validation');
      assert.equal(await page.getByTestId('script-errors').count(), 0);

      // A Float from 0.1 to 3 steps by 0.029 in the header.
      await page.getByTestId('new-parameter').click();
      await page.getByTestId('new-parameter-id').fill('speed');
      await page.getByTestId('new-parameter-name').fill('Speed');
      await page.getByTestId('new-parameter-min').fill('0.1');
      await page.getByTestId('new-parameter-max').fill('3');
      await page.getByTestId('new-parameter-ok').click();
      await waitFor(async () => (await editorText()).startsWith('-- @params: '), 'the header');
      assert.match((await editorText()).split('\n')[0], /"min":0\.1,"max":3,"step":0\.029\}/);

      // Run, then save under a name typed straight into the dialog: the slot takes the name.
      await page.getByTestId('script-execute').click();
      const slot = page.getByTestId('active-slot').locator('.name');
      await waitFor(async () => (await slot.count()) === 1 && (await slot.textContent()) === 'Lua Script', 'the running slot');
      await page.getByTestId('script-save').click();
      await page.getByTestId('script-save-dialog').waitFor();
      assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('data-testid')), 'script-save-name');
      await page.keyboard.type('Glow');
      await page.keyboard.press('Enter');
      await waitFor(async () => (await status.textContent()) === '"Glow" gespeichert', 'the saved status');
      assert.equal((await page.getByTestId('script-title').textContent()).trim(), 'Glow');
      assert.equal(await slot.textContent(), 'Glow');

      // An error text that changes in every frame reaches the log at most once in a few seconds.
      const started = seen.scriptErrors;
      await startLua(invoke, CHANGING_ERROR);
      await waitFor(() => seen.scriptErrors >= started + 150, '150 script errors', 20000);
      const logged = sent.filter((command) => command.cmd === 'log_frontend_error' && String(command.args.source).startsWith('scripts.Laufzeit'));
      const span = logged.length > 0 ? logged.at(-1).at - logged[0].at : 0;
      assert.ok(logged.length >= 1, 'the first runtime error is logged');
      assert.ok(logged.length <= 1 + Math.ceil(span / 5000), `${logged.length} log lines in ${span} ms`);
      await shot(page, 'scripts-de');
      await page.getByTestId('toolbar-language').click();
      await page.getByTestId('script-title').getByText('Glow').waitFor();
      await page.getByText('Execute', { exact: true }).waitFor();
      await shot(page, 'scripts-en');
      await page.setViewportSize({ width: 960, height: 600 });
      await shot(page, 'scripts-en-960');

      assert.deepEqual(problems.filter((problem) => !problem.startsWith('console: [scripts.')), []);
      await context.close();
    } finally {
      await studio.stop();
    }
  });
});
