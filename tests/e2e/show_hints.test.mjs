// What the studio tells a person about the rig and the show, against the real studio in Debian's
// Chromium, in German and in English: a project with an Art-Net wall (400 LEDs, universes 0 to 2),
// an sACN ceiling and a TPM2.net bar, all in universe 0, opened from its own folder.
// - The export dialog names the devices that share universes in the Art-Net stream, proposes the
//   file in the project's folder, and an scn export whose port layout the wall already holds
//   stores nothing and leaves the project unchanged; a changed layout is stored and marks it.
// - The device tree shows a cut name whole on hover; the fixture editor says beside an sACN
//   fixture's universe 0 which universes receivers take; switching the wall to a matrix fits the
//   canvas view.
// - A link that opens another project asks one question, naming the unsaved project.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { call, ipcClient } from './mcp_client/ipc.mjs';
import { SEGMENT_BASE, builtinDefinition, closeSequencerPage, openSequencerPage, sequencerTestBed, showSequence, showTracks } from './show_file.mjs';
import { screenshotDir, startAgain, startStudio, waitFor, watchCommands } from './studio.mjs';

const bed = sequencerTestBed('show-hints');

const WALL = 'Bühne Art-Net Wand links mit Podest';
const LAYOUT = { ports: [{ name: 'Port 1', pixel_count: 400, start_address: 1, start_universe: 0, led_type: 'RGB', ist_aux: false }], controller_port_anzahl: 4 };

/** The three devices as a studio lists them, the wall holding LAYOUT as its scn port layout. */
async function rig(port) {
  const setup = await startStudio();
  const bridge = ipcClient(setup);
  try {
    await bridge.ready;
    const add = async (name, protocol, fixture, ledCount) => {
      const device = protocol === 'ArtNet'
        ? await call(bridge, 'add_device', { name, ip: '127.0.0.1', port })
        : await call(bridge, 'add_udp_protocol_device', { name, ip: '127.0.0.1', port, protocol });
      await call(bridge, 'add_fixture', { deviceId: device.id, name: fixture, ledType: 'RGB', startAddress: 1, universe: 0, ledCount, pixelOffset: 0 });
      return device.id;
    };
    const wall = await add(WALL, 'ArtNet', 'Wand', 400);
    await add('Decke', 'Sacn', 'Deckenfeld', 60);
    await add('Balken', 'Tpm2', 'Lichtbalken', 30);
    await call(bridge, 'set_export_konfiguration', { deviceId: wall, exportKonfigurationJson: JSON.stringify(LAYOUT) });
    return await call(bridge, 'list_devices');
  } finally {
    bridge.close();
    await setup.stop();
  }
}

const TEXTS = {
  de: {
    shared: [
      'Geräte mit derselben Universumsnummer werden in der Datei zu einem Universum zusammengeführt (ihre Kanalwerte werden überlagert):',
      `Universum 0: ${WALL}, Decke, Balken`,
    ],
    sacn: 'sACN-Empfänger (E1.31) nehmen die Universen 1 bis 63999. Universum 0 wird gesendet, bleibt dort aber dunkel.',
    question: (path) => `Ein Link möchte das Projekt „${path}“ öffnen. Die ungespeicherten Änderungen an „Hinweise“ gehen dabei verloren. Trotzdem öffnen?`,
    title: 'Ungespeicherte Änderungen',
  },
  en: {
    shared: [
      'Devices with the same universe number are merged into one universe in the file (their channel values are combined):',
      `Universe 0: ${WALL}, Decke, Balken`,
    ],
    sacn: 'sACN (E1.31) receivers take universes 1 to 63999. Universe 0 is sent but stays dark on them.',
    question: (path) => `A link wants to open the project "${path}". The unsaved changes to "Hinweise" will be lost. Open it anyway?`,
    title: 'Unsaved changes',
  },
};

async function choose(page, id, optionText) {
  await page.locator(`#${id}`).click();
  await page.getByRole('option', { name: optionText }).click();
}

const zoomPercent = async (page) => Number((await page.getByTestId('preview-zoom-reset').innerText()).replace('%', ''));

describe('what the studio tells about the rig and the show', () => {
  for (const [lang, locale] of [['de', 'de-DE'], ['en', 'en-US']]) {
    it(`in ${lang}`, async () => {
      const texts = TEXTS[lang];
      const folder = join(bed.scratch, `Shows-${lang}`);
      mkdirSync(folder, { recursive: true });
      const path = join(folder, 'Hinweise.lumavant');
      const other = join(folder, 'Andere.lumavant');
      const scnFile = join(folder, 'wand.scn');
      const devices = await rig(bed.dmxPort);
      const now = new Date().toISOString();
      const segment = {
        ...SEGMENT_BASE, id: 'rainbow', label: 'Regenbogen', effect_definition: builtinDefinition('regenbogen', 'Regenbogen', [], now), start_ms: 0, end_ms: 2000, track: 0, track_id: 'track-0',
        parameter: {}, automations: [], color: '#6366f1',
      };
      // The dialogs in order: the first scn export's file, the second's cancelled, the link's question.
      const dialogs = join(bed.scratch, `dialogs-${lang}.jsonl`);
      writeFileSync(dialogs, [JSON.stringify(scnFile), 'null', 'false'].join('\n') + '\n');
      let sent = [];
      // The wall's strip is the widest thing on the canvas; the two short strips lie below its start.
      const [wall, ceiling, bar] = devices.map((device) => device.fixtures[0].id);
      const layout = { canvas: { breite: 400, hoehe: 30, polsterung: 0, platzierungen: { [wall]: { x: 0, y: 0 }, [ceiling]: { x: 0, y: 22 }, [bar]: { x: 0, y: 25 } } } };
      const show = await openSequencerPage(bed.browser, {
        path, name: 'Hinweise', devices, layout, sequence: showSequence({ durationMs: 2000, segments: [segment], tracks: showTracks(['#4f8cff']) }), zoom: 0.1, now,
        studio: { env: { LUMAVANT_TEST_DIALOGS: dialogs } }, context: { locale, viewport: { width: 1400, height: 820 } },
        watch: (page) => (sent = watchCommands(page)),
      });
      const shot = (name) => show.page.screenshot({ path: join(screenshotDir(), `show-hints-${name}-${lang}.png`) });
      try {
        const { page } = show;
        const cleanTitle = 'Hinweise — Lumavant Studio';
        await page.waitForFunction((title) => document.title === title, cleanTitle);
        const dialog = page.getByTestId('export-dialog');

        // The Art-Net stream: the devices that share universe 0 are named before the export.
        await page.getByTestId('seq-export').click();
        await dialog.waitFor();
        await choose(page, 'export-format', 'ArtNet Stream (.artnet)');
        const note = page.getByTestId('export-shared-universes');
        assert.deepEqual((await note.innerText()).split('\n').map((line) => line.trim()).filter(Boolean), texts.shared);
        await shot('export-shared-universes');

        // scn with the layout the wall holds: the file is proposed in the project's folder, nothing is stored.
        await choose(page, 'export-format', 'Advatek .scn (SHOWTime)');
        await page.getByTestId('export-start').click();
        await waitFor(async () => (await dialog.getAttribute('data-phase')) === 'success', 'the scn export', 30000);
        assert.ok(existsSync(scnFile));
        const saves = () => sent.filter((entry) => entry.cmd === 'plugin:dialog|save');
        assert.equal(saves()[0].args.options.defaultPath, join(folder, 'Auto-00001.scn'));
        assert.equal(sent.filter((entry) => entry.cmd === 'set_export_konfiguration').length, 0);
        await page.getByTestId('export-done').click();
        await dialog.waitFor({ state: 'detached' });
        await new Promise((resolve) => setTimeout(resolve, 300));
        assert.equal(await page.evaluate(() => document.title), cleanTitle, 'an unchanged layout leaves the project unchanged');

        // A changed port count is stored (before the save dialog, cancelled here) and marks the project.
        await page.getByTestId('seq-export').click();
        await dialog.waitFor();
        await page.locator('#export-port-count').fill('6');
        await page.locator('#export-port-count').press('Enter');
        await page.getByTestId('export-start').click();
        await waitFor(() => saves().length === 2, 'the second save dialog');
        assert.equal(sent.filter((entry) => entry.cmd === 'set_export_konfiguration').length, 1);
        await page.waitForFunction((title) => document.title === title, 'Hinweise * — Lumavant Studio');
        await page.getByTestId('export-close').click();

        // The control view: the wall's whole name on hover, the sACN note, the matrix fit.
        await page.getByTestId('mode-control').click();
        const name = page.getByTestId('device-name').first();
        await name.waitFor();
        assert.equal(await name.getAttribute('title'), WALL);
        assert.ok(await name.evaluate((element) => element.scrollWidth > element.clientWidth), 'the name is cut in the tree');
        await name.hover();
        for (const entry of await page.getByTestId('device-entry').all()) {
          const toggle = entry.locator('button.icon').first();
          if ((await toggle.innerText()) === '▸') await toggle.click();
        }
        await page.getByTestId('fixture-row').filter({ hasText: 'Deckenfeld' }).locator('.entry').click();
        const sacn = page.getByTestId('sacn-universe-note');
        assert.equal((await sacn.innerText()).trim(), texts.sacn);
        await shot('sacn-universe');

        await page.getByTestId('fixture-row').filter({ hasText: 'Wand' }).locator('.entry').click();
        await page.getByTestId('fixture-editor').waitFor();
        assert.equal(await sacn.count(), 0, 'no sACN note for an Art-Net fixture');
        await page.getByTestId('led-preview').waitFor();
        await waitFor(async () => (await zoomPercent(page)) > 0, 'the preview zoom');
        const before = await zoomPercent(page);
        await page.getByTestId('fixture-editor').getByRole('switch', { name: 'Matrix' }).click();
        await page.getByTestId('matrix-height').waitFor();
        await waitFor(async () => (await zoomPercent(page)) > before * 2, `a fit after the matrix switch (zoom ${before} %)`);
        await shot('matrix-fitted');

        // A link that opens another project: one question, naming the project whose changes would be lost.
        const questionsBefore = sent.filter((entry) => entry.cmd === 'plugin:dialog|confirm').length;
        assert.equal(await startAgain(show.studio.folders, [`lumavant://open?path=${encodeURIComponent(other)}`]), 0);
        await show.studio.waitForLog(/\[INFO\] \[deeplink\] action=open/);
        await waitFor(() => sent.filter((entry) => entry.cmd === 'plugin:dialog|confirm').length > questionsBefore, 'the question');
        await new Promise((resolve) => setTimeout(resolve, 500));
        const asked = sent.filter((entry) => entry.cmd === 'plugin:dialog|confirm').slice(questionsBefore);
        assert.deepEqual(
          asked.map((entry) => [entry.args.message, entry.args.options.title]),
          [[texts.question(other), texts.title]],
        );
        assert.equal(sent.filter((entry) => entry.cmd === 'load_project').length, 1, 'answered no, nothing more is loaded');
        assert.deepEqual(show.problems, []);
      } catch (error) {
        await shot('failure').catch(() => {});
        throw error;
      } finally {
        await closeSequencerPage(show);
      }
    });
  }
});
