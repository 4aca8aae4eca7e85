// The scripts view against the real studio, in Debian's Chromium: an Art-Net strip of 200 RGB LEDs
// on the test's UDP listener; validation and runtime errors listed and marked in the editor (only
// the editor's own slot marks), the script's bytes on the wire, a parameter added through the form
// and moved live, an .hfx package written through the scripted dialogs and read back, a script an
// MCP client starts replacing the typed text undoably, and the guide copied byte for byte.
// Screenshots of the editor with a marked line in the dark and the light theme.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { artDmxReceiver, invokeFromSecondClient, launchBrowser, screenshotDir, startStudio, watchedPage } from './studio.mjs';
import { MCP_STARTED, connectClient, mcpJson } from './mcp_client/client.mjs';

const SPEED_HEADER =
  '-- @params: [{"id":"speed","name":"Speed","param_type":{"type":"Float","config":{"default":50,"min":0,"max":10,"step":0.1}},"automatable":true}]';

const BROKEN = ['function render()', '  for i = 0, led_count - 1 do', '    set_led_rgb(i, 1, 0 0)', '  end', 'end'].join('\n');
const STRIPES = ['function render()', '  for i = 0, led_count - 1 do', '    if i % 2 == 0 then set_led_rgb(i, 1, 0, 0) else set_led_rgb(i, 0, 0, 1) end', '  end', 'end'].join('\n');
const FAILING = ['function render()', '  for i = 0, led_count - 1 do', '    set_led_rgb(i, 0, 1, 0)', '  end', '  no_such_function(frame)', 'end'].join('\n');
const SPEED_BODY = ['function render()', '  for i = 0, led_count - 1 do', '    set_led_rgb(i, clamp(param_speed / 10, 0, 1), 0, 0)', '  end', 'end'].join('\n');

let browser;
let receiver;
let studio;
let mcp;
let folder;
const packets = [];

before(async () => {
  receiver = await artDmxReceiver(packets, { limit: 4000 });
  folder = mkdtempSync(join(tmpdir(), 'lumavant-scripts-'));
  browser = await launchBrowser();
});

after(async () => {
  await mcp?.close();
  await browser?.close();
  await studio?.stop();
  receiver?.close();
  if (folder) rmSync(folder, { recursive: true, force: true });
});

const shot = (page, name) => page.screenshot({ path: join(screenshotDir(), `scripts-${name}.png`) });

async function waitFor(check, what, ms = 8000) {
  const deadline = Date.now() + ms;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) assert.fail(`never: ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

/** Waits for an ArtDmx packet of universe 0 after `since` whose first bytes are `bytes`. */
const waitForDmx = (bytes, since, what) =>
  waitFor(() => packets.some((p) => p.at >= since && p.universe === 0 && bytes.every((b, i) => p.data[i] === b)), `${what}: ArtDmx ${bytes}; last ${JSON.stringify(packets.at(-1)?.data.slice(0, 6))}`);

// The editor, reached through its element: its text, a user edit, the marked line and the cursor's line.
const editorText = (page) => page.evaluate(() => document.querySelector('[data-testid=script-editor]').cmView.state.doc.toString());
const typeAll = (page, text) =>
  page.evaluate((text) => {
    const view = document.querySelector('[data-testid=script-editor]').cmView;
    view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: text }, userEvent: 'input' });
  }, text);
const marked = (page) =>
  page.evaluate(() => {
    const view = document.querySelector('[data-testid=script-editor]').cmView;
    const lines = [...document.querySelectorAll('.cm-line')];
    const mark = lines.findIndex((line) => line.classList.contains('cm-error-line'));
    return {
      marked: mark < 0 ? null : view.state.doc.lineAt(view.posAtDOM(lines[mark])).number,
      cursor: view.state.doc.lineAt(view.state.selection.main.head).number,
    };
  });
const errorLines = (page) => page.locator('[data-testid=script-errors] .error-line').allTextContents();
const status = (page) => page.getByTestId('script-status').textContent();
async function waitForStatus(page, text) {
  try {
    await waitFor(async () => (await status(page)) === text, text);
  } catch {
    assert.fail(`the status never read "${text}"; it reads "${await status(page)}"`);
  }
}

/** The colour of the first token of the editor whose text is `word`. */
const tokenColour = (page, word) =>
  page.evaluate((word) => {
    const span = [...document.querySelectorAll('.cm-content span')].find((node) => node.textContent === word);
    return span ? getComputedStyle(span).color : null;
  }, word);

async function openApp(theme) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, locale: 'de-DE' });
  await context.addInitScript((theme) => {
    localStorage.setItem('lumavant-language', 'de');
    localStorage.setItem('lumavant-theme', theme);
  }, theme);
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: studio.url.replace(/\/$/, '') });
  const { page, problems: seen } = await watchedPage(context);
  // The view logs the errors it lists (console and back end): those are expected here.
  const problems = { list: () => seen.filter((problem) => !problem.startsWith('console: [scripts.')) };
  await page.goto(`${studio.url}#token=${studio.token}`);
  await page.getByTestId('device-tree').getByText('Strip').first().waitFor();
  await page.locator('[data-testid=mode-scripts]').click();
  await page.getByTestId('script-editor').locator('.cm-content').waitFor();
  return { context, page, problems };
}

async function mcpText(name, args = {}) {
  const result = await mcp.callTool({ name, arguments: args });
  assert.equal(result.isError, false);
  return result.content[0].text;
}

describe('scripts view', () => {
  const exportPath = () => join(folder, 'mein-effekt.hfx');
  const builtinPath = () => join(folder, 'regenbogen.hfx');

  before(async () => {
    const answers = join(folder, 'dialogs.jsonl');
    writeFileSync(answers, [exportPath(), exportPath(), builtinPath()].map((path) => JSON.stringify(path)).join('\n') + '\n');
    studio = await startStudio({ files: { 'mcp.json': mcpJson() }, env: { LUMAVANT_TEST_DIALOGS: answers } });
    const [, mcpPort] = await studio.waitForLog(MCP_STARTED);
    ({ client: mcp } = await connectClient(`http://127.0.0.1:${mcpPort}/mcp`));
    const device = JSON.parse(await mcpText('add_device', { name: 'Strip', ip: '127.0.0.1', port: receiver.port }));
    await mcpText('add_fixture', { device_id: device.id, universe: 0, name: 'Strip', led_type: 'RGB', start_address: 1, led_count: 200, pixel_offset: 0 });
    await mcpText('apply_device_config');
  });

  it('lists and marks errors, runs the script, adds a live parameter and moves .hfx packages both ways', async () => {
    const { context, page, problems } = await openApp('light-dark');
    try {
      // A syntax error on line 3: listed with the context, the line marked and the cursor on it.
      await typeAll(page, BROKEN);
      assert.equal(await page.getByTestId('script-lines').textContent(), '5 Zeilen');
      await page.getByTestId('script-validate').click();
      await waitFor(async () => (await errorLines(page)).length === 1, 'the validation error');
      const [validation] = await errorLines(page);
      assert.match(validation, /^\[Validierung\] Zeile 3: /);
      assert.equal(await status(page), validation);
      assert.deepEqual(await marked(page), { marked: 3, cursor: 3 });
      assert.equal(await page.locator('[data-testid=script-errors] .error-head').textContent().then((t) => t.replace(/\s+/g, ' ').trim()), 'Fehler (1) Leeren');
      assert.equal(await tokenColour(page, 'function'), 'rgb(192, 132, 252)');
      assert.equal(await tokenColour(page, 'set_led_rgb'), 'rgb(251, 191, 36)');
      assert.equal(await tokenColour(page, 'led_count'), 'rgb(103, 232, 249)');
      await shot(page, 'editor-dark');

      // Fixed, it validates; the mark and the validation error go.
      await typeAll(page, STRIPES);
      await page.getByTestId('script-validate').click();
      await waitForStatus(page, 'Validierung erfolgreich');
      assert.equal((await marked(page)).marked, null);
      assert.equal(await page.getByTestId('script-errors').count(), 0);

      // Run: the stripes go out as ArtDmx.
      let since = Date.now();
      await page.getByTestId('script-execute').click();
      await waitForStatus(page, 'Skript läuft');
      await waitForDmx([255, 0, 0, 0, 0, 255, 255, 0, 0], since, 'the stripes');

      // A runtime error on line 5 of render, every frame: listed once, line 5 marked.
      await typeAll(page, FAILING);
      since = Date.now();
      await page.getByTestId('script-execute').click();
      await waitForDmx([0, 255, 0], since, 'the failing script');
      await waitFor(async () => (await errorLines(page)).length > 0, 'the runtime error');
      await page.waitForTimeout(500);
      const runtime = await errorLines(page);
      assert.equal(runtime.length, 1, JSON.stringify(runtime));
      assert.match(runtime[0], /^\[Laufzeit\] Zeile 5: .*no_such_function/);
      assert.equal((await marked(page)).marked, 5);

      // The same script started by another client: its error is listed, but marks nothing.
      await page.getByRole('button', { name: 'Leeren' }).click();
      await invokeFromSecondClient(page, studio.url, studio.token, 'start_lua_effect', {
        sourceCode: FAILING, name: 'Other', parameterJson: null, targetFixtureIds: null, initialParameterJson: null,
      });
      await waitFor(async () => (await errorLines(page)).length > 0, 'the other slot\'s error');
      await page.waitForTimeout(300);
      const other = await errorLines(page);
      assert.equal(other.length, 1);
      assert.match(other[0], /^\[Laufzeit\] Zeile 5: /);
      assert.equal((await marked(page)).marked, null);
      await page.getByRole('button', { name: 'Leeren' }).click();

      // A Float parameter through the form: the exact header, then the live slider moves the bytes.
      await typeAll(page, SPEED_BODY);
      await page.getByTestId('new-parameter').click();
      await page.getByTestId('new-parameter-id').fill('speed');
      await page.getByTestId('new-parameter-name').fill('Speed');
      await page.getByTestId('new-parameter-min').fill('0');
      await page.getByTestId('new-parameter-max').fill('10');
      await page.getByTestId('new-parameter-ok').click();
      await waitForStatus(page, 'Parameter "Speed" hinzugefuegt');
      assert.equal((await editorText(page)).split('\n')[0], SPEED_HEADER);
      assert.equal(await page.getByTestId('script-parameter-speed').textContent().then((t) => t.replace(/\s+/g, ' ').trim()), 'param_speed Float ×');
      since = Date.now();
      await page.getByTestId('script-execute').click();
      await waitForDmx([255, 0, 0], since, 'speed at its default');
      const slider = page.getByTestId('script-live-parameters').locator('input[type=range]');
      await slider.evaluate((input) => {
        input.value = '0';
        input.dispatchEvent(new Event('input', { bubbles: true }));
      });
      since = Date.now();
      await waitForDmx([0, 0, 0], since, 'speed moved to 0');
      await shot(page, 'parameters');

      // Export through the scripted save dialog; the package holds the code and the parameter.
      const code = await editorText(page);
      await page.getByTestId('script-export').click();
      await waitForStatus(page, `HFX gespeichert: ${exportPath()}`);
      assert.ok(existsSync(exportPath()));
      const written = JSON.parse(readFileSync(exportPath(), 'utf8'));
      assert.equal(written.computation.source_code, code);
      assert.deepEqual(written.parameter.map((p) => p.id), ['speed']);

      // Import restores code and parameters (after both were changed), and starts nothing.
      await page.getByTestId('script-parameter-speed').getByRole('button').click();
      await typeAll(page, 'function render() end');
      assert.equal(await page.getByTestId('script-parameter-speed').count(), 0);
      await page.getByTestId('script-import').click();
      await waitForStatus(page, 'HFX geladen: Mein Skript-Effekt');
      assert.equal(await editorText(page), code);
      await page.getByTestId('script-parameter-speed').waitFor();

      // A built-in effect's package is refused and leaves the editor alone.
      await invokeFromSecondClient(page, studio.url, studio.token, 'export_hfx', {
        definitionJson: JSON.stringify({
          hfx_version: '1.0.0',
          id: 'regenbogen',
          metadata: { name: 'Regenbogen', author: { name: 'Lumavant' }, description: '', version: '1.0.0', tags: [], created_at: '2024-01-01T00:00:00Z', updated_at: '2024-01-01T00:00:00Z' },
          parameter: [],
          computation: { model: 'BuiltIn', effect_id: 'regenbogen' },
          capabilities: { category: 'Animated', animated: true, audio_reactive: false, composite: false, dimensions: ['Strip1D'] },
        }),
        path: builtinPath(),
      });
      await page.getByTestId('script-import').click();
      await waitForStatus(page, 'HFX enthaelt kein Lua-Skript');
      assert.equal(await editorText(page), code);

      // An error text is shown as text.
      await typeAll(page, 'error("<img src=x onerror=window.pwned=1>")\nfunction render() end');
      await page.getByTestId('script-validate').click();
      await waitFor(async () => (await errorLines(page)).some((line) => line.includes('<img src=x onerror=window.pwned=1>')), 'the error as text');
      assert.equal(await page.evaluate(() => window.pwned), undefined);
      assert.deepEqual(problems.list(), []);
    } finally {
      await context.close();
    }
  });

  it('a script an MCP client starts replaces the typed text undoably; LLM copies the guide byte for byte', async () => {
    const { context, page, problems } = await openApp('standard-hell');
    try {
      await typeAll(page, BROKEN);
      await page.getByTestId('script-validate').click();
      await waitFor(async () => (await marked(page)).marked === 3, 'the mark in the light theme');
      assert.equal(await tokenColour(page, 'function'), 'rgb(124, 58, 237)');
      assert.equal(await tokenColour(page, 'set_led_rgb'), 'rgb(180, 83, 9)');
      await shot(page, 'editor-light');
      // The search panel opens on Ctrl+F and closes on Escape.
      await page.locator('.cm-content').click();
      await page.keyboard.press('Control+f');
      await page.locator('.cm-search').waitFor();
      await page.keyboard.type('led_count');
      await shot(page, 'search');
      await page.keyboard.press('Escape');
      await page.locator('.cm-search').waitFor({ state: 'detached' });

      // Typed by hand, then replaced by an assistant's script; Ctrl+Z brings the typed text back.
      await typeAll(page, STRIPES);
      await page.locator('.cm-content').click();
      await page.keyboard.press('Control+End');
      await page.keyboard.type('\n-- my own work');
      const typed = await editorText(page);
      assert.ok(typed.endsWith('-- my own work'));
      const assistant = '-- from the assistant\nfunction render()\n  set_led_rgb(0, 1, 1, 1)\nend\n';
      await mcpText('run_lua_script', { source_code: assistant });
      await waitFor(async () => (await editorText(page)) === assistant, 'the assistant\'s script in the editor');
      await waitForStatus(page, 'Skript extern geladen');
      await page.locator('.cm-content').click();
      await page.keyboard.press('Control+z');
      await waitFor(async () => (await editorText(page)) === typed, 'the typed text back');

      // The guide: what get_script_guide answers, CR LF line ends.
      await page.getByTestId('script-guide').click();
      await waitFor(async () => (await page.getByTestId('script-guide').textContent()).trim() === 'Kopiert!', 'Kopiert!');
      const copied = await page.evaluate(() => navigator.clipboard.readText());
      const guide = await mcpText('get_script_guide');
      assert.equal(copied, guide);
      assert.ok(copied.includes('\r\n'));
      assert.equal(/[^\r]\n/.test(copied), false);
      await waitFor(async () => (await page.getByTestId('script-guide').textContent()).trim() === 'LLM', 'LLM again', 4000);
      assert.deepEqual(problems.list(), []);
    } finally {
      await context.close();
    }
  });
});
