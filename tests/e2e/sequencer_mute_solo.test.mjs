// Mute and solo on the wire: a show of two tracks over one strip, red on top, green below, played
// in the real studio. M on the top track lets the green one through to the ArtDmx packets; S on the
// lower track does the same with nothing muted; muting the soloed track leaves the strip dark.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { SEGMENT_BASE, builtinDefinition, showDevices, showSequence, showTracks, strip, writeShowFile } from './show_file.mjs';
import { artDmxReceiver, launchBrowser, screenshotDir, startStudio, waitFor, watchedPage } from './studio.mjs';

let browser;
let scratch;
let receiver;
const packets = [];

before(async () => {
  browser = await launchBrowser();
  scratch = mkdtempSync(join(tmpdir(), 'lumavant-mute-'));
  receiver = await artDmxReceiver(packets, { limit: 2000 });
});

after(async () => {
  await browser?.close();
  receiver?.close();
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

const colour = (r, g, b) => ({ Color: { r, g, b, a: 1, w: 0, ct: 0.5 } });

/** Waits until the newest packets show the strip's first LED in `rgb` (each channel within 8). */
async function wireShows(rgb, what) {
  const since = Date.now();
  await waitFor(() => {
    const recent = packets.filter((packet) => packet.at >= since);
    const last = recent.at(-1);
    return recent.length >= 3 && last.data.length >= 3 && rgb.every((value, i) => Math.abs(last.data[i] - value) <= 8);
  }, `${what}: the wire shows ${rgb} (last packet ${packets.at(-1)?.data.slice(0, 3)})`, 10000);
}

describe('track mute and solo', () => {
  let studio;
  let context;
  let page;
  let problems;

  before(async () => {
    const { devices, parameters: { volltonfarbe: parameters } } = await showDevices({ port: receiver.port, fixtures: [strip('Strip')], effects: ['volltonfarbe'] });
    const colourParameter = parameters.find((parameter) => parameter.param_type?.type === 'Color').id;
    const now = new Date().toISOString();
    const definition = builtinDefinition('volltonfarbe', 'Solid Color', parameters, now);
    const segment = (id, track, rgb, color) => ({
      ...SEGMENT_BASE, id, label: id, effect_definition: definition, start_ms: 0, end_ms: 20000, track, track_id: `track-${track}`,
      parameter: { [colourParameter]: colour(...rgb) }, automations: [], color,
    });
    const path = join(scratch, 'Mute.lumavant');
    writeShowFile(path, {
      name: 'Mute',
      devices,
      sequence: showSequence({ durationMs: 20000, segments: [segment('Red', 0, [1, 0, 0], '#e04040'), segment('Green', 1, [0, 1, 0], '#40c040')], tracks: showTracks(['#4f8cff', '#ff6b4f']) }),
      zoom: 0.04,
      now,
    });
    studio = await startStudio({ args: [path] });
    context = await browser.newContext({ locale: 'en-US', viewport: { width: 1280, height: 800 } });
    await context.addInitScript(() => localStorage.setItem('lumavant-ui-zustand', JSON.stringify({ active_mode: 'sequencer' })));
    ({ page, problems } = await watchedPage(context));
    await page.goto(`${studio.url}#token=${studio.token}`);
    await page.waitForFunction(() => document.title.startsWith('Mute'));
    await page.getByTestId('timeline-lane').locator('canvas').waitFor();
  });

  after(async () => {
    await context?.close();
    await studio?.stop();
  });

  it('M on the top track lets the lower track reach the wire, and S picks a track', async () => {
    await page.getByTestId('seq-play').click();
    await waitFor(async () => (await page.getByTestId('seq-state').getAttribute('data-state')) === 'Running', 'playback');
    await wireShows([255, 0, 0], 'no flags');

    const rows = page.getByTestId('track-row');
    await rows.nth(0).getByTestId('track-mute').click();
    await wireShows([0, 255, 0], 'top track muted');
    await page.screenshot({ path: join(screenshotDir(), 'sequencer-mute-top.png') });

    await rows.nth(0).getByTestId('track-mute').click();
    await wireShows([255, 0, 0], 'top track heard again');

    await rows.nth(1).getByTestId('track-solo').click();
    await wireShows([0, 255, 0], 'lower track soloed');

    // A muted soloed track stays silent, and the solo still keeps the other track out.
    await rows.nth(1).getByTestId('track-mute').click();
    await wireShows([0, 0, 0], 'the soloed track muted');

    assert.deepEqual(problems, []);
  });
});
