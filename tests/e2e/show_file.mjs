// Project files for the sequencer tests: the device records and effect parameters come from a first
// studio in its own form, the show around them is written here.
import { after, before } from 'node:test';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import assert from 'node:assert/strict';
import { MCP_STARTED, connectClient, mcpJson } from './mcp_client/client.mjs';
import { call, ipcClient } from './mcp_client/ipc.mjs';
import { artDmxReceiver, launchBrowser, startStudio, watchCommands, watchedPage } from './studio.mjs';

/**
 * What a sequencer test file shares, made before its tests and removed after them: Debian's
 * Chromium (`browser`), a `scratch` folder named after `name`, and the show's Art-Net device on
 * loopback at `dmxPort`, whose ArtDmx packets land in `packets`.
 */
export function sequencerTestBed(name) {
  const bed = { browser: null, scratch: null, dmxPort: 0, packets: [] };
  let receiver = null;
  before(async () => {
    bed.browser = await launchBrowser();
    bed.scratch = mkdtempSync(join(tmpdir(), `lumavant-${name}-`));
    receiver = await artDmxReceiver(bed.packets);
    bed.dmxPort = receiver.port;
  });
  after(async () => {
    await bed.browser?.close();
    receiver?.close();
    if (bed.scratch) rmSync(bed.scratch, { recursive: true, force: true });
  });
  return bed;
}

/**
 * A studio of its own makes one device "Bar" at 127.0.0.1:`port` with `fixtures` (add_fixture
 * arguments without deviceId) and answers its device list and the parameters of `effects`.
 */
export async function showDevices({ port, fixtures, effects = [] }) {
  const setup = await startStudio();
  const bridge = ipcClient(setup);
  try {
    await bridge.ready;
    const device = await call(bridge, 'add_device', { name: 'Bar', ip: '127.0.0.1', port });
    for (const fixture of fixtures) await call(bridge, 'add_fixture', { deviceId: device.id, ...fixture });
    const devices = await call(bridge, 'list_devices');
    const parameters = {};
    for (const id of effects) parameters[id] = await call(bridge, 'get_effect_parameters', { effectId: id });
    return { devices, parameters };
  } finally {
    bridge.close();
    await setup.stop();
  }
}

/** An RGB strip of ten LEDs at `startAddress` of `universe`, for showDevices. */
export const strip = (name, universe = 0, startAddress = 1) => ({ universe, name, ledType: 'RGB', startAddress, ledCount: 10, pixelOffset: 0 });

/** The effect definition of a built-in effect as a segment carries it. */
export const builtinDefinition = (id, name, parameter, now) => ({
  hfx_version: '1.0.0',
  id,
  metadata: { name, author: { name: 'Lumavant' }, description: '', version: '1.0.0', tags: [], created_at: now, updated_at: now },
  parameter,
  computation: { model: 'BuiltIn', effect_id: id },
  capabilities: { category: 'Animated', animated: true, audio_reactive: false, composite: false, dimensions: ['Strip1D'] },
});

/** Tracks "Spur 1".. in these colours, nothing muted or locked. */
export const showTracks = (colors) => colors.map((color, index) => ({
  id: `track-${index}`, index, name: `Spur ${index + 1}`, color,
  mute: false, solo: false, lock: false, expanded: false, height_override: null, target_fixture_ids: [],
}));

/** What every segment of these shows has: normal blending, full opacity, no fades. */
export const SEGMENT_BASE = { blend_mode: 'Normal', opacity: 1, transition: { fade_in_ms: 0, fade_out_ms: 0, fade_in_easing: 'Linear', fade_out_easing: 'Linear' } };

/** A sequence "show" of 120 BPM without loop or markers. */
export const showSequence = ({ durationMs, segments, tracks }) => ({
  id: 'show', label: 'Show', duration_ms: durationMs, bpm: 120, segments, loop_active: false, loop_crossfade_ms: 0, tracks, markers: [],
});

/** Writes the project `name` with `devices` and `sequence` (active) at `path`, its view at `zoom`. */
export function writeShowFile(path, { name, devices, sequence, zoom, now, layout = null }) {
  writeFileSync(path, JSON.stringify({
    format_version: 1,
    metadata: { name, created_at: now, saved_at: now, studio_version: '1.0.0' },
    devices,
    ...(layout ? { led_layout: layout } : {}),
    sequences: [sequence],
    active_sequence_id: sequence.id,
    effect: { active_effect_id: null, parameter: {}, active_slots: [] },
    ui_state: { zoom_level: zoom, scroll_offset: 0, selected_segment_ids: [] },
  }));
}

/**
 * Writes a project `label` into the bed's scratch folder and answers its path: one strip "Strip" on
 * the bed's Art-Net port, one track, and `segments` of Rainbow given as [id, label, startMs, endMs,
 * color]; the project's view at `zoom`.
 */
export async function rainbowShowFile(bed, { id, label, durationMs, zoom = 0.04, segments }) {
  const { devices } = await showDevices({ port: bed.dmxPort, fixtures: [strip('Strip')] });
  const now = new Date().toISOString();
  const sequence = showSequence({
    durationMs,
    tracks: showTracks(['#4f8cff']),
    segments: segments.map(([segmentId, segmentLabel, start, end, color]) => ({
      ...SEGMENT_BASE, id: segmentId, label: segmentLabel, effect_definition: builtinDefinition('regenbogen', 'Rainbow', [], now),
      start_ms: start, end_ms: end, track: 0, track_id: 'track-0', parameter: {}, automations: [], color,
    })),
  });
  const path = join(bed.scratch, `${id}.lumavant`);
  writeShowFile(path, { name: label, devices, sequence: { ...sequence, id, label }, zoom, now });
  return path;
}

/** "Abendshow" of 60 s with "Opening" over its first 30 s, by rainbowShowFile. */
export const abendshowFile = (bed, zoom = 0.04) => rainbowShowFile(bed, {
  id: 'abendshow', label: 'Abendshow', durationMs: 60000, zoom, segments: [['A', 'Opening', 0, 30000, '#e04040']],
});

/** Answers the replace question with `button` (confirm or cancel); false when none came within `ms`. */
export async function answerReplace(page, button, ms = 1500) {
  const question = page.getByTestId('show-replace-question');
  try {
    await question.waitFor({ timeout: ms });
  } catch {
    return false;
  }
  await question.getByTestId(button).click();
  await question.waitFor({ state: 'detached' });
  return true;
}

/** Confirms the replace question when it comes within `ms` (a build that asks nothing goes on). */
export const confirmIfAsked = (page, ms = 1500) => answerReplace(page, 'show-replace-confirm', ms);

/** The first effect of the sequencer's effect list. */
export const firstEffect = (page) => page.getByTestId('sequencer-section').getByTestId('effect-list').locator('button').first();

/** The whole-show sends among the commands a page `sent`, from index `from` on. */
export const sendsOf = (sent, from = 0) => sent.slice(from).filter((entry) => entry.cmd === 'set_sequence');

/**
 * Writes the project `name` with `devices`, `sequence` and `layout` (an LED layout, or none) at `path`, starts a studio with it on its
 * command line and opens a page on the sequencer view, answered once the title names the project
 * and the timeline canvas stands.
 * - `studio`: more options of startStudio (files, env); `context`: options of the browser context
 *   (locale, viewport, deviceScaleFactor); `theme`: a stored theme id; `uiState`: merged into the
 *   stored UI state (ruler mode "time" unless given); `initScripts`: more scripts run before the page.
 * - `watch(page)` runs before the page loads; its answer comes back as `watched`.
 * - `readableCanvas`: the timeline keeps its drawn frames, so that a test can read their pixels.
 */
export async function openSequencerPage(browser, {
  path, name, devices, sequence, zoom, now = new Date().toISOString(), layout = null,
  studio: studioOptions = {}, context: contextOptions = {}, theme = null, uiState = {}, initScripts = [], watch = null, readableCanvas = false,
}) {
  writeShowFile(path, { name, devices, sequence, zoom, now, layout });
  const studio = await startStudio({ ...studioOptions, args: [path] });
  const context = await browser.newContext(contextOptions);
  if (theme) await context.addInitScript((id) => localStorage.setItem('lumavant-theme', id), theme);
  const stored = { active_mode: 'sequencer', ruler_mode: 'time', ...uiState };
  await context.addInitScript((state) => localStorage.setItem('lumavant-ui-zustand', JSON.stringify(state)), stored);
  for (const script of initScripts) await context.addInitScript(script);
  const { page, problems } = await watchedPage(context);
  const watched = watch?.(page);
  await page.goto(`${studio.url}${readableCanvas ? '?readable-canvas' : ''}#token=${studio.token}`);
  await page.waitForFunction((title) => document.title.startsWith(title), name);
  await page.getByTestId('timeline-lane').locator('canvas').waitFor();
  return { studio, context, page, problems, watched };
}

/**
 * Another page of a running `studio` in a context of its own (another browser) on the sequencer
 * view, with the commands it sends in `sent`.
 */
export async function openSequencerTab(browser, studio, locale = 'en-US') {
  const context = await browser.newContext({ locale, viewport: { width: 1400, height: 860 } });
  await context.addInitScript(() => localStorage.setItem('lumavant-ui-zustand', JSON.stringify({ active_mode: 'sequencer', ruler_mode: 'time' })));
  const { page, problems } = await watchedPage(context);
  const sent = watchCommands(page);
  await page.goto(`${studio.url}#token=${studio.token}`);
  await page.getByTestId('timeline-lane').locator('canvas').waitFor();
  return { context, page, problems, sent };
}

/**
 * A tab that opened on the studio's show `studioName` (it holds nothing of its own, so it shows the
 * studio's) makes a show of its own with the toolbar's new sequence; the strip then says that the
 * studio holds another show.
 */
export async function makeOwnShow(tab, studioName) {
  const name = tab.page.getByTestId('seq-name');
  const deadline = Date.now() + 10000;
  while ((await name.inputValue()) !== studioName) {
    if (Date.now() > deadline) throw new Error(`the tab never showed the studio's show "${studioName}"`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  await tab.page.getByTestId('seq-new').click();
  await tab.page.getByTestId('seq-other-show').waitFor();
}

/** Closes what openSequencerPage opened (nothing when it never came). */
export async function closeSequencerPage(show) {
  await show?.context.close();
  await show?.studio.stop();
}

/** Presses at `from`, moves by (dx, dy) in `steps` steps `stepMs` apart and releases. */
export async function dragBy(page, from, dx, dy = 0, { steps = 10, stepMs = 30 } = {}) {
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  for (let i = 1; i <= steps; i++) {
    await page.mouse.move(from.x + (dx * i) / steps, from.y + (dy * i) / steps);
    await new Promise((resolve) => setTimeout(resolve, stepMs));
  }
  await page.mouse.up();
}

/**
 * A show "show" of a little under `bytes` as the studio writes it (its "sequence-replaced" comes
 * out about 1.15 times as large as the page's JSON of the same show; 8 MiB stays inside the
 * sequence bound): segments of 8 s with eight keyframes each on 64 tracks, each track's segments
 * 10 s apart.
 */
export function sizedShow(studioBytes) {
  const bytes = studioBytes * 0.85;
  const colors = ['#4f8cff', '#ff6b4f', '#4fd18b', '#c77dff', '#ffd23f', '#22d3ee', '#f472b6', '#a3e635'];
  const tracks = showTracks(Array.from({ length: 64 }, (_, index) => colors[index % 8]));
  const definition = builtinDefinition('volltonfarbe', 'Solid Color', [], '2024-01-01T00:00:00Z');
  const keyframes = Array.from({ length: 8 }, (_, k) => ({ time_ms: k * 1000, value: { Float: k / 8 }, easing: 'Linear' }));
  const segments = [];
  for (let size = 1000, i = 0; size < bytes; i++) {
    const track = i % 64;
    const start = Math.floor(i / 64) * 10000 + (track % 5) * 400;
    const segment = {
      ...SEGMENT_BASE, id: `s${i}`, label: `Segment ${i}`, effect_definition: definition, start_ms: start, end_ms: start + 8000,
      track, track_id: `track-${track}`, parameter: {}, automations: [{ parameter_id: 'helligkeit', keyframes }], color: colors[i % 8],
    };
    size += JSON.stringify(segment).length + 1;
    segments.push(segment);
  }
  return showSequence({ durationMs: Math.ceil(segments.length / 64) * 10000 + 10000, segments, tracks });
}

/**
 * The studio with the project at `path` and its MCP server, and an MCP client of it: `tool(name,
 * args)` answers the tool's text and fails the test on an error result.
 */
export async function studioWithAssistant(path) {
  const studio = await startStudio({ args: [path], files: { 'mcp.json': mcpJson() } });
  const [, port] = await studio.waitForLog(MCP_STARTED);
  const { client } = await connectClient(`http://127.0.0.1:${port}/mcp`);
  const tool = async (name, args = {}) => {
    const result = await client.callTool({ name, arguments: args });
    assert.equal(result.isError, false, `${name} answered an error result: ${result.content?.[0]?.text}`);
    return result.content[0].text;
  };
  return { studio, client, tool };
}
