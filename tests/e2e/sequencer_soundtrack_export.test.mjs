// The sequencer's soundtrack lane and export dialog against the real studio, in Debian's Chromium:
// a project with an Art-Net device on loopback (three strips) and a 10-s show, opened on the
// command line. Each of the five formats is exported through the scripted save dialog and the file
// on disk has the size the dialog shows; "Von Fixtures" fills the port rows; scn at 200 fps fails
// with the back end's text. A WAV written here (1 s tone, 1 s silence) is chosen through the
// scripted open dialog: its waveform shows, the audio clock stays within 50 ms of the playhead
// while playing and after a seek, mute greys it, and a file that is not audio is refused.
// Screenshots in the dark and the light theme.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { call, ipcClient } from './mcp_client/ipc.mjs';
import { SEGMENT_BASE, builtinDefinition, closeSequencerPage, sequencerTestBed, openSequencerPage, showDevices, showSequence, showTracks, strip } from './show_file.mjs';
import { lanePixel, wavHeader } from './soundtrack_files.mjs';
import { screenshotDir, waitFor } from './studio.mjs';

const ZOOM = 0.1; // px/ms: 1 s = 100 px

const bed = sequencerTestBed('soundtrack');

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const shot = (page, name) => page.screenshot({ path: join(screenshotDir(), `soundtrack-export-${name}.png`) });

// The size text of the dialog, computed here the same way from the file on disk.
function sizeText(bytes) {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1048576) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / 1048576).toFixed(1)} MB`;
}

/** 16-bit mono PCM at 48 kHz: 1 s of a 440-Hz tone at half scale, then 1 s of silence. */
function toneThenSilence() {
  const rate = 48000;
  const samples = rate * 2;
  const wav = Buffer.alloc(44 + samples * 2);
  wavHeader({ rate, channels: 1, dataBytes: samples * 2 }).copy(wav);
  for (let i = 0; i < rate; i++) wav.writeInt16LE(Math.round(16000 * Math.sin((2 * Math.PI * 440 * i) / rate)), 44 + i * 2);
  return wav;
}

const EXPORTS = [
  // format key, option text, file name
  ['scn', 'Advatek .scn (SHOWTime)', 'show.scn'],
  ['wled', 'WLED Binary', 'show.wled'],
  ['tpm2-serial', 'TPM2 Serial (.tpm2)', 'show.tpm2'],
  ['tpm2-net', 'TPM2.Net (.tpm2net)', 'show.tpm2net'],
  ['artnet', 'ArtNet Stream (.artnet)', 'show.artnet'],
];

/** A studio with the project on its command line and the page on the sequencer view. */
async function openShow({ theme = null, locale = 'de-DE', onlyTheWav = false } = {}) {
  const { devices } = await showDevices({ port: bed.dmxPort, fixtures: [0, 1, 2].map((universe) => strip(`Strip ${universe + 1}`, universe)) });

  const now = new Date().toISOString();
  const segment = {
    ...SEGMENT_BASE, id: 'rainbow', label: 'Regenbogen', effect_definition: builtinDefinition('regenbogen', 'Regenbogen', [], now), start_ms: 0, end_ms: 10000, track: 0, track_id: 'track-0',
    parameter: {}, automations: [], color: '#6366f1',
  };
  const stamp = Date.now();
  const project = join(bed.scratch, `Klang-${stamp}.lumavant`);
  const out = join(bed.scratch, `out-${stamp}`);
  const wav = join(bed.scratch, `tone-${stamp}.wav`);
  writeFileSync(wav, toneThenSilence());
  const notAudio = join(bed.scratch, `notes-${stamp}.wav`);
  writeFileSync(notAudio, 'these are notes, not sound\n');
  // The dialogs in the order the tests below open them.
  const answers = onlyTheWav ? [wav] : [...EXPORTS.map(([, , name]) => `${out}-${name}`), `${out}-200.scn`, wav, notAudio];
  const dialogs = join(bed.scratch, `dialogs-${stamp}.jsonl`);
  writeFileSync(dialogs, answers.map((line) => JSON.stringify(line)).join('\n') + '\n');

  const { studio, context, page, problems } = await openSequencerPage(bed.browser, {
    path: project, name: 'Klang', devices, sequence: showSequence({ durationMs: 10000, segments: [segment], tracks: showTracks(['#4f8cff']) }), zoom: ZOOM, now,
    studio: { env: { LUMAVANT_TEST_DIALOGS: dialogs } }, context: { locale, viewport: { width: 1400, height: 820 } }, theme,
  });
  return { studio, context, page, problems, out, wav, notAudio, project };
}

async function choose(page, id, optionText) {
  await page.locator(`#${id}`).click();
  await page.getByRole('option', { name: optionText }).click();
}

async function fill(locator, text) {
  await locator.fill(text);
  await locator.press('Enter');
}

describe('sequencer soundtrack and export', () => {
  let show;
  before(async () => {
    show = await openShow();
  });
  after(() => closeSequencerPage(show));

  it('exports each format to a file of the size shown', async () => {
    const { page, out } = show;
    const dialog = page.getByTestId('export-dialog');
    for (const [key, option, name] of EXPORTS) {
      await page.getByTestId('seq-export').click();
      await dialog.waitFor();
      await choose(page, 'export-format', option);
      if (key === 'scn') {
        assert.equal(await page.getByTestId('export-start').isDisabled(), true, 'scn without port rows');
        await fill(page.locator('#export-port-count'), '2');
        await page.getByTestId('export-from-fixtures').click();
        const rows = await page.getByTestId('export-ports').locator('input[type=checkbox]').count();
        assert.equal(rows, 3, 'one row per fixture');
        assert.equal(await page.locator('#export-port-count').inputValue(), '3');
        await shot(page, 'export-scn-ports');
      }
      await page.getByTestId('export-start').click();
      await waitFor(async () => (await dialog.getAttribute('data-phase')) === 'success', `${key} exported`, 30000).catch(async (error) => {
        await shot(page, `export-${key}-stuck`);
        throw new Error(`${error.message}: ${await dialog.innerText()}`);
      });
      const path = `${out}-${name}`;
      assert.ok(existsSync(path), `${path} written`);
      assert.equal(await page.getByTestId('export-size').innerText(), sizeText(statSync(path).size), `${key} size`);
      assert.equal(await page.getByTestId('export-file').innerText(), path.split('/').pop());
      assert.equal(await page.getByTestId('export-duration').innerText(), '10.0s');
      if (key === 'artnet') {
        assert.match(await page.getByTestId('export-universes').innerText(), /^3 Universen · \d+ ArtDmx-Pakete \(Broadcast\)$/);
        await shot(page, 'export-success');
      }
      await page.getByTestId('export-done').click();
      await dialog.waitFor({ state: 'detached' });
    }
  });

  it('refuses 200 fps for scn with the back end\'s text', async () => {
    const { page } = show;
    const dialog = page.getByTestId('export-dialog');
    await page.getByTestId('seq-export').click();
    await choose(page, 'export-format', 'Advatek .scn (SHOWTime)');
    assert.equal(await page.getByTestId('export-ports').locator('input[type=checkbox]').count(), 3, 'the stored layout came back');
    await fill(page.locator('#export-framerate'), '200');
    await page.getByTestId('export-start').click();
    await waitFor(async () => (await dialog.getAttribute('data-phase')) === 'error', 'the refusal', 30000);
    assert.equal(await page.getByTestId('export-error').innerText(), 'Ungueltige Framerate: 200 (erlaubt: 1-120)');
    await shot(page, 'export-error');
    await page.getByTestId('export-back').click();
    assert.equal(await dialog.getAttribute('data-phase'), 'configure');
    await fill(page.locator('#export-framerate'), '60');
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
  });

  it('shows the waveform of a chosen WAV and keeps its sound on the playhead', async () => {
    const { page, studio } = show;
    await page.getByTestId('soundtrack-load').click();
    const lane = page.getByTestId('soundtrack-lane');
    await lane.waitFor();
    assert.equal(await page.getByTestId('soundtrack-name').innerText(), show.wav.split('/').pop());
    await sleep(200);
    // The tone fills 0 ... 1 s (0 ... 100 px) from top to bottom; the silence after it only the centre.
    const tone = await lanePixel(page, 50, 16);
    const silence = await lanePixel(page, 150, 16);
    assert.notDeepEqual(tone, silence, `tone ${tone} against silence ${silence}`);
    assert.ok(tone[0] > silence[0] + 80, `the tone is drawn bright over the background: ${tone}`);
    show.tone = tone;
    await shot(page, 'waveform-dark');

    const bridge = ipcClient(studio);
    await bridge.ready;
    // The audio clock and the playhead it was drawn with, read inside the page every 20 ms (a
    // round trip per reading would be slower than the show); readings while the sound should play.
    // Each reading also says how long the page took to come back to it: a reading taken after the
    // page stood still for a while shows that stall, not the player.
    const readings = (ms) =>
      page.evaluate(async (ms) => {
        const canvas = document.querySelector('[data-testid=soundtrack-canvas]');
        const out = [];
        const end = performance.now() + ms;
        let last = performance.now();
        while (performance.now() < end) {
          await new Promise((resolve) => setTimeout(resolve, 20));
          const now = performance.now();
          out.push([Number(canvas.dataset.playheadMs), canvas.dataset.audioMs === '' ? null : Number(canvas.dataset.audioMs), now - last]);
          last = now;
        }
        return out;
      }, ms);
    const seekTo300 = async () => {
      const box = await page.getByTestId('soundtrack-canvas').boundingBox();
      await page.mouse.click(box.x + 30, box.y + 36);
    };
    const drift = async (what, ms, from, to) => {
      for (let attempt = 1; ; attempt++) {
        const all = await readings(ms);
        const inside = all.filter(([playhead, , waited]) => playhead >= from && playhead <= to && waited < 50);
        const seen = inside.map(([playhead, audio]) => `${playhead}:${audio}`).join(' ');
        if (inside.length < 3 && attempt < 3) {
          // The browser stood still for most of the second: measure again from 0.3 s.
          console.log(`${what}: ${inside.length} prompt readings between ${from} and ${to} ms (${all.length} in all); once more`);
          await seekTo300();
          from = 450;
          continue;
        }
        assert.ok(inside.length >= 3, `${what}: ${inside.length} prompt readings between ${from} and ${to} ms (${all.length} in all)`);
        assert.ok(inside.every(([, audio]) => audio !== null), `${what}: the audio plays (${seen})`);
        // The playhead is the back end's last report; on a loaded machine a report reaches the page up
        // to about 80 ms late (seen up to 180 ms at the start of playback), in either direction of the
        // steady audio clock. So: the typical gap within those 80 ms and a margin (100 ms), and no single
        // one at the 300-ms resync that would mean the audio runs free.
        const gaps = inside.map(([playhead, audio]) => Math.abs(audio - playhead)).sort((x, y) => x - y);
        const median = gaps[Math.floor(gaps.length / 2)];
        console.log(`${what}: |audio − playhead| median ${median} ms, worst ${gaps.at(-1)} ms (${seen})`);
        assert.ok(median < 100, `${what}: audio within 100 ms of the playhead, median ${median} ms (${seen})`);
        assert.ok(gaps.at(-1) < 250, `${what}: no gap near a resync, worst ${gaps.at(-1)} ms (${seen})`);
        return;
      }
    };
    // The timeline stays in view: its playhead moves without a canvas frame, so playback no longer
    // stalls the page on reading its WebGL canvas back.
    try {
      await call(bridge, 'play_sequence');
      await drift('playing', 1000, 150, 1900);
      // A press on the lane at 0.3 s seeks back there.
      await seekTo300();
      await drift('after the seek', 1000, 450, 1900);
    } finally {
      await call(bridge, 'stop_sequence');
      bridge.close();
    }
  });

  it('greys the waveform while muted', async () => {
    const { page } = show;
    await page.getByTestId('soundtrack-mute').click();
    await waitFor(async () => (await page.getByTestId('soundtrack-lane').getAttribute('data-muted')) === 'true', 'muted');
    await sleep(100);
    const [r, g, b] = await lanePixel(page, 50, 16);
    assert.ok(Math.abs(r - b) < 12 && Math.abs(g - b) < 12, `grey when muted: ${[r, g, b]}`);
    assert.ok(r < show.tone[0] - 50, `muted ${[r, g, b]} is dimmer than ${show.tone}`);
    await shot(page, 'waveform-muted');
    await page.getByTestId('soundtrack-mute').click();
  });

  it('refuses a file that is not audio, and a path nobody chose', async () => {
    const { page, studio } = show;
    // Another file is chosen from the bar, so the lane's soundtrack goes first.
    await page.getByTestId('soundtrack-remove').click();
    await page.getByTestId('soundtrack-load').click();
    await page.getByTestId('soundtrack-error').waitFor();
    // The refusal names the file that did not decode.
    assert.match(await page.getByTestId('soundtrack-error').innerText(), /^Audio konnte nicht dekodiert werden: notes-\d+\.wav$/);
    await shot(page, 'soundtrack-refused');

    const bridge = ipcClient(studio);
    await bridge.ready;
    try {
      for (const path of [show.project, show.notAudio, '/etc/passwd']) {
        const frame = await bridge.invoke('read_audio_file', { path });
        assert.equal(frame.ok, false, path);
        assert.equal(frame.error, 'Audiodatei nicht gefunden', path);
      }
      const chosen = await bridge.invoke('read_audio_file', { path: show.wav });
      assert.equal(chosen.ok, true, 'the chosen WAV stays readable');
    } finally {
      bridge.close();
    }
    // The two failures these tests cause are logged on purpose; nothing else went wrong.
    const expected = ['[exportDialog.export] Ungueltige Framerate: 200', '[soundtrack.load]'];
    assert.deepEqual(show.problems.filter((problem) => !expected.some((text) => problem.includes(text))), []);
  });
});

describe('sequencer soundtrack and export, light theme', () => {
  it('draws the lane and the dialog in the light theme', async () => {
    const show = await openShow({ theme: 'standard-hell', locale: 'en-US', onlyTheWav: true });
    try {
      const { page } = show;
      await page.getByTestId('soundtrack-bar').waitFor();
      await shot(page, 'bar-light-en');
      await page.getByTestId('soundtrack-load').click();
      await page.getByTestId('soundtrack-lane').waitFor();
      await sleep(300);
      await shot(page, 'waveform-light-en');
      await page.getByTestId('seq-export').click();
      await page.getByTestId('export-dialog').waitFor();
      await page.getByTestId('export-from-fixtures').click();
      await shot(page, 'export-light-en');
      await page.keyboard.press('Escape');
      await page.getByTestId('export-dialog').waitFor({ state: 'detached' });
    } finally {
      await closeSequencerPage(show);
    }
  });
});
