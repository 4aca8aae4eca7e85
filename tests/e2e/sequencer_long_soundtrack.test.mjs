// A long show's soundtrack in the real studio and Debian's Chromium: a 100-MB WAV (about nine
// minutes of 16-bit stereo, written here) chosen through the scripted open dialog is read whole on
// its byte channel, the bar says that it is loading while it is read and decoded and how much of
// it has arrived (a share and a bar that grow), and its waveform is drawn; a file a byte over 1 GiB (sparse) is refused with the limit named, and the bar stops
// loading. In German at 1280x800 (dark) and in English at 960x600 (light), with screenshots.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { closeSync, mkdtempSync, openSync, rmSync, utimesSync, writeFileSync, writeSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { showSequence, showTracks, writeShowFile } from './show_file.mjs';
import { lanePixel, wavHeader, writeSparseWav } from './soundtrack_files.mjs';
import { launchBrowser, screenshotDir, startStudio, waitFor, watchCommands, watchedPage } from './studio.mjs';

const ZOOM = 0.002; // px/ms: 1 s = 2 px, the whole file in about 1100 px
const RATE = 48000;
const WAV_BYTES = 100 * 1000 * 1000;
const TOO_LARGE = 'Audio file could not be read: the file is larger than 1 GiB (1073741824 bytes)';

let browser;
let scratch;
let wav;
let huge;

/**
 * 16-bit stereo PCM: 60 s of a loud 220-Hz tone, then 60 s of a quiet one, over and over, so the
 * waveform has steps that show. Written in slices, so the test holds no second copy of it.
 */
function writeLongWav(path) {
  const data = WAV_BYTES - 44;
  const head = wavHeader({ rate: RATE, channels: 2, dataBytes: data });
  const fd = openSync(path, 'w');
  try {
    writeSync(fd, head);
    const frames = data / 4;
    const slice = RATE * 10; // frames
    const samples = new Int16Array(slice * 2);
    for (let start = 0; start < frames; start += slice) {
      const count = Math.min(slice, frames - start);
      for (let i = 0; i < count; i++) {
        const frame = start + i;
        const loud = Math.floor(frame / (RATE * 60)) % 2 === 0;
        const value = Math.round((loud ? 20000 : 3000) * Math.sin((2 * Math.PI * 220 * frame) / RATE));
        samples[2 * i] = value;
        samples[2 * i + 1] = value;
      }
      writeSync(fd, new Uint8Array(samples.buffer, 0, count * 4));
    }
  } finally {
    closeSync(fd);
  }
}

before(async () => {
  browser = await launchBrowser();
  scratch = mkdtempSync(join(tmpdir(), 'lumavant-long-soundtrack-'));
  wav = join(scratch, 'long-show.wav');
  writeLongWav(wav);
  huge = join(scratch, 'too-long.wav');
  writeSparseWav(huge, 1024 * 1024 * 1024 + 1);
});

after(async () => {
  await browser?.close();
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

const shot = (page, name) => page.screenshot({ path: join(screenshotDir(), `long-soundtrack-${name}.png`) });

/** A studio with an empty ten-minute show on its command line and the page on the sequencer. */
async function openShow({ locale, theme, viewport, answers }) {
  const now = new Date().toISOString();
  const stamp = Date.now();
  const project = join(scratch, `Lang-${stamp}.lumavant`);
  writeShowFile(project, { name: 'Lang', devices: [], sequence: showSequence({ durationMs: 600000, segments: [], tracks: showTracks(['#4f8cff']) }), zoom: ZOOM, now });
  const dialogs = join(scratch, `dialogs-${stamp}.jsonl`);
  writeFileSync(dialogs, answers.map((line) => JSON.stringify(line)).join('\n') + '\n');
  const studio = await startStudio({ args: [project], env: { LUMAVANT_TEST_DIALOGS: dialogs } });
  const context = await browser.newContext({ locale, viewport });
  await context.addInitScript((id) => localStorage.setItem('lumavant-theme', id), theme);
  await context.addInitScript(() => localStorage.setItem('lumavant-ui-zustand', JSON.stringify({ active_mode: 'sequencer', ruler_mode: 'time' })));
  const { page, problems } = await watchedPage(context);
  const commands = watchCommands(page);
  await page.goto(`${studio.url}#token=${studio.token}`);
  await page.waitForFunction(() => document.title.startsWith('Lang'));
  await page.getByTestId('timeline-lane').locator('canvas').waitFor();
  return { studio, context, page, problems, commands };
}

/** The soundtrack reads the page sent: whole reads on a byte channel, and size-and-time asks. */
function soundtrackReads(commands) {
  const reads = commands.filter((command) => command.cmd === 'read_audio_file');
  return { streamed: reads.filter((command) => command.args.channel).length, asked: reads.filter((command) => command.args.info).length };
}

/** Leaves the sequencer for the control view and enters it again. */
async function visitAgain(page) {
  await page.getByTestId('mode-control').click();
  await page.getByTestId('view-sequencer').waitFor({ state: 'detached' });
  await page.getByTestId('mode-sequencer').click();
  await page.getByTestId('view-sequencer').waitFor();
}

/** How far the colours of a loud minute (0-60 s: 0-120 px) and a quiet one (120-240 px) lie apart, 14 px from the top. */
async function loudAgainstQuiet(page) {
  const loud = await lanePixel(page, 60, 14);
  const quiet = await lanePixel(page, 180, 14);
  return loud.reduce((sum, value, channel) => sum + Math.abs(value - quiet[channel]), 0);
}

describe('a long soundtrack', () => {
  for (const run of [
    { name: 'de-dark', locale: 'de-DE', theme: 'standard-dunkel', viewport: { width: 1280, height: 800 }, loading: 'Lädt…', share: /^Lädt… (\d+) %$/, preparing: 'Wird vorbereitet…', refuse: true },
    { name: 'en-light', locale: 'en-US', theme: 'standard-hell', viewport: { width: 960, height: 600 }, loading: 'Loading…', share: /^Loading… (\d+) %$/, preparing: 'Preparing…', refuse: false },
  ]) {
    it(`is read whole and drawn, and one over 1 GiB is refused by its limit (${run.name})`, async () => {
      const show = await openShow({ ...run, answers: run.refuse ? [huge, wav] : [wav] });
      const { page } = show;
      try {
        const button = page.getByTestId('soundtrack-load');
        if (run.refuse) {
          await button.click();
          await page.getByTestId('soundtrack-error').waitFor();
          assert.equal(await page.getByTestId('soundtrack-error').innerText(), TOO_LARGE);
          assert.equal(await button.isDisabled(), false, 'the bar no longer loads');
          await shot(page, `refused-${run.name}`);
        }
        await button.click();
        // The read and the decode take seconds: the bar says so all the while.
        await waitFor(async () => (await button.innerText()).includes(run.loading), 'the loading sign', 20000);
        assert.equal(await button.isDisabled(), true, 'no second load while one runs');
        // While the bytes arrive, the button says how much has, and the bar beside it shows as much.
        const arrived = async () => {
          const seen = await page.evaluate(() => ({
            text: document.querySelector('[data-testid=soundtrack-load]')?.textContent.trim() ?? '',
            bar: document.querySelector('[data-testid=soundtrack-progress]')?.dataset.share ?? null,
          }));
          const match = seen.text.match(run.share);
          return match && seen.bar !== null ? { text: Number(match[1]), bar: Number(seen.bar) } : null;
        };
        const early = await waitFor(async () => {
          const now = await arrived();
          return now && now.text > 0 && now.text < 90 ? now : null;
        }, 'a share of the file arrived', 20000, 20);
        await shot(page, `loading-${run.name}`);
        const later = await waitFor(async () => {
          const now = await arrived();
          return now && now.text > early.text ? now : null;
        }, 'a larger share', 20000, 20);
        assert.deepEqual([early.bar, later.bar], [early.text, later.text], 'the bar shows the share');
        // Once every byte arrived, the file is decoded for a while: the button says it is being prepared.
        await waitFor(async () => (await button.innerText()).trim() === run.preparing, 'the preparing sign', 120000, 20);
        await shot(page, `preparing-${run.name}`);
        await page.getByTestId('soundtrack-lane').waitFor({ timeout: 120000 });
        assert.equal(await page.getByTestId('soundtrack-name').innerText(), 'long-show.wav');
        // The loud minutes are drawn tall, the quiet ones short: 0-60 s is 0-120 px, 60-120 s 120-240 px.
        await waitFor(async () => (await loudAgainstQuiet(page)) > 90, 'the waveform drawn', 20000);
        await shot(page, `waveform-${run.name}`);
        // The refused file was asked about and read once too.
        const first = soundtrackReads(show.commands);
        assert.deepEqual(first, run.refuse ? { streamed: 2, asked: 2 } : { streamed: 1, asked: 1 });

        // Entering the view again takes the file as the page holds it: one small ask, no read, no
        // decode, and the waveform is there.
        await visitAgain(page);
        await page.getByTestId('soundtrack-lane').waitFor();
        await waitFor(async () => (await loudAgainstQuiet(page)) > 90, 'the waveform drawn again', 20000);
        assert.deepEqual(soundtrackReads(show.commands), { streamed: first.streamed, asked: first.asked + 1 });
        await shot(page, `waveform-again-${run.name}`);
        if (!run.refuse) {
          // A file changed since (a new modification time) is read again.
          const later = new Date(Date.now() + 60000);
          utimesSync(wav, later, later);
          await visitAgain(page);
          await waitFor(async () => soundtrackReads(show.commands).streamed === first.streamed + 1, 'the changed file read again', 20000);
          await waitFor(async () => (await loudAgainstQuiet(page)) > 90, 'the waveform of the changed file', 120000);
        }
        const expected = run.refuse ? ['soundtrack.load'] : [];
        const unexpected = show.problems.filter((problem) => !expected.some((source) => problem.includes(source)) && !problem.includes('Audio file could not be read'));
        assert.deepEqual(unexpected, []);
      } finally {
        await show.context.close();
        await show.studio.stop();
      }
    });
  }
});
