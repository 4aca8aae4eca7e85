// Preparing the soundtrack a show names, in the real studio and Debian's Chromium: on a visit the
// timeline comes first and the soundtrack is read after it, the file is decoded on the page's
// decode worker (bundled, allowed by the page's policy) and its waveform drawn, with the page's CPU
// slowed four times in German; the longest main-thread task while it is prepared is printed. The
// audio engine starts only when the show plays, and the soundtrack sounds then. While the show
// plays, only the lane's playhead moves: the lane's canvas is not drawn again. A file
// that is there and does not decode says so and names itself ("Audio konnte nicht dekodiert werden: <name>"), a file that is
// gone says that, and one over 1 GiB is refused with the back end's own text. German at 1280x800
// (dark) and English at 960x600 (light), with screenshots.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { closeSequencerPage, openSequencerPage, showSequence, showTracks, writeShowFile } from './show_file.mjs';
import { lanePixel, undecodableWavs, writeSparseWav, writeToneWav } from './soundtrack_files.mjs';
import { launchBrowser, screenshotDir, startStudio, waitFor, watchedPage } from './studio.mjs';

const SECONDS = 180;
const ZOOM = 0.005; // px/ms: 10 s = 50 px, loud and quiet in turn
const TOO_LARGE = 'Audio file could not be read: the file is larger than 1 GiB (1073741824 bytes)';
const RUNS = {
  de: { locale: 'de-DE', theme: 'standard-dunkel', viewport: { width: 1280, height: 800 }, share: /^Lädt… \d+ %$/, preparing: 'Wird vorbereitet…', computing: 'Waveform wird berechnet…' },
  en: { locale: 'en-US', theme: 'standard-hell', viewport: { width: 960, height: 600 }, share: /^Loading… \d+ %$/, preparing: 'Preparing…', computing: 'Computing waveform…' },
};

let browser;
let scratch;
let tone;

before(async () => {
  browser = await launchBrowser();
  scratch = mkdtempSync(join(tmpdir(), 'lumavant-soundtrack-prepare-'));
  tone = join(scratch, 'three-minutes.wav');
  writeToneWav(tone, SECONDS);
  for (const [name, bytes] of Object.entries(undecodableWavs())) writeFileSync(join(scratch, name), bytes);
  writeSparseWav(join(scratch, 'too-long.wav'), 1024 * 1024 * 1024 + 1);
});

after(async () => {
  await browser?.close();
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

const shot = (page, name) => page.screenshot({ path: join(screenshotDir(), `soundtrack-prepare-${name}.png`) });

/**
 * The page's record of its view's first frames: when the timeline's canvas came, when the
 * soundtrack was first asked for, and its long tasks.
 */
function recordStart() {
  window.__start = { canvas: null, read: null, tasks: [] };
  new MutationObserver(() => {
    if (window.__start.canvas === null && document.querySelector('[data-testid=timeline-lane] canvas')) window.__start.canvas = performance.now();
  }).observe(document, { childList: true, subtree: true });
  const send = WebSocket.prototype.send;
  WebSocket.prototype.send = function (data) {
    if (window.__start.read === null && typeof data === 'string' && data.includes('"read_audio_file"')) window.__start.read = performance.now();
    return send.call(this, data);
  };
  // Every text the lane's loading sign shows, with the share its bar stands at.
  window.__loadingTexts = [];
  new MutationObserver(() => {
    const sign = document.querySelector('[data-testid=soundtrack-loading]');
    if (!sign) return;
    const seen = { text: sign.firstChild?.textContent?.trim() ?? '', share: sign.querySelector('[data-testid=soundtrack-progress]')?.dataset.share ?? null };
    const last = window.__loadingTexts.at(-1);
    if (!last || last.text !== seen.text || last.share !== seen.share) window.__loadingTexts.push(seen);
  }).observe(document, { childList: true, subtree: true, characterData: true, attributes: true, attributeFilter: ['data-share'] });
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) window.__start.tasks.push({ at: entry.startTime, ms: entry.duration });
  }).observe({ type: 'longtask', buffered: true });
  // The audio engines the page starts and the sources it plays.
  window.__audio = { engines: 0, started: 0 };
  const Engine = window.AudioContext;
  window.AudioContext = class extends Engine {
    constructor(...args) {
      super(...args);
      window.__audio.engines++;
    }
  };
  const start = AudioBufferSourceNode.prototype.start;
  AudioBufferSourceNode.prototype.start = function (...args) {
    window.__audio.started++;
    return start.apply(this, args);
  };
  // Every drawing call on the soundtrack lane's canvas.
  window.__laneDraws = 0;
  for (const name of ['drawImage', 'fillRect', 'putImageData', 'clearRect']) {
    const draw = CanvasRenderingContext2D.prototype[name];
    CanvasRenderingContext2D.prototype[name] = function (...args) {
      if (this.canvas?.dataset?.testid === 'soundtrack-canvas') window.__laneDraws++;
      return draw.apply(this, args);
    };
  }
}

const showOf = (soundtrack) => ({ ...showSequence({ durationMs: SECONDS * 1000, segments: [], tracks: showTracks(['#4f8cff']) }), soundtrack });

/** A studio with a three-minute show naming `soundtrack`, and a page on its sequencer. */
function openShow(run, soundtrack) {
  return openSequencerPage(browser, {
    path: join(scratch, `Ton-${Date.now()}.lumavant`), name: 'Ton', devices: [], sequence: showOf(soundtrack), zoom: ZOOM,
    context: { locale: run.locale, viewport: run.viewport }, theme: run.theme,
  });
}

/**
 * The same show with the page on the control view until the project has loaded, `prepare(page)`
 * run before the page loads; then the sequencer is entered, as a person does after opening a show.
 */
async function enterShow(run, soundtrack, prepare) {
  const path = join(scratch, `Ton-${Date.now()}.lumavant`);
  writeShowFile(path, { name: 'Ton', devices: [], sequence: showOf(soundtrack), zoom: ZOOM, now: new Date().toISOString() });
  const studio = await startStudio({ args: [path] });
  const context = await browser.newContext({ locale: run.locale, viewport: run.viewport });
  await context.addInitScript((id) => localStorage.setItem('lumavant-theme', id), run.theme);
  await context.addInitScript(() => localStorage.setItem('lumavant-ui-zustand', JSON.stringify({ active_mode: 'control', ruler_mode: 'time' })));
  await context.addInitScript(recordStart);
  const { page, problems } = await watchedPage(context);
  await prepare(page);
  await page.goto(`${studio.url}#token=${studio.token}`);
  await page.waitForFunction(() => document.title.startsWith('Ton'));
  await page.getByTestId('view-control').waitFor();
  await page.evaluate(() => (window.__start.canvas = window.__start.read = null));
  await page.getByTestId('mode-sequencer').click();
  return { studio, context, page, problems };
}

const named = (path, name) => ({ path, name, offset_ms: 0, duration_ms: SECONDS * 1000, muted: false });

describe('preparing a soundtrack the show names', () => {
  for (const [language, slow] of [['de', 4], ['en', 1]]) {
    it(`reads it after the timeline, decodes it on the worker and draws it (${language}, CPU ${slow}x)`, async () => {
      const workers = [];
      let cdp = null;
      const show = await enterShow(RUNS[language], named(tone, 'three-minutes.wav'), async (page) => {
        page.on('worker', (worker) => workers.push(worker.url()));
        cdp = await page.context().newCDPSession(page);
        await cdp.send('Emulation.setCPUThrottlingRate', { rate: slow });
      });
      const { page } = show;
      try {
        await page.getByTestId('soundtrack-lane').waitFor();
        // Loud for 10 s (0-50 px) and quiet for the next 10 (50-100 px): drawn tall, then short.
        const drawn = async () => {
          const loud = await lanePixel(page, 25, 14);
          const quiet = await lanePixel(page, 75, 14);
          return loud.reduce((sum, value, channel) => sum + Math.abs(value - quiet[channel]), 0) > 60;
        };
        await waitFor(drawn, 'the waveform drawn', 120000, 200);
        await cdp.send('Emulation.setCPUThrottlingRate', { rate: 1 });
        // The sign says the share while the bytes arrive, and that the file is being prepared once
        // all have: no share stands still at its end while the file is decoded.
        const run = RUNS[language];
        const texts = await page.evaluate(() => window.__loadingTexts);
        assert.ok(texts.length > 0 && texts.at(-1).text === run.computing, JSON.stringify(texts));
        for (const { text, share } of texts) {
          if (share === '100') assert.equal(text, run.preparing, JSON.stringify(texts));
          else if (share !== null) assert.match(text, run.share);
        }
        await shot(page, `waveform-${language}`);
        const start = await page.evaluate(() => window.__start);
        assert.ok(start.canvas !== null && start.read !== null, JSON.stringify(start));
        assert.ok(start.read > start.canvas, `the soundtrack was asked for at ${start.read.toFixed(0)} ms, before the timeline's canvas at ${start.canvas.toFixed(0)} ms`);
        assert.ok(workers.some((url) => /decode-worker/.test(url)), `the decode worker ran: ${workers.join(' ')}`);
        const during = start.tasks.filter((task) => task.at >= start.read);
        const longest = Math.max(0, ...during.map((task) => task.ms));
        console.log(`CPU ${slow}x: timeline canvas at ${start.canvas.toFixed(0)} ms, soundtrack asked for at ${start.read.toFixed(0)} ms; ` +
          `longest main-thread task from then on ${longest.toFixed(0)} ms (${during.length} over 50 ms)`);
        if (slow === 1) {
          // The audio engine starts when the sound is first wanted, not while the file is prepared.
          assert.deepEqual(await page.evaluate(() => window.__audio), { engines: 0, started: 0 });
          // Playing moves the lane's playhead, an element of its own, and draws nothing on the lane.
          const draws = await page.evaluate(() => window.__laneDraws);
          await page.getByTestId('seq-play').click();
          const places = new Set();
          await waitFor(async () => {
            places.add(await page.getByTestId('soundtrack-playhead').evaluate((element) => element.style.transform));
            return places.size >= 4;
          }, 'the playhead moving', 20000, 100);
          await page.getByTestId('seq-stop').click();
          const audio = await page.evaluate(() => window.__audio);
          assert.ok(audio.engines === 1 && audio.started >= 1, `the soundtrack sounded: ${JSON.stringify(audio)}`);
          assert.equal(await page.evaluate(() => window.__laneDraws), draws, `the lane was drawn while only the playhead moved (${[...places].join(' ')})`);
        }
        assert.deepEqual(show.problems, []);
      } finally {
        await closeSequencerPage(show);
      }
    });
  }

  const cases = [
    ...Object.keys(undecodableWavs()).map((name, i) => ({
      file: name, language: i % 2 ? 'en' : 'de', shown: i % 2 ? `Audio could not be decoded: ${name}` : `Audio konnte nicht dekodiert werden: ${name}`, source: 'soundtrack.ensureLoaded',
    })),
    { file: 'gone.wav', language: 'de', shown: 'Audiodatei nicht gefunden', source: 'soundtrack.ensureLoaded' },
    { file: 'too-long.wav', language: 'en', shown: TOO_LARGE, source: 'soundtrack.ensureLoaded' },
  ];
  for (const { file, language, shown, source } of cases) {
    it(`${file} says "${shown}" (${language})`, async () => {
      const show = await openShow(RUNS[language], named(join(scratch, file), file));
      const { page } = show;
      try {
        const error = page.getByTestId('soundtrack-error');
        await error.waitFor({ timeout: 60000 });
        assert.equal(await error.innerText(), shown);
        // The record stays: the lane keeps its name, and no waveform or loading sign is drawn.
        assert.equal(await page.getByTestId('soundtrack-name').innerText(), file);
        assert.equal(await page.getByTestId('soundtrack-progress').count(), 0);
        await shot(page, `${file.replace('.wav', '')}-${language}`);
        const unexpected = show.problems.filter((problem) => !problem.includes(source));
        assert.deepEqual(unexpected, []);
      } finally {
        await closeSequencerPage(show);
      }
    });
  }
});
