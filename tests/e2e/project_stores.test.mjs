// The UI's project store against the real studio, in Debian's Chromium: a saved project is a file
// the back end reads back with its running slots; opening it restores devices, layout, sequence,
// presets and the slots with their values; a file of a newer format is refused and nothing changes.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchBrowser, startStudio, uiDir } from './studio.mjs';

let studio;
let browser;
let folder;
let code;

before(async () => {
  const { build } = await import(join(uiDir, 'node_modules', 'vite', 'dist', 'node', 'index.js'));
  const { svelte } = await import(join(uiDir, 'node_modules', '@sveltejs', 'vite-plugin-svelte', 'src', 'index.js'));
  const bundled = await build({
    configFile: false,
    root: uiDir,
    logLevel: 'warn',
    plugins: [svelte()],
    build: { write: false, minify: false, lib: { entry: join(uiDir, 'bench', 'stores-entry.ts'), formats: ['iife'], name: 'LumavantStores' } },
  });
  code = (Array.isArray(bundled) ? bundled[0] : bundled).output[0].code;
  folder = mkdtempSync(join(tmpdir(), 'lumavant-project-'));
  studio = await startStudio();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await studio?.stop();
  if (folder) rmSync(folder, { recursive: true, force: true });
});

async function storesPage() {
  const context = await browser.newContext({ bypassCSP: true });
  const page = await context.newPage();
  await page.goto(studio.url);
  await page.addScriptTag({ content: code });
  await page.evaluate(async (token) => {
    const S = window.LumavantStores;
    const client = new S.IpcClient({ url: `ws://${location.host}/ipc`, token, createSocket: (url, protocols) => new WebSocket(url, protocols) });
    S.setTransport(client);
    const devices = new S.DevicesStore();
    const effects = new S.EffectsStore();
    const sequencer = new S.SequencerStore();
    const layout = new S.LayoutStore();
    const presets = new S.PresetsStore();
    const audio = new S.AudioStore();
    const cues = new S.CueBridge(() => presets.presets);
    devices.slots = effects;
    const project = new S.ProjectStore({ devices, effects, sequencer, layout, presets, cues, audio, storage: null });
    window.app = { client, devices, effects, sequencer, layout, presets, project };
    await devices.init();
    await effects.init();
  }, studio.token);
  return page;
}

describe('project store against the studio', () => {
  it('saves a project and opens it again', async () => {
    const path = join(folder, 'Gala.lumavant');
    const page = await storesPage();
    const saved = await page.evaluate(async (path) => {
      const { client, devices, effects, sequencer, layout, presets, project } = window.app;
      const device = await devices.addDevice('Bar', '127.0.0.1', 6454);
      await devices.addFixture(device.id, { universe: 0, name: 'Strip', ledType: 'RGB', startAddress: 1, ledCount: 30, pixelOffset: 0 });
      const fixtureId = devices.devices[0].fixtures[0].id;
      await layout.placeFixtureOnCanvas(fixtureId, 4, 5, 90);
      await layout.flushCanvasConfig();
      const parameters = await client.invoke('get_effect_parameters', { effectId: 'welle' });
      const welle = window.LumavantStores.builtInDefinition('welle', undefined, parameters, new Date().toISOString());
      await sequencer.newSequence('Show', 20000);
      sequencer.addSegment(welle, 1000, 5000, 0);
      await sequencer.syncToBackend();
      await presets.save('Look', '', [], '#ff0000', null);
      await effects.start('regenbogen', [fixtureId]);
      await effects.changeParameter('geschwindigkeit', { Float: 2.5 });
      const changed = project.has_changes;
      project.rename('Gala');
      project.file_path = path;
      const ok = await project.save();
      return { ok, changed, hasChanges: project.has_changes, fixtureId, sequenceId: sequencer.sequence.id };
    }, path);
    assert.deepEqual([saved.ok, saved.changed, saved.hasChanges], [true, true, false]);

    const file = JSON.parse(readFileSync(path, 'utf8'));
    assert.equal(file.metadata.name, 'Gala');
    assert.equal(file.devices.length, 1);
    assert.equal(file.sequences[0].segments.length, 1);
    assert.deepEqual(file.effect.active_slots.map((slot) => [slot.effect_id, slot.target_fixture_ids, slot.parameter_values]), [
      ['regenbogen', [saved.fixtureId], { geschwindigkeit: { Float: 2.5 } }],
    ]);

    const opened = await page.evaluate(async (path) => {
      const { client, devices, effects, sequencer, layout, presets, project } = window.app;
      await project.newProject();
      const emptied = [devices.devices.length, (await client.invoke('get_active_effects')).length, sequencer.sequence];
      const ok = await project.loadFromPath(path);
      return {
        ok,
        emptied,
        name: project.name,
        hasChanges: project.has_changes,
        devices: devices.devices.map((device) => device.fixtures.length),
        placement: layout.canvas?.platzierungen,
        sequence: sequencer.sequence && [sequencer.sequence.id, sequencer.sequence.segments.length],
        presets: presets.presets.map((preset) => preset.name),
        running: (await client.invoke('get_active_effects')).map((slot) => [slot.effect_id, slot.target_fixture_ids, slot.parameter]),
      };
    }, path);
    assert.deepEqual(opened.emptied, [0, 0, null]);
    assert.equal(opened.ok, true);
    assert.equal(opened.name, 'Gala');
    assert.equal(opened.hasChanges, false);
    assert.deepEqual(opened.devices, [1]);
    assert.deepEqual(opened.placement, { [saved.fixtureId]: { x: 4, y: 5, rotation: 90 } });
    assert.deepEqual(opened.sequence, [saved.sequenceId, 1]);
    assert.deepEqual(opened.presets, ['Look']);
    assert.equal(opened.running.length, 1);
    assert.equal(opened.running[0][0], 'regenbogen');
    assert.deepEqual(opened.running[0][1], [saved.fixtureId]);
    assert.deepEqual(opened.running[0][2].geschwindigkeit, { Float: 2.5 });
    await page.context().close();
  });

  it('refuses a file of format version 2 and keeps the state', async () => {
    const path = join(folder, 'Future.lumavant');
    writeFileSync(
      path,
      JSON.stringify({ format_version: 2, metadata: { name: 'Future', created_at: '', saved_at: '', studio_version: '9' }, sequences: [], effect: {}, ui_state: {} }),
    );
    const page = await storesPage();
    const result = await page.evaluate(async (path) => {
      const { devices, project } = window.app;
      project.rename('Mine');
      const before = devices.devices.length;
      const ok = await project.loadFromPath(path);
      return { ok, name: project.name, hasChanges: project.has_changes, same: devices.devices.length === before, filePath: project.file_path };
    }, path);
    assert.deepEqual(result, { ok: false, name: 'Mine', hasChanges: true, same: true, filePath: null });
    await page.context().close();
  });
});
