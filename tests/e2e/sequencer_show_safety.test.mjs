// What a visit to the sequencer leaves of the show, against the real studio in Debian's Chromium:
// the sequence the view makes for itself stays in the page until the user edits it or plays, so a
// live Rainbow keeps lighting its strip through a visit, a second tab leaves the show of the first
// one playing, and the first edit sends the sequence once.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { SEGMENT_BASE, builtinDefinition, showDevices, showSequence, showTracks, strip, writeShowFile } from './show_file.mjs';
import { artDmxReceiver, invokeFromSecondClient, launchBrowser, screenshotDir, startStudio, waitFor, watchCommands, watchedPage } from './studio.mjs';

let browser;
let receiver;
let scratch;
const packets = [];

before(async () => {
  browser = await launchBrowser();
  receiver = await artDmxReceiver(packets, { limit: 2000 });
  scratch = mkdtempSync(join(tmpdir(), 'lumavant-show-safety-'));
});

after(async () => {
  await browser?.close();
  receiver?.close();
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

const shot = (page, name) => page.screenshot({ path: join(screenshotDir(), `show-safety-${name}.png`) });
const sequencesSent = (sent) => sent.filter((entry) => entry.cmd === 'set_sequence');

/** A page of `studio` in a context of its own (a tab without the other's session), on `mode`. */
async function openPage(studio, mode = 'control') {
  const context = await browser.newContext({ locale: 'en-US', viewport: { width: 1280, height: 800 } });
  await context.addInitScript((active) => localStorage.setItem('lumavant-ui-zustand', JSON.stringify({ active_mode: active, ruler_mode: 'time' })), mode);
  const { page, problems } = await watchedPage(context);
  const sent = watchCommands(page);
  await page.goto(`${studio.url}#token=${studio.token}`);
  await page.getByTestId(mode === 'sequencer' ? 'view-sequencer' : 'device-tree').waitFor();
  return { context, page, problems, sent };
}

async function visitSequencer(page) {
  await page.getByTestId('mode-sequencer').click();
  await page.getByTestId('timeline-lane').locator('canvas').waitFor();
}

/** Resolves once `count` ArtDmx packets of universe 0 arrived after `since`; answers them. */
function packetsAfter(since, count = 5) {
  return waitFor(() => {
    const later = packets.filter((packet) => packet.universe === 0 && packet.at > since);
    return later.length >= count ? later : null;
  }, `${count} ArtDmx packets`);
}

const lit = (packet) => packet.data.slice(0, 30).some((value) => value > 0);

describe('a visit to the sequencer', () => {
  it('leaves a live Rainbow lighting its strip', async () => {
    const studio = await startStudio();
    const { context, page, problems, sent } = await openPage(studio);
    try {
      const invoke = (cmd, args = {}) => invokeFromSecondClient(page, studio.url, studio.token, cmd, args);
      const device = await invoke('add_device', { name: 'Bar', ip: '127.0.0.1', port: receiver.port });
      await invoke('add_fixture', { deviceId: device.id, ...strip('Strip') });
      await invoke('apply_device_config');
      await invoke('start_effect', { effectId: 'regenbogen', targetFixtureIds: null });
      assert.ok((await packetsAfter(Date.now())).every(lit), 'the Rainbow lights the strip');

      await visitSequencer(page);
      await shot(page, 'live-visit');
      await page.getByTestId('mode-control').click();
      await page.getByTestId('view-sequencer').waitFor({ state: 'detached' });
      const back = Date.now();
      assert.ok((await packetsAfter(back)).every(lit), 'the strip is still lit after the visit');
      assert.deepEqual(sequencesSent(sent), []);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
      await studio.stop();
    }
  });

  it('in a second tab leaves the show of the first one playing', async () => {
    const control = JSON.stringify({ rest: { enabled: true, port: 0, bind: '127.0.0.1' } });
    const { devices } = await showDevices({ port: receiver.port, fixtures: [strip('Strip')] });
    const now = new Date().toISOString();
    const segment = {
      ...SEGMENT_BASE, id: 'rainbow', label: 'Regenbogen', effect_definition: builtinDefinition('regenbogen', 'Regenbogen', [], now),
      start_ms: 0, end_ms: 60000, track: 0, track_id: 'track-0', parameter: {}, automations: [], color: '#6366f1',
    };
    const project = join(scratch, 'Abend.lumavant');
    writeShowFile(project, { name: 'Abend', devices, sequence: showSequence({ durationMs: 60000, segments: [segment], tracks: showTracks(['#4f8cff']) }), zoom: 0.05, now });
    const studio = await startStudio({ args: [project], files: { 'control.json': control } });
    const [, restPort] = await studio.waitForLog(/REST control API started on http:\/\/127\.0\.0\.1:(\d+)\/api/);
    const status = async () => (await fetch(`http://127.0.0.1:${restPort}/api/status`)).json();
    const first = await openPage(studio, 'sequencer');
    let second;
    try {
      await first.page.waitForFunction(() => document.title.startsWith('Abend'));
      await first.page.getByTestId('seq-play').click();
      await waitFor(async () => (await status()).state === 'Running', 'the show plays');

      second = await openPage(studio, 'sequencer');
      await second.page.getByTestId('timeline-lane').locator('canvas').waitFor();
      const { position_ms: then } = await status();
      // Long enough for anything the second tab sent at its start to have arrived.
      const later = await waitFor(async () => {
        const now = await status();
        return now.position_ms > then + 500 || now.state !== 'Running' ? now : null;
      }, 'the show to go on');
      assert.equal(later.state, 'Running');
      assert.equal(later.duration_ms, 60000);
      assert.deepEqual(later.active_segment_ids, ['rainbow']);
      assert.deepEqual(sequencesSent(second.sent), []);
      await shot(second.page, 'second-tab');
      assert.deepEqual([...first.problems, ...second.problems], []);
    } finally {
      await second?.context.close();
      await first.context.close();
      await studio.stop();
    }
  });

  it('sends the fresh sequence with its first edit, once', async () => {
    const studio = await startStudio();
    const { context, page, problems, sent } = await openPage(studio, 'sequencer');
    try {
      await page.getByTestId('timeline-lane').locator('canvas').waitFor();
      assert.equal(await page.getByTestId('seq-name').inputValue(), 'My Sequence');
      assert.deepEqual(sequencesSent(sent), []);

      await page.getByTestId('seq-name').fill('Abend');
      await waitFor(() => sequencesSent(sent).length > 0, 'the sequence to be sent');
      // A later command that waits for nothing: whatever else the edit sent is out by its reply.
      await page.getByTestId('seq-stop').click();
      await waitFor(() => sent.some((entry) => entry.cmd === 'stop_sequence'), 'stop_sequence');
      const sequences = sequencesSent(sent).map((entry) => JSON.parse(entry.args.sequenceJson));
      assert.equal(sequences.length, 1);
      assert.equal(sequences[0].label, 'Abend');
      assert.equal(sequences[0].duration_ms, 30000);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
      await studio.stop();
    }
  });
});
