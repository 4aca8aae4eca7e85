// A second tab on a studio whose show the first tab holds, against the real studio in Debian's
// Chromium: visiting every view there leaves the show's autosave copy and the playing show alone,
// and the tab does not pass off its empty default project as the studio's.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { SEGMENT_BASE, builtinDefinition, showDevices, showSequence, showTracks, strip, writeShowFile } from './show_file.mjs';
import { artDmxReceiver, invokeFromSecondClient, launchBrowser, screenshotDir, startStudio, waitFor, watchCommands, watchedPage } from './studio.mjs';

let browser;
let receiver;
let scratch;

before(async () => {
  browser = await launchBrowser();
  receiver = await artDmxReceiver([], { limit: 100 });
  scratch = mkdtempSync(join(tmpdir(), 'lumavant-second-tab-'));
});

after(async () => {
  await browser?.close();
  receiver?.close();
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

const AUTOSAVE_MS = 60000;
const VIEWS = [
  ['control', 'view-control'],
  ['scripts', 'view-scripts'],
  ['sequencer', 'view-sequencer'],
  ['dmx_monitor', 'view-dmx'],
];
const WRITES = ['project_autosave', 'save_project', 'set_sequence', 'set_project_devices', 'write_presets', 'clear_presets'];

/**
 * A page of `studio` in a context of its own (another browser), whose autosave timer runs every
 * 200 ms instead of every minute; `window.__autosaveTicks` counts its ticks.
 */
async function openTab(studio, { locale = 'en-US', viewport = { width: 1280, height: 800 } } = {}) {
  const context = await browser.newContext({ locale, viewport });
  await context.addInitScript((interval) => {
    window.__autosaveTicks = 0;
    const native = window.setInterval.bind(window);
    window.setInterval = (run, ms, ...rest) =>
      ms === interval ? native(() => (window.__autosaveTicks++, run()), 200) : native(run, ms, ...rest);
  }, AUTOSAVE_MS);
  const { page, problems } = await watchedPage(context);
  const sent = watchCommands(page);
  await page.goto(`${studio.url}#token=${studio.token}`);
  await page.getByTestId('device-tree').waitFor();
  return { context, page, problems, sent };
}

/** Resolves once the tab's autosave timer ticked `count` more times. */
async function ticks(page, count) {
  const from = await page.evaluate(() => window.__autosaveTicks);
  await waitFor(async () => (await page.evaluate(() => window.__autosaveTicks)) >= from + count, `${count} autosave ticks`);
}

const readAutosave = (studio) => JSON.parse(readFileSync(join(studio.data, 'autosave.lumavant'), 'utf8'));

describe('a second tab', () => {
  it('leaves the show of the first tab in the autosave copy and playing, and shows no empty project as the studio\'s', async () => {
    const control = JSON.stringify({ rest: { enabled: true, port: 0, bind: '127.0.0.1' } });
    const { devices } = await showDevices({ port: receiver.port, fixtures: [strip('Strip')] });
    const now = new Date().toISOString();
    const segment = {
      ...SEGMENT_BASE, id: 'rainbow', label: 'Regenbogen', effect_definition: builtinDefinition('regenbogen', 'Regenbogen', [], now),
      start_ms: 0, end_ms: 20000, track: 0, track_id: 'track-0', parameter: {}, automations: [], color: '#6366f1',
    };
    const path = join(scratch, 'WalkShow.lumavant');
    writeShowFile(path, { name: 'WalkShow', devices, sequence: { ...showSequence({ durationMs: 20000, segments: [segment], tracks: showTracks(['#4f8cff']) }), loop_active: true }, zoom: 0.05, now });
    const studio = await startStudio({ args: [path], files: { 'control.json': control } });
    const [, restPort] = await studio.waitForLog(/REST control API started on http:\/\/127\.0\.0\.1:(\d+)\/api/);
    const status = async () => (await fetch(`http://127.0.0.1:${restPort}/api/status`)).json();
    let first;
    let second;
    try {
      first = await openTab(studio);
      await first.page.waitForFunction(() => document.title.startsWith('WalkShow'));
      // An unsaved change of the show: the first tab's autosave copy holds it.
      await first.page.getByTestId('mode-sequencer').click();
      await first.page.getByTestId('seq-name').fill('Finale');
      await first.page.getByTestId('seq-name').press('Enter');
      await waitFor(() => first.sent.some((entry) => entry.cmd === 'project_autosave'), 'the first tab\'s autosave');
      await first.page.getByTestId('seq-play').click();
      await waitFor(async () => (await status()).state === 'Running', 'the show plays');
      const saved = readAutosave(studio);
      assert.equal(saved.metadata.name, 'WalkShow');
      assert.equal(saved.sequences[0].label, 'Finale');

      second = await openTab(studio);
      // The first tab goes on working on the show; the second one hears of it.
      const [bar] = devices;
      await invokeFromSecondClient(first.page, studio.url, studio.token, 'update_device', { id: bar.id, name: 'Bar 2', ip: '127.0.0.1', port: receiver.port });
      await second.page.getByText('Bar 2').first().waitFor();
      for (const [mode, view] of VIEWS) {
        await second.page.getByTestId(`mode-${mode}`).click();
        await second.page.getByTestId(view).waitFor();
        await ticks(second.page, 3);
        await second.page.screenshot({ path: join(screenshotDir(), `second-tab-${mode}-en.png`) });
      }
      await second.page.keyboard.press('Control+s');
      await second.page.getByTestId('project-name').click();
      await ticks(second.page, 3);
      assert.deepEqual(second.sent.filter((entry) => WRITES.includes(entry.cmd)).map((entry) => entry.cmd), []);

      const kept = readAutosave(studio);
      assert.equal(kept.metadata.name, 'WalkShow');
      assert.equal(kept.sequences[0].label, 'Finale');
      assert.deepEqual(kept.sequences[0].segments.map((entry) => entry.id), ['rainbow']);

      const later = await status();
      assert.equal(later.state, 'Running');
      assert.equal(later.duration_ms, 20000);
      assert.deepEqual(later.active_segment_ids, ['rainbow']);

      // The second tab cannot know the project's name: it names none, while its Sequencer shows the studio's show.
      assert.equal(await second.page.title(), 'Lumavant Studio');
      const name = second.page.getByTestId('project-name');
      assert.deepEqual([await name.inputValue(), await name.getAttribute('placeholder')], ['', "Another window's show"]);
      assert.equal(await name.getAttribute('readonly'), '');
      assert.equal(await second.page.getByTestId('unsaved-dot').count(), 0);
      assert.equal(await first.page.title(), 'WalkShow * — Lumavant Studio');
      await second.page.setViewportSize({ width: 960, height: 600 });
      await second.page.getByTestId('toolbar-language').click();
      await waitFor(async () => (await name.getAttribute('placeholder')) === 'Show eines anderen Fensters', 'the German placeholder');
      await second.page.screenshot({ path: join(screenshotDir(), 'second-tab-sequencer-de960.png') });
      assert.deepEqual([...first.problems, ...second.problems], []);
    } finally {
      await second?.context.close();
      await first?.context.close();
      await studio.stop();
    }
  });
});
